// The engine's share of one file check: open, PE probe, infector pass, checksum, close.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/checksum.h"
#include "engine/file_check_context.h"
#include "engine/infector.h"
#include "engine/pe_reader.h"
#include "platform/posix/posix_files.h"

namespace {

using velnor::Bytes;

// Owns a temporary folder made by mkdtemp and mapped as fixed drive B, so the engine reaches files
// through drive-letter paths. Every name passed to Write is recorded so the destructor can delete
// it.
class BenchFolder {
public:
    BenchFolder() {
        char pattern[] = "/tmp/velnor-bench-XXXXXX";
        folder_ = mkdtemp(pattern);
        fs.Drives().Set('B', {folder_, velnor::platform::DriveType::Fixed, ""});
    }
    ~BenchFolder() {
        // The written files are removed before rmdir, because rmdir only removes an empty folder.
        for (const auto& name : names_) std::remove((folder_ + "/" + name).c_str());
        rmdir(folder_.c_str());
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        FILE* file = std::fopen((folder_ + "/" + name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        names_.push_back(name);
        // The caller gets the drive-letter form, which the engine resolves through the drive
        // mapping, not the native /tmp path.
        return "B:\\" + name;
    }
    velnor::platform::posix::PosixFileSystem fs;
    // Declared after fs, so fs is already constructed when files is built from it.
    velnor::classFile files{fs};

private:
    std::string folder_;
    std::vector<std::string> names_;
};

// A plain two-section 32-bit image: headers, .text, .data.
Bytes PlainImage() {
    // The headers take 0x200 bytes. The .text raw data runs from 0x200 to 0x1200, and the .data
    // raw data runs from 0x1200 for 0x8000 bytes, giving a file of 0x9200 bytes.
    Bytes image(0x200 + 0x1000 + 0x8000, 0);
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    image[0] = 'M', image[1] = 'Z';
    // e_lfanew at offset 60 (0x3C) points to the PE signature at 0x80.
    put(60, 0x80, 4);
    image[0x80] = 'P', image[0x81] = 'E';
    put(0x84, 0x14C, 2);
    put(0x86, 2, 2);
    put(0x94, 224, 2);
    put(0x96, 0x0103, 2);
    put(0x98, 0x10B, 2);
    put(0x98 + 16, 0x1000, 4);
    // The section table starts after the 4-byte signature, the 20-byte file header and the
    // 224-byte optional header: 0x80 + 248.
    const std::size_t table = 0x80 + 248;
    put(table + 8, 0x1000, 4), put(table + 12, 0x1000, 4), put(table + 16, 0x1000, 4), put(table + 20, 0x200, 4);
    put(table + 36, 0x60000020, 4);
    put(table + 48, 0x8000, 4), put(table + 52, 0x2000, 4), put(table + 56, 0x8000, 4), put(table + 60, 0x1200, 4);
    put(table + 76, 0xC0000040, 4);
    // Only .text gets a non-zero pattern (the low byte of i * 7); .data stays zero-filled.
    for (std::size_t i = 0x200; i < 0x1200; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    return image;
}

void CheckFile(benchmark::State& state, const Bytes& content) {
    BenchFolder folder;
    const std::string path = folder.Write("file.bin", content);
    // The file is written once; each iteration opens it again through a fresh context and scope.
    for (auto _ : state) {
        velnor::FileCheckContext context;
        velnor::FileCheckScope scope(folder.files, context, path);
        std::string name;
        // The infector pass runs only when PeHeaderOffset returns 65 or more. Otherwise name stays
        // empty, and the checksum is still computed either way.
        if (velnor::PeHeaderOffset(scope.Bytes(), context) >= 65) name = velnor::RunInfectorPass(scope.Bytes(), context);
        context.checksum = velnor::FileChecksumOrFallback(scope.Bytes());
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(context.checksum);
    }
}

void BM_CheckPeImage(benchmark::State& state) { CheckFile(state, PlainImage()); }
void BM_CheckTextFile(benchmark::State& state) { CheckFile(state, Bytes(100'000, 'x')); }

void BM_MatchEntryPoint(benchmark::State& state) {
    Bytes entry(40);
    // Byte i is the low byte of 0x60 + 13i, so i = 1 gives 0x6D and i = 20 gives 0x164, stored as
    // 0x64. The text is built once, so only MatchEntryPoint is timed.
    for (std::size_t i = 0; i < entry.size(); ++i) entry[i] = static_cast<std::uint8_t>(0x60 + i * 13);
    const std::string text = velnor::EntryPointText(entry);
    for (auto _ : state) benchmark::DoNotOptimize(velnor::MatchEntryPoint(text));
}

}  // namespace

BENCHMARK(BM_CheckPeImage);
BENCHMARK(BM_CheckTextFile);
BENCHMARK(BM_MatchEntryPoint);
