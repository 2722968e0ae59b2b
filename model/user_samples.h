// Temporary samples: files the user marked as malware on the "Add Suspected" page, and files the
// removable-drive heuristic found, remembered by checksum until the program ends. Every later
// file with the same checksum is then reported under the sample's name. Nothing is saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/sha256.h"

namespace velnor {

inline constexpr std::size_t kMaxUserSamples = 21;

// What a sample of a file that is no program keeps beside its checksum. The checksum of such a
// file samples a few bytes only, which other files share (a 24-byte text shares bytes 0, 10 and
// 20 with many others): it matches a file only when its size and whole-content digest agree too.
struct SampleContent {
    std::int64_t size = -1;
    Sha256Digest digest{};
    bool operator==(const SampleContent&) const = default;
};

struct UserSample {
    std::string checksum;  // compared exactly, case-sensitively
    std::string name;
    // Set for a file that is not a PE image; a program's sample matches by checksum alone, so
    // that its copies changed outside the sampled bytes are found too.
    std::optional<SampleContent> content;
};

struct UserSamples {
    // In the order added; entries are never removed or changed.
    std::vector<UserSample> entries;
    // Samples the user added through "Add as Malware" (the heuristic's are not counted).
    std::int32_t UserAddedCount = 0;

    bool Full() const { return entries.size() >= kMaxUserSamples; }
    // Appends at the end; false (nothing appended) when the list is full.
    bool Append(std::string checksum, std::string name, std::optional<SampleContent> content = std::nullopt);
};

// A file looked up among the samples: its checksum and size, and the digest of its whole
// content, asked for at most once and only when a sample with its checksum and size keeps a
// content (nullopt when the file cannot be read whole).
struct SampleLookup {
    std::string_view checksum;
    std::int64_t size = -1;
    std::function<std::optional<Sha256Digest>()> digest;
};

// The name of the last entry that matches the file; empty when there is none. An entry whose
// name is empty counts as no match: it reports nothing, and it hides the names of earlier
// entries for the same file.
std::string FindUserSample(const UserSamples& samples, const SampleLookup& file);

}  // namespace velnor
