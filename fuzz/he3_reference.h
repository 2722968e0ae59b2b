// The HE3 stream read the plainest possible way: one tree step per bit, growing output, no
// tables. The fuzz targets hold the real decoder to it, so that the fast paths can never drift
// from what the stream means.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velnor::test_support {

inline std::optional<std::vector<std::uint8_t>> ReferenceDecode(const std::uint8_t* s, std::size_t n) {
    if (n < 4 || s[0] != 0x48 || s[1] != 0x45 || s[3] != 0x0D) return std::nullopt;
    if (s[2] == 0x30) return std::vector<std::uint8_t>(s + 4, s + n);
    if (s[2] != 0x33 || n < 11) return std::nullopt;

    const std::int32_t m = static_cast<std::int32_t>(s[5] | s[6] << 8 | s[7] << 16 | static_cast<std::uint32_t>(s[8]) << 24);
    const std::int16_t count = static_cast<std::int16_t>(s[9] | s[10] << 8);
    if (m <= 0 || count < 1 || count > 256) return std::nullopt;
    std::size_t at = 11;
    if (at + 2 * static_cast<std::size_t>(count) > n) return std::nullopt;
    int length[256] = {};
    for (int i = 0; i < count; ++i, at += 2) length[s[at]] = s[at + 1];

    std::uint64_t bit = at * 8;
    const std::uint64_t streamBits = static_cast<std::uint64_t>(n) * 8;
    std::vector<int> zero{-1}, one{-1}, value{-1};
    for (int v = 0; v < 256; ++v) {
        if (length[v] == 0) continue;
        int node = 0;
        for (int j = 0; j < length[v]; ++j, ++bit) {
            if (bit >= streamBits || value[node] >= 0) return std::nullopt;
            std::vector<int>& next = ((s[bit / 8] >> (bit % 8)) & 1) ? one : zero;
            if (next[node] < 0) {
                if (value.size() == 512) return std::nullopt;
                next[node] = static_cast<int>(value.size());
                zero.push_back(-1);
                one.push_back(-1);
                value.push_back(-1);
            }
            node = next[node];
        }
        if (value[node] >= 0 || zero[node] >= 0 || one[node] >= 0) return std::nullopt;
        value[node] = v;
    }
    bit = (bit + 7) / 8 * 8;  // the data section starts on a fresh byte
    if (bit > streamBits) return std::nullopt;

    std::vector<std::uint8_t> out;
    int node = 0;
    std::uint8_t sum = 0;
    for (; bit < streamBits && out.size() < static_cast<std::size_t>(m); ++bit) {
        node = (((s[bit / 8] >> (bit % 8)) & 1) ? one : zero)[node];
        if (node < 0) return std::nullopt;
        if (value[node] >= 0) {
            out.push_back(static_cast<std::uint8_t>(value[node]));
            sum ^= static_cast<std::uint8_t>(value[node]);
            node = 0;
        }
    }
    if (out.size() != static_cast<std::size_t>(m) || sum != s[4]) return std::nullopt;
    return out;
}

}  // namespace velnor::test_support
