// Arbitrary bytes as a database file (read and split into a bucket) and as a signature list
// (parsed, built into the sixteen files); a list the writer accepts must load back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/checksum.h"
#include "engine/database_writer.h"
#include "engine/signature_database.h"
#include "fuzz/fuzz_support.h"

namespace {

bool PrintableAscii(const std::string& text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// The payload of a built image, unscrambled without a file.
std::string Payload(const velnor::Bytes& image) {
    std::string payload;
    for (std::size_t i = velnor::kDatabaseHeaderSize; i < image.size(); ++i) {
        payload += static_cast<char>(image[i] ^ velnor::kDatabaseKey);
    }
    return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velnor::test_support::InputFile input;
    const std::string path = input.Write(data, size);
    const std::string payload = velnor::ReadDatabaseFile(input.files, path);
    std::vector<velnor::SignatureEntry> bucket;
    velnor::LoadBucketFromPayload(payload, bucket);
    if (bucket.size() > static_cast<std::size_t>(velnor::kBucketCapacity)) std::abort();
    velnor::LoadBucketFromPayload(std::string_view(reinterpret_cast<const char*>(data), size), bucket);

    std::vector<velnor::SignatureListEntry> entries;
    std::string error;
    if (!velnor::ParseSignatureList(std::string_view(reinterpret_cast<const char*>(data), size), entries, error)) return 0;
    std::array<velnor::Bytes, velnor::kBucketCount> images;
    if (!velnor::BuildDatabaseFiles(entries, images, error)) return 0;

    // Round trip: every accepted entry comes back in its bucket, in order, and nothing else.
    std::array<std::vector<const velnor::SignatureListEntry*>, velnor::kBucketCount> expected;
    bool comparable = true;
    for (const auto& entry : entries) {
        comparable = comparable && PrintableAscii(entry.checksum) && PrintableAscii(entry.name);
        expected[static_cast<std::size_t>(velnor::BucketOf(entry.checksum))].push_back(&entry);
    }
    for (int i = 0; i < velnor::kBucketCount; ++i) {
        const velnor::Bytes& image = images[static_cast<std::size_t>(i)];
        // Files without entries are all alike; read one of them through a file, the rest in memory.
        if (i != 0 && expected[static_cast<std::size_t>(i)].empty()) {
            velnor::LoadBucketFromPayload(Payload(image), bucket);
            if (!bucket.empty()) std::abort();
            continue;
        }
        const std::string loaded = velnor::ReadDatabaseFile(input.files, input.Write(image.data(), image.size()));
        if (loaded.empty() || loaded != Payload(image)) std::abort();
        velnor::LoadBucketFromPayload(loaded, bucket);
        if (bucket.size() != expected[static_cast<std::size_t>(i)].size()) std::abort();
        for (std::size_t j = 0; comparable && j < bucket.size(); ++j) {
            if (bucket[j].checksum != expected[static_cast<std::size_t>(i)][j]->checksum ||
                bucket[j].name != expected[static_cast<std::size_t>(i)][j]->name) {
                std::abort();
            }
        }
    }
    return 0;
}
