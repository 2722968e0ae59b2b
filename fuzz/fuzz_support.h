// What the engine fuzz targets share: the input written as a file in a temporary folder that the
// posix file system sees as drive F:, read back through the program's own file class.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/files/bas_file.h"
#include "platform/posix/posix_files.h"

namespace velnor::fuzz {

class InputFile {
public:
    InputFile() {
        // Memory-backed where there is such a folder: the input file is rewritten for every run,
        // and a disk file system flushes a file truncated that way on every close.
        char pattern[] = "/dev/shm/velnor-fuzz-XXXXXX";
        char fallback[] = "/tmp/velnor-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) made = mkdtemp(fallback);
        if (made == nullptr) std::abort();
        folder_ = made;
        fs.Drives().Set('F', {folder_, platform::DriveType::Fixed, ""});
    }
    ~InputFile() {
        std::remove((folder_ + "/input.bin").c_str());
        rmdir(folder_.c_str());
    }

    // Writes the bytes as F:\input.bin and returns that path.
    std::string Write(const std::uint8_t* data, std::size_t size) {
        FILE* file = std::fopen((folder_ + "/input.bin").c_str(), "wb");
        if (file == nullptr) std::abort();
        if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
        std::fclose(file);
        return "F:\\input.bin";
    }

    platform::posix::PosixFileSystem fs;
    classFile files{fs};

private:
    std::string folder_;
};

}  // namespace velnor::fuzz
