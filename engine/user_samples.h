// Temporary samples added by the user: the "Add Suspected" page of the Tools panel, and the
// operation behind its "Add as Malware" button (which the command-line scanner's --sample uses
// too). The list itself is model/user_samples.h; the per-file check looks it up.
#pragma once

#include <string>
#include <string_view>

#include "engine/file_bytes.h"
#include "model/user_samples.h"

namespace velnor {

struct Context;

// Fingerprints the file as the per-file check does and appends (checksum, name) to the
// temporary samples, with the size and digest a file that is no program must match as well.
// False, with nothing added, when the path names no existing file, the checksum says nothing
// (an empty or all-zero file), the file cannot be read whole, or the list is full.
bool AddUserSample(Context& ctx, std::string_view path, std::string_view name);

// Appends (checksum, name) for the open file, with its size and digest when it is not a PE
// image; false when such a file cannot be read whole or the list is full.
bool AppendSample(Context& ctx, FileBytes& file, std::string checksum, std::string_view name);

// The open file as FindUserSample looks it up: its digest is read only if a sample asks for it.
SampleLookup LookupOf(FileBytes& file, std::string_view checksum);

// The message of a refused sample, naming the file as the user gave it.
std::string SampleRefusedText(std::string_view shownPath);

// The page's buttons and list.
void BrowseSuspectedFile(Context& ctx);
void CancelSuspectedFile(Context& ctx);
void AddSuspectedAsMalware(Context& ctx);
void ShowClickedSampleRow(Context& ctx);

void WireUserSamples(Context& ctx);

}  // namespace velnor
