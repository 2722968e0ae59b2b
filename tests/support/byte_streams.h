// The codec's stream forms over bytes in memory: a reader that serves a buffer and a writer that
// collects what it is given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "jail/huffman.h"

namespace velnor::test_support {

// Reads from `data`, which must outlive the reader; -1 for a read that starts past its end.
inline StreamReader ReaderOver(const Bytes& data) {
    return [&data](std::uint64_t offset, std::span<std::uint8_t> out) -> std::int64_t {
        if (offset > data.size()) return -1;
        const std::size_t n = std::min<std::size_t>(out.size(), data.size() - static_cast<std::size_t>(offset));
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return static_cast<std::int64_t>(n);
    };
}

// Appends every piece to `out`.
inline StreamWriter WriterInto(Bytes& out) {
    return [&out](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
    };
}

}  // namespace velnor::test_support
