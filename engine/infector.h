// File infectors recognised from a 32-bit PE image's entry-point bytes, the shape of its last
// section and byte strings near that section's end. The pass also leaves the image data end and
// two suspicion ratings in the check's context for the PE-layout heuristics.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/file_bytes.h"
#include "engine/file_check_context.h"

namespace velnor {

struct InfectorMask {
    std::string_view mask;  // comma-separated byte forms, "XX" for any byte
    std::string_view name;
};

inline constexpr int kInfectorMaskCount = 7;
// Row 0 must begin the entry-point text; rows 1-4 may lie anywhere in it; rows 5-6 within its
// first kNearEntryWindow characters.
const std::array<InfectorMask, kInfectorMaskCount>& InfectorMasks();
inline constexpr std::size_t kNearEntryWindow = 30;
// A result beginning with this marks the virus body itself rather than an infected host.
inline constexpr std::string_view kVirusBodyPrefix = "PW:";

// Bytes read at the entry point.
inline constexpr int kEntryPointLength = 40;
// The last section is searched for the Alman strings only from this raw size on, in a window of
// kAlmanWindow bytes that starts kAlmanWindowBack bytes before the end of its raw data.
inline constexpr std::uint32_t kAlmanMinimumRawSize = 36'000;
inline constexpr std::int64_t kAlmanWindowBack = 36'865;
inline constexpr std::int32_t kAlmanWindow = 12'000;

// "," + each byte's upper-case hexadecimal form without a leading zero: 60 E8 00 0A -> ",60,E8,0,A".
std::string EntryPointText(std::span<const std::uint8_t> bytes);
// Does the mask occur in the text? Each occurrence of the mask's text before its first "XX" is
// compared field by field; the search goes on three characters after a failed occurrence.
bool FindMask(std::string_view text, std::string_view mask);
// The first mask row that matches, by the rules of its row: its name ("PW:" + name for row 0),
// or empty.
std::string MatchEntryPoint(std::string_view text);

// The Tanatos rating of an image whose last section is executable code: second section's name
// a, last section's name b, that section's raw size and virtual size.
std::string TanatosLevel(std::string_view a, std::string_view b, std::uint32_t rawSize, std::uint32_t virtualSize);

// The infector pass for a file whose PE header lies at context.peOffset (the per-file check runs
// it only from offset 65 on). Returns the infector's name or empty, and sets ImageDataEnd,
// TanatosSuspicion and PeHeurSuspicion of the context; a failed pass leaves them 0 and empty.
std::string RunInfectorPass(FileBytes& file, FileCheckContext& context, int entryLength = kEntryPointLength);

}  // namespace velnor
