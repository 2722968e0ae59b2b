// Temporary samples: files the user marked as malware on the "Add Suspected" page, and files the
// removable-drive heuristic found, remembered by checksum until the program ends. Every later
// file with the same checksum is then reported under the sample's name. Nothing is saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

inline constexpr std::size_t kMaxUserSamples = 21;

struct UserSample {
    std::string checksum;  // compared exactly, case-sensitively
    std::string name;
};

struct UserSamples {
    // In the order added; entries are never removed or changed.
    std::vector<UserSample> entries;
    // Samples the user added through "Add as Malware" (the heuristic's are not counted).
    std::int32_t UserAddedCount = 0;

    bool Full() const { return entries.size() >= kMaxUserSamples; }
    // Appends at the end; false (nothing appended) when the list is full.
    bool Append(std::string checksum, std::string name);
};

// The name of the last entry whose checksum equals the given one; empty when there is none. An
// entry without a name counts as no match: it never reports anything, nor hides an earlier name.
std::string FindUserSample(const UserSamples& samples, std::string_view checksum);

}  // namespace velnor
