// The cleaner of two file infectors that append their code to a section of a 32-bit program and
// point its entry point there, keeping the host's own entry point inside their code: the bytes at
// the entry point are checked once more, the host's entry point is read out of them, the optional
// header is restored and the infected section is cut back to where the virus code began.
//
// The repaired image is built in memory from the infected file's contents and written as a new
// file beside it, which replaces the infected file only once it is complete and reads back as the
// host (a program whose entry point is the host's and in which no infector is found): a repair
// that fails at any point leaves the file as it was. Only the virus's own bytes go: data that
// followed the sections (an installer's payload, a signature) follows the repaired sections, and
// the file keeps its attributes, owner and permissions.
#pragma once

#include <cstdint>
#include <string_view>

#include "files/checked_object.h"

namespace velnor {

struct Context;

enum class EntryPointVariant {
    Gaelicum,  // host entry point as an address at entry + 3
    Chirb,     // host entry point as a virtual address at entry + 17; its section made non-executable
};

// RepairEntryPointInfection's answers.
inline constexpr int kRepairCannotOpen = 255;  // not opened for reading and writing, or empty
inline constexpr int kRepairNotInfected = 0;   // no usable image, or the entry bytes do not match
inline constexpr int kRepairFailed = 1;        // infection confirmed, but the repair could not be made
inline constexpr int kRepairDone = 2;          // the file now holds the repaired image

// Files larger than this are not taken into memory (answered as when memory is short).
inline constexpr std::int64_t kMaxRepairImageSize = 256 * 1024 * 1024;
// The repaired image may end past the infected file's end by the zero padding of the cut section
// up to its file alignment; a header that asks for more than this is refused.
inline constexpr std::int64_t kMaxRepairGrowth = 64 * 1024;

// On the infected file as the fix opened it again: read through what was opened, the repaired
// image written as a new file in the folder opened with it, which then takes the infected file's
// name there. Closes the infected file.
int RepairEntryPointInfection(Context& ctx, ReopenedObject& infected, EntryPointVariant variant);
// The same on what the path names now.
int RepairEntryPointInfection(Context& ctx, std::string_view path, EntryPointVariant variant);

// 1 when the repair was made, else 0.
int CleanGaelicum(Context& ctx, ReopenedObject& infected);
int CleanChirb(Context& ctx, ReopenedObject& infected);
int CleanGaelicum(Context& ctx, std::string_view path);
int CleanChirb(Context& ctx, std::string_view path);

}  // namespace velnor
