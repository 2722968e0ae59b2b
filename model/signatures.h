// The signature database as the program holds it: sixteen buckets of (checksum, malware name)
// entries, filled once at start-up and only read afterwards. engine/signature_database reads the
// files into it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

inline constexpr int kBucketCount = 16;
inline constexpr int kBucketCapacity = 400;

struct SignatureEntry {
    std::string checksum;  // as stored; only an exact, case-sensitive match counts
    std::string name;      // UTF-8 (converted from the file's ANSI text)
};

struct SignatureDatabase {
    // Bucket i holds only what file i held, at most kBucketCapacity entries in file order
    // (lines beyond that are neither stored nor counted).
    std::array<std::vector<SignatureEntry>, kBucketCount> buckets;
    std::int32_t DatabaseTotal = 0;  // the sum of the bucket counts

    std::int32_t Count(int bucket) const;
    // The first entry of the checksum's bucket whose checksum equals it exactly; null when none.
    // The per-file check walks the bucket itself (it yields between entries); this is for the
    // callers that need no yielding.
    const SignatureEntry* Find(std::string_view checksum) const;
    void Clear();
};

// The bucket of a checksum, 0..15 from its first character: "1"-"9" and "A"-"F"; anything else
// is bucket 0.
int BucketOf(std::string_view checksum);

}  // namespace velnor
