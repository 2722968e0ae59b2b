// What the update tests serve: a database as sixteen part images with the entry count its page
// announces, the update-information page, and a sample that only a database listing it knows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database_writer.h"
#include "engine/signature_database.h"
#include "tests/support/pe_builder.h"

namespace velnor::test_support {

struct OfferedDatabase {
    std::array<Bytes, kBucketCount> parts;
    std::int32_t total = 0;  // what the loader counts: the CR characters of every payload

    std::string Part(int q) const { return std::string(parts[static_cast<std::size_t>(q)].begin(), parts[static_cast<std::size_t>(q)].end()); }
};

inline OfferedDatabase BuildOfferedDatabase(const std::vector<SignatureListEntry>& entries) {
    OfferedDatabase offered;
    std::string error;
    if (!BuildDatabaseFiles(entries, offered.parts, error)) return offered;
    for (int q = 0; q < kBucketCount; ++q) {
        const std::string payload = DatabasePayloadOf(offered.Part(q));
        offered.total += std::min<std::int32_t>(static_cast<std::int32_t>(std::count(payload.begin(), payload.end(), '\r')),
                                                kBucketCapacity);
    }
    return offered;
}

// The update server's path of part q: "/files/update/0z.vdf" .. "/files/update/Fz.vdf".
inline std::string PartPath(int q) { return std::string("/files/update/") + "0123456789ABCDEF"[q & 15] + "z.vdf"; }

// A page of the product's site that carries the block somewhere in its text.
inline std::string UpdatePage(std::int32_t entryCount, std::string_view news, std::string_view headline) {
    return "<html><body><p>Velnor DireDuvuz</p>\r\n[UpdateInfo]1~0~" + std::to_string(entryCount) + "~" +
           std::string(news) + "~" + std::string(headline) + "~\r\n</body></html>";
}

// The test sample with another byte at the last offset its checksum samples (padding of the
// image): still the same PE image, with a checksum of its own.
inline Bytes NewSampleImage() {
    Bytes image = BuildPe(TestSampleImage());
    image[image.size() > 4300 ? 4289 : 290] = 0x77;
    return image;
}

}  // namespace velnor::test_support
