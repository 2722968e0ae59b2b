// The I/O floor of a scan: walks a tree and reads, per file, only what the per-file check cannot
// do without (the first bytes, which hold the fallback checksum's 400 bytes and the PE headers of
// ordinary images, the 300-byte checksum window at 3,999 of larger files, and a section table
// that lies beyond the first bytes). No drive letters, no widgets, no detectors: what is left is
// the cost of the system calls, which a scan can approach but not beat.
//
// With --dos-attributes it also reads the DOS attribute (user.DOSATTRIB) of every file and
// folder, as a scan that reports hidden objects must, each through the descriptor the walk holds
// open anyway: one question more per entry, and no path looked up for it.
//
//   velnor_io_floor [--dos-attributes] DIR       prints "<files> <seconds> <files/s>"
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kHead = 1024;
constexpr off_t kLongFile = 4300, kLongStart = 3999, kWindow = 300;

std::uint64_t files = 0;
std::uint64_t checksumBytes = 0;  // keeps the reads from being optimised away
bool readAttributes = false;
std::uint64_t hiddenEntries = 0;

// The hidden bit of the DOS attribute text ("0x22") of an open file or folder.
void ReadDosAttribute(int fd) {
    if (!readAttributes) return;
    char text[64];
    const ssize_t length = fgetxattr(fd, "user.DOSATTRIB", text, sizeof text - 1);
    if (length <= 2) return;
    text[length] = '\0';
    if ((std::strtoul(text + 2, nullptr, 16) & 0x2) != 0) ++hiddenEntries;
}

void Check(int dirFd, const char* name) {
    const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ReadDosAttribute(fd);
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        unsigned char head[kHead];
        const ssize_t got = pread(fd, head, sizeof head, 0);
        if (got > 0) checksumBytes += head[0];
        if (info.st_size > kLongFile) {
            unsigned char window[kWindow];
            if (pread(fd, window, sizeof window, kLongStart) > 0) checksumBytes += window[0];
        }
        if (got >= 64 && head[0] == 'M' && head[1] == 'Z') {
            std::uint32_t peOffset = 0;
            std::memcpy(&peOffset, head + 0x3C, 4);
            if (peOffset + 24 <= static_cast<std::uint64_t>(got)) {
                std::uint16_t sections = 0, optional = 0;
                std::memcpy(&sections, head + peOffset + 6, 2);
                std::memcpy(&optional, head + peOffset + 20, 2);
                const std::uint64_t end = peOffset + 24ull + optional + 40ull * sections;
                if (end > static_cast<std::uint64_t>(got) && end < (1u << 20)) {
                    std::string table(end - static_cast<std::uint64_t>(got), '\0');
                    if (pread(fd, table.data(), table.size(), got) > 0) checksumBytes += static_cast<unsigned char>(table[0]);
                }
            }
        }
    }
    close(fd);
    ++files;
}

void Walk(int dirFd) {
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return;
    }
    while (const dirent* item = readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        unsigned char type = item->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (fstatat(dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            const int child = openat(dirfd(dir), item->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child >= 0) {
                ReadDosAttribute(child);
                Walk(child);
            }
        } else if (type == DT_REG) {
            Check(dirfd(dir), item->d_name);
        }
    }
    closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    readAttributes = argc == 3 && std::strcmp(argv[1], "--dos-attributes") == 0;
    if (argc != 2 && !readAttributes) {
        std::fprintf(stderr, "usage: %s [--dos-attributes] DIR\n", argv[0]);
        return 2;
    }
    const char* tree = argv[argc - 1];
    const auto start = std::chrono::steady_clock::now();
    const int root = open(tree, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::perror(tree);
        return 2;
    }
    Walk(root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu %.4f %.0f\n", static_cast<unsigned long long>(files), seconds, static_cast<double>(files) / seconds);
    return checksumBytes + hiddenEntries == 0xFFFFFFFFFFFFFFFFull ? 1 : 0;
}
