// Temporary samples added by the user: the "Add Suspected" page of the Tools panel, and the
// operation behind its "Add as Malware" button (which the command-line scanner's --sample uses
// too). The list itself is model/user_samples.h; the per-file check looks it up.
#pragma once

#include <string>
#include <string_view>

namespace velnor {

struct Context;

// Fingerprints the file as the per-file check does and appends (checksum, name) to the
// temporary samples. False, with nothing added, when the path names no existing file, the
// checksum says nothing (an empty or all-zero file), or the list is full.
bool AddUserSample(Context& ctx, std::string_view path, std::string_view name);

// The message of a refused sample, naming the file as the user gave it.
std::string SampleRefusedText(std::string_view shownPath);

// The page's buttons and list.
void BrowseSuspectedFile(Context& ctx);
void CancelSuspectedFile(Context& ctx);
void AddSuspectedAsMalware(Context& ctx);
void ShowClickedSampleRow(Context& ctx);

void WireUserSamples(Context& ctx);

}  // namespace velnor
