// The reader of bench/guard_block_bench.sh: makes a tree of small files, and reads every file of a
// tree as a program would (open, read it whole, close), printing the seconds it took and how many
// files could not be opened.
//
//   velnor_block_reader make DIR FILES
//   velnor_block_reader read DIR
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kFilesPerFolder = 100;

int Make(const std::string& root, int files) {
    mkdir(root.c_str(), 0755);
    std::string body;
    for (int i = 0; i < files; ++i) {
        const std::string folder = root + "/d" + std::to_string(i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0 && mkdir(folder.c_str(), 0755) != 0) return 2;
        // 200 bytes to 4 KB of text that differs from file to file.
        body.assign(200 + (i * 37) % 3900, static_cast<char>('a' + i % 26));
        body += std::to_string(i);
        const std::string path = folder + "/f" + std::to_string(i) + (i % 3 == 0 ? ".exe" : ".txt");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) return 2;
        close(fd);
    }
    return 0;
}

int Read(const std::string& root) {
    std::vector<std::string> folders{root};
    std::vector<char> buffer(64 * 1024);
    long files = 0, refused = 0;
    const auto start = std::chrono::steady_clock::now();
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) continue;
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string path = folder + "/" + entry->d_name;
            if (entry->d_type == DT_DIR) {
                folders.push_back(path);
                continue;
            }
            ++files;
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++refused;
                continue;
            }
            while (read(fd, buffer.data(), buffer.size()) > 0) {
            }
            close(fd);
        }
        closedir(dir);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %ld %ld\n", seconds, files, refused);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "make" && argc == 4) return Make(argv[2], std::atoi(argv[3]));
    if (mode == "read" && argc == 3) return Read(argv[2]);
    std::fprintf(stderr, "usage: velnor_block_reader make DIR FILES | read DIR\n");
    return 2;
}
