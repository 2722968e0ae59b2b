// What the per-file check costs beyond the file system: ScanFile over a generated tree of mixed
// files (PE images of several shapes, text, html, scripts, media-like binaries, empty files),
// next to a loop that only opens each file, reads the same bytes (the first kilobyte, which
// holds the headers and the checksum window of small files, and the 300-byte window of larger
// ones) and closes it. Both report files/s. The page cache is warm after the first pass, so the
// difference is the pipeline's own work.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "engine/checksum.h"
#include "engine/file_bytes.h"
#include "engine/scan_file.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/headless/headless_platform.h"
#include "platform/posix/posix_files.h"
#include "tests/support/pe_builder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using test_support::BuildPe;
using test_support::PeImage;
using test_support::PeSection;

Bytes Random(std::mt19937& random, std::size_t size, std::string_view head = {}) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    std::copy_n(head.begin(), std::min(head.size(), size), bytes.begin());
    return bytes;
}

Bytes Text(std::mt19937& random, std::size_t size, std::string_view head = {}) {
    static constexpr std::string_view kWords[] = {"the ", "scan ", "file ", "folder ", "value ", "\r\n", "of ", "and "};
    std::string text(head);
    while (text.size() < size) text += kWords[random() % std::size(kWords)];
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// A clean image with code, data and resources, an entry point past the first kilobyte and an
// optional overlay.
Bytes Image(std::mt19937& random, std::size_t sectionSize, std::size_t overlay = 0, std::uint16_t characteristics = 0x0103,
            bool pe32plus = false, std::uint32_t e_lfanew = 0x80) {
    PeImage shape;
    shape.e_lfanew = e_lfanew;
    shape.characteristics = characteristics;
    shape.pe32plus = pe32plus;
    for (const char* name : {".text", ".data", ".rsrc"}) {
        PeSection section;
        section.name = name;
        section.data = Random(random, sectionSize);
        if (std::string_view(name) != ".text") section.characteristics = test_support::sect::kData | test_support::sect::kRead;
        shape.sections.push_back(section);
    }
    shape.entryOffset = 0x40;
    shape.overlay = Random(random, overlay);
    return BuildPe(shape);
}

// 20 folders of 60 files each.
class Tree {
public:
    Tree() {
        const std::string& root = folder_.Native();
        std::mt19937 random(7);
        const Bytes sample = BuildPe(test_support::TestSampleImage());
        for (int d = 0; d < 20; ++d) {
            const std::string folder = "d" + std::to_string(d);
            fs::create_directories(fs::path(root) / folder);
            for (int i = 0; i < 60; ++i) {
                std::string name = folder + "\\f" + std::to_string(i);
                Bytes content;
                switch (i % 15) {
                    case 0: name += ".exe", content = sample; break;
                    case 1: name += ".exe", content = Image(random, 0x1000); break;
                    case 2: name += ".exe", content = Image(random, 0x4000, 200'000); break;
                    case 3: name += ".dll", content = Image(random, 0x2000, 0, 0x2102); break;
                    case 4: name += ".exe", content = Image(random, 0x2000, 0, 0x0022, true); break;
                    case 5: name += ".exe", content = Image(random, 0x800, 0, 0x0103, false, 64); break;
                    case 6: name += ".txt", content = Text(random, 2'000); break;
                    case 7: name += ".log", content = Text(random, 40'000); break;
                    case 8: name += ".html", content = Text(random, 12'000, "<html><head><title>x</title></head><body>"); break;
                    case 9: name += ".vbs", content = Text(random, 3'000, "Set fso = CreateObject(\"Scripting.FileSystemObject\")\r\n"); break;
                    case 10: name += ".bat", content = Text(random, 300, "@echo off\r\n"); break;
                    case 11: name += ".jpg", content = Random(random, 150'000, "\xFF\xD8\xFF\xE0"); break;
                    case 12: name += ".mp3", content = Random(random, 400'000, "ID3"); break;
                    case 13: name += ".png", content = Random(random, 20'000, "\x89PNG\r\n\x1A\n"); break;
                    default: name += ".dat"; break;  // empty
                }
                std::string native = root + "/" + name;
                native[root.size() + 1 + folder.size()] = '/';
                std::ofstream(native, std::ios::binary)
                    .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
                paths_.push_back("T:\\" + name);
            }
        }
    }
    const std::string& Native() const { return folder_.Native(); }
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    test_support::TempFolder folder_;
    std::vector<std::string> paths_;
};

const Tree& SharedTree() {
    static const Tree tree;
    return tree;
}

// The program on headless widgets, with the generated tree as drive T:.
struct Program : test_support::TestApp {
    explicit Program(const Tree& tree) { files.Drives().Set('T', {tree.Native(), platform::DriveType::Fixed, ""}); }
    // Every bucket full (400 entries) of checksums that match nothing in the tree: the longest
    // walk a clean PE image can cause.
    void FillDatabase() {
        std::mt19937 random(11);
        for (int bucket = 0; bucket < kBucketCount; ++bucket) {
            auto& entries = ctx->database.buckets[static_cast<std::size_t>(bucket)];
            for (int i = 0; i < kBucketCapacity; ++i) {
                std::string checksum(1, "0123456789ABCDEF"[bucket]);
                for (int k = 0; k < 40; ++k) checksum += "0123456789ABCDEF"[random() % 16];
                entries.push_back({checksum, "Bench.Entry" + std::to_string(i)});
            }
        }
        ctx->database.DatabaseTotal = kBucketCount * kBucketCapacity;
    }
};

void FilesPerSecond(benchmark::State& state, std::size_t files) {
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(files) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor: open, the bytes a check of a clean file reads, close.
void BM_OpenReadClose(benchmark::State& state) {
    const Tree& tree = SharedTree();
    Program program(tree);
    platform::IFileSystem& fs = program.files;
    std::array<std::uint8_t, FileBytes::kHeadSize> head;
    std::array<std::uint8_t, kChecksumWindow> window;
    for (auto _ : state) {
        for (const std::string& path : tree.Paths()) {
            const platform::FileHandle handle = fs.Open(path, platform::OpenMode{1, 4});
            if (handle == 0) continue;
            const std::int64_t size = fs.Size(handle);
            if (size > 0) benchmark::DoNotOptimize(fs.ReadAt(handle, 0, std::span(head).first(std::min<std::size_t>(head.size(), size))));
            if (size > kChecksumLongFile) benchmark::DoNotOptimize(fs.ReadAt(handle, kChecksumLongStart, window));
            fs.Close(handle);
        }
    }
    FilesPerSecond(state, tree.Paths().size());
}

void ScanTree(benchmark::State& state, bool fullDatabase) {
    const Tree& tree = SharedTree();
    Program program(tree);
    if (fullDatabase) program.FillDatabase();
    for (auto _ : state) {
        for (const std::string& path : tree.Paths()) benchmark::DoNotOptimize(ScanFile(*program.ctx, path));
    }
    if (program.form->lvMalware->RowCount() != 0) state.SkipWithError("a clean tree was reported");
    FilesPerSecond(state, tree.Paths().size());
}

void BM_ScanFileEmptyDatabase(benchmark::State& state) { ScanTree(state, false); }
void BM_ScanFileFullDatabase(benchmark::State& state) { ScanTree(state, true); }

}  // namespace
}  // namespace velnor

BENCHMARK(velnor::BM_OpenReadClose)->Unit(benchmark::kMillisecond);
BENCHMARK(velnor::BM_ScanFileEmptyDatabase)->Unit(benchmark::kMillisecond);
BENCHMARK(velnor::BM_ScanFileFullDatabase)->Unit(benchmark::kMillisecond);
