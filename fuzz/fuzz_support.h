// What the engine fuzz targets share: the input written as a file in a temporary folder that the
// posix file system sees as drive F:, read back through the program's own file class; a reader
// that takes little-endian fields from the input; and a writer of such fields.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/bas_file.h"
#include "platform/posix/posix_files.h"
#include "text/text.h"

namespace velnor::test_support {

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

// Little-endian fields from the fuzz input; zeros once it runs out.
class FieldReader {
public:
    FieldReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t Next(int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(pos_ < size_ ? data_[pos_++] : 0) << (8 * i);
        return value;
    }
    // A field's usual value, or (one time in four) a value from the input.
    std::uint32_t Usually(std::uint32_t usual, int bytes) {
        const std::uint32_t pick = Next(1);
        const std::uint32_t raw = Next(bytes);
        return pick % 4 == 0 ? raw : usual;
    }
    Bytes Rest() const { return pos_ < size_ ? Bytes(data_ + pos_, data_ + size_) : Bytes(); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Writes a little-endian field of 1 to 4 bytes.
inline void PutField(Bytes& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace velnor::test_support
