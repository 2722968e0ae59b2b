// The one way the engine reads file bytes: every read is clipped to the file's real length, so
// offsets and sizes taken from a file (which may be anything) can never read outside it or size
// an allocation. The first kHeadSize bytes are read once and served from memory afterwards:
// the DOS and PE headers, the section table of ordinary images and both checksum windows of
// small files all lie there, so a check of one file costs one or two reads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "files/bas_file.h"

namespace velnor {

class FileBytes {
public:
    static constexpr std::int32_t kHeadSize = 1024;

    // A view of an open file whose full length is already known.
    FileBytes(classFile& files, FileHandle file, std::int64_t size);
    // The same, asking the file for its full length.
    FileBytes(classFile& files, FileHandle file);
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // The full length in 64 bits (the classic 32-bit length would misjudge files of 2 GiB and
    // more): 0 or less means nothing can be read.
    std::int64_t Size() const { return size_; }

    // Exactly out.size() bytes at a 0-based offset; false when any of them lies outside the file
    // or the read comes back short.
    bool ReadExact(std::int64_t offset, std::span<std::uint8_t> out);
    // As many of out.size() bytes at offset as the file holds; 0 when offset is outside it.
    std::size_t ReadUpTo(std::int64_t offset, std::span<std::uint8_t> out);

    // Offset of the first occurrence of `pattern` that lies wholly in [from, to) (clipped to the
    // file), read in pieces through `scratch` (at least twice the pattern's length); -1 when
    // there is none, -2 when a read failed.
    std::int64_t Find(std::int64_t from, std::int64_t to, std::span<const std::uint8_t> pattern,
                      std::span<std::uint8_t> scratch);

    // A byte string looked for by FindEach: an occurrence must begin at `from` or later.
    struct Needle {
        std::string_view text;
        std::int64_t from = 0;
        bool found = false;
    };
    // One pass over the first `to` bytes (clipped to the file), read in pieces through `scratch`
    // (at least twice the longest needle), that marks each needle occurring wholly inside them;
    // it ends early once all are found. False when a read failed or the scratch is too small.
    bool FindEach(std::int64_t to, std::span<Needle> needles, std::span<std::uint8_t> scratch);

private:
    bool LoadHead();

    classFile& files_;
    FileHandle file_;
    std::int64_t size_;
    std::int32_t headLength_ = -1;  // -1: not read yet
    std::array<std::uint8_t, kHeadSize> head_{};
};

// Little-endian fields of a byte block (the caller has checked the block's length).
inline std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace velnor
