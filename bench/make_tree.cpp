// Writes a deterministic tree of mixed files for timing `velnor scan`: PE images (executables and
// DLLs, some with an overlay), text, html, scripts, media-like binaries and empty files, most of
// them small and a few of several megabytes, in nested folders. One file in a hundred and one
// folder in twenty are hidden the way Windows marks them on a Linux disk (user.DOSATTRIB), where
// the file system keeps user attributes. The same arguments always give the same bytes.
//
//   velnor_bench_tree DIR [FILES]      (FILES defaults to 20,000)
#include <sys/xattr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/pe_builder.h"

namespace {

namespace fs = std::filesystem;
using velnor::Bytes;
using namespace velnor::test_support;

// A small, fixed generator (splitmix64): the tree must not depend on the standard library's.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
    void Fill(Bytes& out, std::size_t size) {
        out.resize(size);
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t v = Next();
            for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    }

private:
    std::uint64_t state_;
};

// Most files are small; one in 400 is a large one of 1 to 4 MB.
std::size_t FileSize(Random& r, std::size_t typical) {
    if (r.Below(400) == 0) return (1 + r.Below(4)) << 20;
    return 1 + r.Below(static_cast<std::uint32_t>(typical));
}

Bytes Text(Random& r, std::size_t size, const char* head) {
    static const char* const kWords[] = {"the ", "scan ", "report ", "folder ", "value ", "line\r\n", "data ",
                                         "window ", "print ", "=1\r\n", "[section]\r\n", "error "};
    Bytes out(head, head + std::char_traits<char>::length(head));
    while (out.size() < size) {
        const char* word = kWords[r.Below(12)];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    }
    out.resize(size);
    return out;
}

Bytes Image(Random& r, bool dll, std::size_t size) {
    PeImage shape;
    if (dll) shape.characteristics = 0x2102;
    PeSection text;
    r.Fill(text.data, 0x200 * (1 + r.Below(16)));
    shape.sections.push_back(text);
    PeSection data;
    data.name = ".data";
    data.characteristics = sect::kData | sect::kRead | sect::kWrite;
    r.Fill(data.data, 0x200 * (1 + r.Below(8)));
    shape.sections.push_back(data);
    Bytes image = BuildPe(shape);
    // An overlay (installers, self-extracting archives) on one image in four.
    if (image.size() < size && r.Below(4) == 0) {
        Bytes overlay;
        r.Fill(overlay, size - image.size());
        image.insert(image.end(), overlay.begin(), overlay.end());
    }
    return image;
}

// Marks a file or folder hidden as Windows (through Wine or Samba) does; false when the file
// system keeps no user attributes.
bool Hide(const fs::path& path, const char* bits) {
    return setxattr(path.c_str(), "user.DOSATTRIB", bits, std::strlen(bits), 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [FILES]\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const long files = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
    Random r(0x5EED5CA11ull);

    // Folders: a few levels deep, about 50 files each.
    std::vector<fs::path> folders = {root};
    const long folderCount = std::max(1L, files / 50);
    for (long i = 1; i < folderCount; ++i) {
        const fs::path& parent = folders[r.Below(static_cast<std::uint32_t>(std::min<std::size_t>(folders.size(), 64)))];
        folders.push_back(parent / ("dir" + std::to_string(i)));
    }
    for (const fs::path& folder : folders) fs::create_directories(folder);
    long hidden = 0;
    for (std::size_t i = 1; i < folders.size(); i += 20) hidden += Hide(folders[i], "0x12") ? 1 : 0;

    std::uint64_t bytes = 0;
    Bytes content;
    for (long i = 0; i < files; ++i) {
        const fs::path& folder = folders[static_cast<std::size_t>(i) % folders.size()];
        const std::uint32_t kind = r.Below(100);
        std::string name = "file" + std::to_string(i);
        if (kind < 12) {
            content = Image(r, false, FileSize(r, 100'000));
            name += ".exe";
        } else if (kind < 17) {
            content = Image(r, true, FileSize(r, 100'000));
            name += ".dll";
        } else if (kind < 42) {
            content = Text(r, FileSize(r, 8'000), "");
            name += (kind % 3 == 0) ? ".txt" : (kind % 3 == 1) ? ".log" : ".ini";
        } else if (kind < 52) {
            content = Text(r, FileSize(r, 30'000), kind % 2 ? "<!DOCTYPE html><html><body>" : "<html><head>");
            name += kind % 2 ? ".html" : ".htm";
        } else if (kind < 60) {
            content = Text(r, FileSize(r, 6'000), "Set shell = CreateObject(\"WScript.Shell\")\r\n");
            name += (kind % 3 == 0) ? ".vbs" : (kind % 3 == 1) ? ".js" : ".bat";
        } else if (kind < 95) {
            r.Fill(content, FileSize(r, 50'000));
            name += (kind % 4 == 0) ? ".jpg" : (kind % 4 == 1) ? ".mp3" : (kind % 4 == 2) ? ".png" : ".dat";
        } else {
            content.clear();
            name += ".tmp";
        }
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        bytes += content.size();
        out.close();
        if (i % 100 == 37) hidden += Hide(folder / name, "0x22") ? 1 : 0;
    }
    std::printf("%ld files in %zu folders, %.1f MB, %ld hidden\n", files, folders.size(), static_cast<double>(bytes) / 1e6,
                hidden);
    return 0;
}
