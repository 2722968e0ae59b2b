/*
 * Computes the signature database's keys for files. FileChecksum samples every tenth byte of a
 * window of at most 300 bytes, which starts at offset 3999 for files over 4300 bytes and at the
 * start otherwise. Each sampled byte is written as hexadecimal without a leading zero, and the
 * whole text is then reversed. FileChecksumOrFallback switches to the b^2.2 power sums when that
 * text is empty or all zeros. TextChecksum adds the whole-file size limit, and WholeFileDigest
 * hashes the full content in 64 KiB pieces.
 */
#include "engine/checksum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace velnor {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// b^2.2 for every byte value, computed once: the fallback would otherwise call pow 400 times.
const std::array<double, 256>& PowerTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        const double exponent = 2.2;
        for (int b = 0; b < 256; ++b) values[static_cast<std::size_t>(b)] = std::pow(static_cast<double>(b), exponent);
        return values;
    }();
    return table;
}

// Nearest integer, halves to the even neighbour, whatever the floating-point environment says.
double RoundHalfEven(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction > 0.5) return lower + 1;
    if (fraction < 0.5) return lower;
    // Exact halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::uint32_t PowerSum(std::span<const std::uint8_t> bytes) {
    const auto& power = PowerTable();
    double sum = 0;
    // Rounding after each addition, not once at the end, keeps every partial sum a whole number,
    // so the total depends only on the bytes and their order.
    for (std::uint8_t b : bytes) sum = RoundHalfEven(sum + power[b]);
    return static_cast<std::uint32_t>(sum);  // at most 200 * 196,965: far below 2^32
}

void AppendHex32(std::string& out, std::uint32_t value) {
    char text[12];
    // %X writes no leading zeros, so an empty half sums to 0 and adds just "0".
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    out += text;
}

}  // namespace

void AppendHexByte(std::string& out, std::uint8_t value) {
    if (value >= 0x10) out += kHexDigits[value >> 4];
    out += kHexDigits[value & 0x0F];
}

std::string SampleChecksum(std::span<const std::uint8_t> window) {
    std::string text;
    text.reserve(60);
    // A short window gives fewer samples: a 25-byte file samples k = 0, 10 and 20, which is three
    // bytes and 3 to 6 digits.
    const std::size_t end = std::min<std::size_t>(window.size(), kChecksumWindow);
    for (std::size_t k = 0; k < end; k += kChecksumStep) AppendHexByte(text, window[k]);
    // The characters are reversed, not the bytes: the bytes 0x1A, 0x05 give "1A5", which becomes
    // "5A1".
    std::reverse(text.begin(), text.end());
    return text;
}

std::string FileChecksum(FileBytes& file) {
    const std::int64_t size = file.Size();
    if (size <= 0) return {};
    std::int64_t start = 0;
    std::int64_t length = size;
    // A 4300-byte file is read from byte 0. A 4301-byte file is read from byte 3999 through byte
    // 4298, so the window always fits inside the file.
    if (size > kChecksumLongFile) {
        start = kChecksumLongStart;
        length = kChecksumWindow;
    } else if (size > kChecksumWindow) {
        length = kChecksumWindow;
    }
    std::array<std::uint8_t, kChecksumWindow> window;
    // ReadUpTo may return fewer bytes than asked for, and only those bytes are sampled.
    const std::size_t got = file.ReadUpTo(start, std::span(window).first(static_cast<std::size_t>(length)));
    return SampleChecksum(std::span(window).first(got));
}

std::string FallbackChecksum(FileBytes& file) {
    if (file.Size() <= 0) return {};
    std::array<std::uint8_t, kFallbackWindow> window;
    const std::size_t got = file.ReadUpTo(0, window);
    return FallbackChecksum(std::span<const std::uint8_t>(window).first(got));
}

std::string FallbackChecksum(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    bytes = bytes.first(std::min<std::size_t>(bytes.size(), kFallbackWindow));
    const std::size_t half = kFallbackWindow / 2;
    std::string text;
    AppendHex32(text, PowerSum(bytes.first(std::min(bytes.size(), half))));
    // Files of 200 bytes or fewer leave the second half empty. A 250-byte file sums 200 bytes,
    // then 50.
    AppendHex32(text, PowerSum(bytes.size() > half ? bytes.subspan(half) : std::span<const std::uint8_t>()));
    return text;
}

std::string FileChecksumOrFallback(FileBytes& file) {
    std::string checksum = FileChecksum(file);
    if (IsZeroChecksum(checksum)) checksum = FallbackChecksum(file);
    return checksum;
}

std::string TextChecksum(classFile& files, std::string_view path) {
    const platform::UniqueFile opened = files.Open(path, 1, 4);
    if (!opened) return {};
    FileBytes file(files, opened.Get());
    return TextChecksum(file);
}

std::string TextChecksum(FileBytes& file) {
    // The whole-file read behind this checksum gives nothing for files beyond its limit; the
    // sampled bytes are the same as FileChecksum's for every other file, so read only those.
    return file.Size() <= kMaxTextFileSize ? FileChecksum(file) : std::string();
}

bool IsZeroChecksum(std::string_view checksum) {
    // all_of over no characters is true, so an empty checksum also counts as zero and leads to the
    // fallback.
    return std::all_of(checksum.begin(), checksum.end(), [](char c) { return c == '0'; });
}

std::optional<Sha256Digest> WholeFileDigest(FileBytes& file) {
    constexpr std::size_t kPieceBytes = 64 * 1024;
    std::vector<std::uint8_t> piece(kPieceBytes);
    Sha256 digest;
    for (std::int64_t offset = 0; offset < file.Size();) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kPieceBytes, file.Size() - offset));
        const std::span<std::uint8_t> out(piece.data(), want);
        // A short read yields no digest at all rather than the hash of a partial file.
        if (file.ReadUpTo(offset, out) != want) return std::nullopt;
        digest.Add(out);
        offset += static_cast<std::int64_t>(want);
    }
    return digest.Finish();
}

}  // namespace velnor
