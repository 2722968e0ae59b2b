/*
 * Answers lookups on the bucketed signature database: a checksum's first character picks its
 * bucket, and Find walks only that bucket, in stored order, for an exact match.
 */
#include "model/signatures.h"

namespace velnor {

std::int32_t SignatureDatabase::Count(int bucket) const {
    if (bucket < 0 || bucket >= kBucketCount) return 0;
    return static_cast<std::int32_t>(buckets[static_cast<std::size_t>(bucket)].size());
}

const SignatureEntry* SignatureDatabase::Find(std::string_view checksum) const {
    if (checksum.empty()) return nullptr;
    for (const SignatureEntry& entry : buckets[static_cast<std::size_t>(BucketOf(checksum))]) {
        if (entry.checksum == checksum) return &entry;
    }
    return nullptr;
}

void SignatureDatabase::Clear() {
    for (auto& bucket : buckets) bucket.clear();
    DatabaseTotal = 0;
}

int BucketOf(std::string_view checksum) {
    if (checksum.empty()) return 0;
    const char c = checksum.front();
    // '7' gives bucket 7 and 'C' gives 12; '0', lowercase letters and every other character fall
    // to bucket 0.
    if (c >= '1' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace velnor
