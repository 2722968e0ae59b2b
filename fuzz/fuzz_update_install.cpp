// The install of an offered database from arbitrary parts: sixteen files staged beside a Data
// folder, checked, and put in place together while the file system may fail at any step. Whatever
// the parts and the faults, the Data folder afterwards holds either exactly the staged parts, each
// of which loads into its own bucket only, or byte for byte the database it held before; nothing
// is left beside it and the staging folder is gone.
//
// Input: a fault choice, then per part a kind and a length (one byte each, the length times 8)
// and that many bytes. Kinds: 0 the offered database's own part; 1 the bytes as the whole file;
// 2 the bytes as the payload of a file with a true header; 3 a header line and the bytes as its
// entries, in such a file; 4 the offered part of another bucket.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/database_writer.h"
#include "engine/signature_database.h"
#include "files/bas_file.h"
#include "platform/headless/headless_platform.h"
#include "platform/posix/posix_files.h"
#include "tests/support/faulty_files.h"
#include "update/database_part.h"
#include "update/staging.h"

namespace {

using namespace velnor;

constexpr char kDataFolder[] = "F:\\Data";

std::array<std::string, kBucketCount> Images(const std::vector<SignatureListEntry>& entries) {
    std::array<Bytes, kBucketCount> built;
    std::string error;
    if (!BuildDatabaseFiles(entries, built, error)) std::abort();
    std::array<std::string, kBucketCount> images;
    for (int q = 0; q < kBucketCount; ++q) images[static_cast<std::size_t>(q)].assign(built[static_cast<std::size_t>(q)].begin(), built[static_cast<std::size_t>(q)].end());
    return images;
}

// A file around an unscrambled payload, with a header that tells its length truly.
std::string Wrapped(const std::string& payload) {
    char header[kDatabaseHeaderSize + 1];
    std::snprintf(header, sizeof header, "QZ%06u%%%%", static_cast<unsigned>(payload.size() % 1'000'000));
    std::string file(header, kDatabaseHeaderSize);
    for (const char c : payload) file += static_cast<char>(static_cast<std::uint8_t>(c) ^ kDatabaseKey);
    return file;
}

struct Bench {
    Bench() {
        char pattern[] = "/dev/shm/velnor-fuzz-install-XXXXXX";
        char fallback[] = "/tmp/velnor-fuzz-install-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) made = mkdtemp(fallback);
        if (made == nullptr) std::abort();
        root = made;
        machine.files.Drives().Set('F', {root, platform::DriveType::Fixed, ""});
        old = Images({{"1A", "Old.One"}, {"2B", "Old.Two"}, {"0000101000000000109602273757C690900000D4", "Velnor.TestSample"}});
        offered = Images({{"1A", "Old.One"}, {"2B", "Old.Two"}, {"3C", "New.Three"}, {"FF", "New.Four"}, {"A0D4", "New.Five"}});
        PutOldDatabase();
    }
    ~Bench() {
        for (int q = 0; q < kBucketCount; ++q) std::remove(Native(std::string(kDataFolder) + "\\" + DatabaseFileName(q)).c_str());
        rmdir(Native(kDataFolder).c_str());
        rmdir(root.c_str());
    }

    std::string Native(const std::string& drivePath) const {
        std::string path = root + "/" + drivePath.substr(3);
        for (char& c : path) c = c == '\\' ? '/' : c;
        return path;
    }
    std::string Installed(int q) const { return ReadNative(Native(std::string(kDataFolder) + "\\" + DatabaseFileName(q))); }
    static std::string ReadNative(const std::string& path) {
        std::string bytes;
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            char buffer[65536];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
            std::fclose(file);
        }
        return bytes;
    }
    static void WriteNative(const std::string& path, const std::string& bytes) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
        std::fclose(file);
    }
    void PutOldDatabase() {
        mkdir(Native(kDataFolder).c_str(), 0700);
        for (int q = 0; q < kBucketCount; ++q) WriteNative(Native(std::string(kDataFolder) + "\\" + DatabaseFileName(q)), old[static_cast<std::size_t>(q)]);
    }
    // The names in a native folder.
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }

    std::string root;
    headless::HeadlessMachine<platform::posix::PosixFileSystem> machine;
    test_support::FaultyContext faulty{machine.platform};
    basFile files{machine.platform};
    std::array<std::string, kBucketCount> old, offered;
};

void SetFault(test_support::FaultyFiles& files, std::uint8_t choice) {
    files.Heal();
    switch (choice % 8) {
        case 1: files.failWrite = 1 + (choice >> 3) % kBucketCount; break;
        case 2: files.failReplace = 1 + (choice >> 3) % (2 * kBucketCount); break;
        case 3: files.refuseCopy = true; break;
        case 4: files.refuseFlush = true; break;
        case 5: files.refuseCreate = true; break;
        default: break;  // none
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bench bench;
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };

    const std::uint8_t fault = next();
    std::array<std::string, kBucketCount> parts;
    for (int q = 0; q < kBucketCount; ++q) {
        const std::uint8_t kind = next();
        // The length byte is read before what is left is measured (argument order is unspecified).
        const std::size_t wanted = static_cast<std::size_t>(next()) * 8;
        const std::size_t length = std::min(wanted, size - at);
        const std::string bytes(reinterpret_cast<const char*>(data) + at, length);
        at += length;
        switch (kind % 5) {
            case 0: parts[static_cast<std::size_t>(q)] = bench.offered[static_cast<std::size_t>(q)]; break;
            case 1: parts[static_cast<std::size_t>(q)] = bytes; break;
            case 2: parts[static_cast<std::size_t>(q)] = Wrapped(bytes); break;
            case 3: parts[static_cast<std::size_t>(q)] = Wrapped("header\r\n" + bytes); break;
            default: parts[static_cast<std::size_t>(q)] = bench.offered[static_cast<std::size_t>((q + 1 + (kind >> 4)) % kBucketCount)]; break;
        }
    }

    const std::string staging = CreateStagingFolder(bench.files, kDataFolder);
    if (staging.empty()) std::abort();
    bool allGood = true;
    for (int q = 0; q < kBucketCount; ++q) {
        Bench::WriteNative(bench.Native(StagedPartFile(staging, q)), parts[static_cast<std::size_t>(q)]);
        allGood = StagedPartFault(bench.files, staging, q).empty() && allGood;
    }
    SetFault(bench.faulty.files, fault);
    const bool installed = InstallStagedParts(bench.faulty.ctx.files, staging, kDataFolder).empty();
    bench.faulty.files.Heal();
    RemoveStagingFolder(bench.files, staging);

    if (installed && !allGood) std::abort();  // a refused part never goes in
    if (bench.machine.files.GetAttributes(staging) != platform::attr::kInvalid) std::abort();
    if (Bench::Names(bench.Native(kDataFolder)).size() != kBucketCount) std::abort();  // nothing beside them
    if (Bench::Names(bench.root).size() != 1) std::abort();  // the Data folder alone
    for (int q = 0; q < kBucketCount; ++q) {
        const std::string now = bench.Installed(q);
        if (now != (installed ? parts : bench.old)[static_cast<std::size_t>(q)]) std::abort();
        if (!installed) continue;
        // What went in loads into its own bucket only.
        std::vector<SignatureEntry> entries;
        LoadBucketFromPayload(DatabasePayloadOf(now), entries);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const bool lastEmpty = i + 1 == entries.size() && entries[i].checksum.empty();
            if (!lastEmpty && BucketOf(entries[i].checksum) != q) std::abort();
        }
    }
    if (installed) bench.PutOldDatabase();
    return 0;
}
