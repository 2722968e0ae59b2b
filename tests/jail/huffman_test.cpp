/*
 * Tests for classHuffman, a byte codec whose streams start with "HE3\r" (Huffman-coded) or "HE0\r"
 * (stored as is). They pin exact encoded bytes, round trips over random and skewed data, codes
 * longer than 32 bits, and the error each damaged stream must give while the buffer stays
 * unchanged. They also check progress callbacks, the piecewise stream forms against the buffer
 * form, the ANSI-text form, and file encode and decode on a temporary drive. A compressed stream
 * holds, in order, a checksum byte, the little-endian 32-bit plain length M, the 16-bit pair count
 * N, N (value, code length) pairs, the codes of those values packed bit by bit, and then the data
 * bits.
 */
#include "jail/huffman.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "files/bas_file.h"
#include "platform/headless/headless_platform.h"
#include "platform/posix/posix_files.h"
#include "tests/support/byte_streams.h"

namespace velnor {
namespace {

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

// EncodeByte works in place, so the encoded stream comes back through the same buffer.
Bytes Encoded(Bytes data) {
    classHuffman codec;
    EXPECT_TRUE(codec.EncodeByte(data));
    return data;
}

// A compressed stream put together by hand: header, checksum, M, N, (value, length) pairs,
// code section and data section exactly as given.
Bytes Stream(std::uint8_t checksum, std::int32_t m, std::int16_t n, const Bytes& pairs, const Bytes& codes,
             const Bytes& data) {
    // The checksum is the XOR of all plain bytes: for "aab" it is 0x61 ^ 0x61 ^ 0x62 = 0x62, as
    // the exact stream in the cases below shows.
    Bytes s = {0x48, 0x45, 0x33, 0x0D, checksum};
    // M is written through an unsigned cast so a negative M produces its two's-complement bytes,
    // least significant first.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(m) >> (8 * i)));
    s.push_back(static_cast<std::uint8_t>(n));
    s.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(n) >> 8));
    s.insert(s.end(), pairs.begin(), pairs.end());
    s.insert(s.end(), codes.begin(), codes.end());
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// Bits packed from the least significant bit of each byte upwards.
Bytes PackBits(const std::vector<int>& bits) {
    Bytes out((bits.size() + 7) / 8);
    // Bit i goes to byte i / 8 at position i % 8; for example {0, 0, 1} packs to 0x04, the data
    // byte of the "aab" stream.
    for (std::size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<std::uint8_t>(bits[i] << (i % 8));
    return out;
}

// The (value, code length) pairs of a compressed stream.
std::vector<std::pair<int, int>> CodeTable(const Bytes& stream) {
    std::vector<std::pair<int, int>> table;
    // N sits little-endian at bytes 9 and 10, and pair i follows at 11 + 2i (value) and 12 + 2i
    // (length).
    const int n = stream[9] | stream[10] << 8;
    for (int i = 0; i < n; ++i) table.emplace_back(stream[11 + 2 * i], stream[12 + 2 * i]);
    return table;
}

// ------------------------------------------------------------------ exact streams

// Each input exercises one way the merge step picks its candidates; a different tie rule gives
// different codes and so a different stream.
TEST(HuffmanStreams, EncodeToTheExactBytesAndBack) {
    struct Case {
        const char* why;
        Bytes input;
        Bytes stream;
    };
    // In "aab" the code section 0x02 gives, least significant bit first, a = 0 and b = 1, and the
    // data byte 0x04 reads 0, 0, 1, that is a, a, b; inputs with at most one distinct value are
    // stored after "HE0\r" as is.
    const Case cases[] = {
        {"empty input", {}, {0x48, 0x45, 0x30, 0x0D}},
        {"one byte", B("z"), {0x48, 0x45, 0x30, 0x0D, 'z'}},
        {"one repeated byte", B("zzzzzzz"), {0x48, 0x45, 0x30, 0x0D, 'z', 'z', 'z', 'z', 'z', 'z', 'z'}},
        {"aab", B("aab"),
         {0x48, 0x45, 0x33, 0x0D, 0x62, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x61, 0x01, 0x62, 0x01, 0x02, 0x04}},
        {"two single bytes: compressed although longer", B("ab"),
         {0x48, 0x45, 0x33, 0x0D, 0x03, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x61, 0x01, 0x62, 0x01, 0x02, 0x02}},
        {"a tie with the first candidate never displaces it", B("abcd"),
         {0x48, 0x45, 0x33, 0x0D, 0x04, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x61, 0x02, 0x62, 0x02, 0x63, 0x02,
          0x64, 0x02, 0xD8, 0xD8}},
        {"equal candidates: the first is displaced", B("aabbc"),
         {0x48, 0x45, 0x33, 0x0D, 0x63, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x61, 0x01, 0x62, 0x02, 0x63, 0x02,
          0x0E, 0x7C}},
        {"lighter than both: the heavier second is displaced", B("aabbbc"),
         {0x48, 0x45, 0x33, 0x0D, 0x01, 0x06, 0x00, 0x00, 0x00, 0x03, 0x00, 0x61, 0x02, 0x62, 0x01, 0x63, 0x02,
          0x19, 0x85, 0x01}},
        {"between the candidates: the second is displaced", B("abbbcc"),
         {0x48, 0x45, 0x33, 0x0D, 0x03, 0x06, 0x00, 0x00, 0x00, 0x03, 0x00, 0x61, 0x02, 0x62, 0x01, 0x63, 0x02,
          0x19, 0xE1, 0x01}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encoded(c.input), c.stream) << c.why;
        // DecodeByte also works in place, replacing the stream with the plain bytes.
        Bytes buffer = c.stream;
        EXPECT_TRUE(classHuffman().DecodeByte(buffer)) << c.why;
        EXPECT_EQ(buffer, c.input) << c.why;
    }
}

TEST(HuffmanStreams, EncodesOnlyTheGivenLengthAndDecodesOnlyTheGivenStream) {
    classHuffman codec;
    Bytes buffer = B("aabXYZ");
    // Only the first 3 bytes are encoded, and the buffer is replaced by their stream with the rest
    // dropped.
    ASSERT_TRUE(codec.EncodeByte(buffer, 3));
    EXPECT_EQ(buffer, Encoded(B("aab")));

    buffer.insert(buffer.end(), {0x99, 0x98});  // bytes beyond the stream are not looked at
    // The "aab" stream is 17 bytes long, so the two bytes appended after it lie outside the length
    // given.
    ASSERT_TRUE(codec.DecodeByte(buffer, 17));
    EXPECT_EQ(buffer, B("aab"));

    // A stored stream read with length 6 yields just the 2 bytes after the 4-byte header.
    Bytes stored = {0x48, 0x45, 0x30, 0x0D, 1, 2, 3, 4};
    ASSERT_TRUE(codec.DecodeByte(stored, 6));
    EXPECT_EQ(stored, (Bytes{1, 2}));

    Bytes unchanged = B("abc");
    // A length past the buffer's end or below zero is refused, and the buffer is left as it was.
    EXPECT_FALSE(codec.EncodeByte(unchanged, 4));
    EXPECT_FALSE(codec.EncodeByte(unchanged, -1));
    EXPECT_EQ(unchanged, B("abc"));
}

TEST(HuffmanStreams, AllByteValuesOnceCompressAtExactlyTheInputLength) {
    Bytes input(256);
    // All 256 values appear exactly once, in falling order, so every code ends up 8 bits long.
    for (int i = 0; i < 256; ++i) input[i] = static_cast<std::uint8_t>(255 - i);
    const Bytes stream = Encoded(input);
    ASSERT_EQ(stream[2], 0x33);  // D = 256 = length still compresses
    // The total is 11 header bytes, 512 bytes of pairs, 256 bytes of codes (256 codes of 8 bits)
    // and 256 data bytes, 1035 in all.
    EXPECT_EQ(stream.size(), 11u + 512 + 256 + 256);
    for (const auto& [value, length] : CodeTable(stream)) EXPECT_EQ(length, 8) << value;
    Bytes buffer = stream;
    ASSERT_TRUE(classHuffman().DecodeByte(buffer));
    EXPECT_EQ(buffer, input);
}

TEST(HuffmanStreams, ExtraBytesAfterTheDataSectionAreIgnored) {
    const Bytes input = B("the quick brown fox jumps over the lazy dog, again and again");
    Bytes buffer = Encoded(input);
    // Trailing bytes after the data section do not affect decoding, because M says how many values
    // to decode.
    buffer.insert(buffer.end(), {0xFF, 0x00, 0xA5, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(classHuffman().DecodeByte(buffer));
    EXPECT_EQ(buffer, input);
}

// ------------------------------------------------------------------ round trips

Bytes Generate(int kind, std::size_t size, std::mt19937& rng) {
    Bytes b(size);
    // The five kinds cover flat, skewed, text-like, sparse and two-valued distributions, so both
    // short and long code tables are built.
    switch (kind) {
        case 0:  // uniform noise
            for (auto& x : b) x = static_cast<std::uint8_t>(rng());
            break;
        case 1: {  // steeply skewed: long codes for the rare values
            std::geometric_distribution<int> geo(0.3);
            for (auto& x : b) x = static_cast<std::uint8_t>(std::min(geo(rng), 255));
            break;
        }
        case 2: {  // text
            static const char words[] = "the of and to in is that for it as with was on be at by this from ";
            // The output is made only of letters and spaces from the word list, which a later test
            // relies on when it brings in a byte with no code.
            for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(words[(i * 7 + rng() % 3) % (sizeof words - 1)]);
            break;
        }
        case 3:  // runs of zeros with sparse values, like a binary image
            for (std::size_t i = 0; i < size; ++i) b[i] = rng() % 8 == 0 ? static_cast<std::uint8_t>(rng()) : 0;
            break;
        default:  // two values
            for (auto& x : b) x = rng() % 5 == 0 ? 0x01 : 0xFE;
            break;
    }
    return b;
}

TEST(HuffmanRoundTrip, RandomAndStructuredBuffersOfManySizes) {
    std::mt19937 rng(7);
    classHuffman codec;
    // The sizes sit on either side of powers of two, up to about 300 KB, so bit packing ends at
    // every offset within a byte.
    for (const std::size_t size : {1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1000, 4095, 4097, 9999,
                                   10001, 65539, 300007}) {
        for (int kind = 0; kind < 5; ++kind) {
            const Bytes input = Generate(kind, size, rng);
            Bytes buffer = input;
            ASSERT_TRUE(codec.EncodeByte(buffer));
            ASSERT_TRUE(codec.DecodeByte(buffer)) << "size " << size << " kind " << kind;
            ASSERT_EQ(buffer, input) << "size " << size << " kind " << kind;
        }
    }
}

// Fibonacci counts make the deepest possible tree for their total: codes longer than 32 bits,
// well past what one table look-up decodes.
TEST(HuffmanRoundTrip, CodesLongerThanThirtyTwoBits) {
    Bytes input;
    // The first 34 Fibonacci numbers add up to 14,930,351, so this reservation is exact.
    input.reserve(14'930'351);  // the first 34 Fibonacci numbers add up to this
    std::uint64_t a = 1, b = 1;
    for (int v = 0; v < 34; ++v) {
        // Value v appears F(v) times, and v * 7 stays below 256 and distinct for v < 34.
        input.insert(input.end(), a, static_cast<std::uint8_t>(v * 7));
        const std::uint64_t next = a + b;
        a = b;
        b = next;
    }
    Bytes buffer = input;
    classHuffman codec;
    ASSERT_TRUE(codec.EncodeByte(buffer));
    int longest = 0;
    for (const auto& [value, length] : CodeTable(buffer)) longest = std::max(longest, length);
    // 34 values in a maximally skewed tree give a deepest code of 33 bits.
    EXPECT_EQ(longest, 33);
    ASSERT_TRUE(codec.DecodeByte(buffer));
    EXPECT_TRUE(buffer == input);
}

// ------------------------------------------------------------------ corrupt streams

struct DamagedStream {
    const char* why;
    Bytes stream;
    // Both the text and the source of the expected error are compared.
    HuffmanError expected;
};

// Streams that no encoder writes, each with the reason the decoder must give.
std::vector<DamagedStream> DamagedStreams() {
    // The stream laid out: 4 ident bytes, checksum at byte 4, M at 5 to 8, N at 9 and 10, pairs
    // from 11, one code byte and one data byte.
    const Bytes abcd = Encoded(B("abcd"));  // a=00 b=01 c=10 d=11, one data byte 0xD8
    auto with = [](Bytes s, std::size_t at, std::uint8_t value) {
        s[at] = value;
        return s;
    };
    // M is overwritten in place with its 4 little-endian bytes at offsets 5 to 8.
    auto withM = [](Bytes s, std::uint32_t m) {
        for (int i = 0; i < 4; ++i) s[5 + i] = static_cast<std::uint8_t>(m >> (8 * i));
        return s;
    };
    // Three codes of 255 bits that part early: 765 tree nodes.
    std::vector<int> deep(765, 0);
    // Code a fills bits 0 to 254 with zeros, b starts at bit 255 with a 1, and c at bit 510 with 0
    // then 1, so the three codes split after one or two bits and need far more than 512 nodes.
    deep[255] = 1;      // b = 1 0 0 ...
    deep[510 + 1] = 1;  // c = 0 1 0 ...
    const Bytes longCodes = PackBits(deep);

    // Identification faults give kHuffmanNotHe3, structural faults give kHuffmanCorrupt, and a
    // stream that decodes to the wrong bytes gives kHuffmanChecksum.
    return {
        {"nothing", {}, kHuffmanNotHe3},
        {"shorter than the identification", {0x48, 0x45, 0x30}, kHuffmanNotHe3},
        {"first letter", with(abcd, 0, 0x49), kHuffmanNotHe3},
        {"second letter", with(abcd, 1, 0x46), kHuffmanNotHe3},
        {"form letter", with(abcd, 2, 0x32), kHuffmanNotHe3},
        {"line end", with(abcd, 3, 0x0A), kHuffmanNotHe3},
        {"header cut short", Bytes(abcd.begin(), abcd.begin() + 10), kHuffmanCorrupt},
        {"M = 0", withM(abcd, 0), kHuffmanCorrupt},
        {"M negative", withM(abcd, 0xFFFFFFFF), kHuffmanCorrupt},
        {"M beyond what the data can hold", withM(abcd, 0x7FFFFFFF), kHuffmanCorrupt},
        {"M = 9 from one data byte", withM(abcd, 9), kHuffmanCorrupt},
        {"truncated output whose checksum still matches", withM(abcd, 5), kHuffmanCorrupt},
        {"N = 0", with(abcd, 9, 0), kHuffmanCorrupt},
        {"N = 257", with(with(abcd, 9, 0x01), 10, 0x01), kHuffmanCorrupt},
        {"N negative", with(abcd, 10, 0x80), kHuffmanCorrupt},
        {"table longer than the stream", with(abcd, 9, 40), kHuffmanCorrupt},
        {"code section longer than the stream", with(abcd, 12, 0xFF), kHuffmanCorrupt},
        {"no value has a code", Stream(0, 1, 1, {0x61, 0x00}, {}, {0x00}), kHuffmanCorrupt},
        {"shorter code is a prefix of a later one", Stream(0x62, 1, 2, {0x61, 1, 0x62, 2}, PackBits({0, 0, 1}), {0x02}),
         kHuffmanCorrupt},
        {"later code is a prefix of an earlier one", Stream(0x61, 1, 2, {0x61, 2, 0x62, 1}, PackBits({0, 0, 0}), {0}),
         kHuffmanCorrupt},
        {"two equal codes", Stream(0x61, 1, 2, {0x61, 1, 0x62, 1}, PackBits({1, 1}), {0x01}), kHuffmanCorrupt},
        {"more than 512 tree nodes", Stream(0x61, 1, 3, {0x61, 255, 0x62, 255, 0x63, 255}, longCodes, Bytes(32)),
         kHuffmanCorrupt},
        {"data walks into a missing child", Stream(0, 2, 1, {0x61, 1}, PackBits({0}), PackBits({0, 1})),
         kHuffmanCorrupt},
        {"data section ends inside a code", Bytes(abcd.begin(), abcd.end() - 1), kHuffmanCorrupt},
        {"checksum byte", with(abcd, 4, 0x05), kHuffmanChecksum},
        {"data byte", with(abcd, abcd.size() - 1, 0xD9), kHuffmanChecksum},
    };
}

TEST(HuffmanCorruption, EveryDamagedStreamFailsAndLeavesTheBufferAsItWas) {
    classHuffman codec;
    for (const DamagedStream& c : DamagedStreams()) {
        Bytes buffer = c.stream;
        // The error is value-initialised so that a decoder that sets no error cannot match the
        // expected text by chance.
        HuffmanError error{};
        EXPECT_FALSE(codec.DecodeByte(buffer, &error)) << c.why;
        // A failed decode must leave the buffer byte-identical to its input.
        EXPECT_EQ(buffer, c.stream) << c.why;
        EXPECT_EQ(error.text, c.expected.text) << c.why;
        EXPECT_EQ(error.source, c.expected.source) << c.why;
    }
}

TEST(HuffmanCorruption, AStreamCutAnywhereFailsEvenWithItsBytesStillInTheBuffer) {
    const Bytes stream = Encoded(B("aabbbc"));
    classHuffman codec;
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        Bytes buffer = stream;
        // Every cut is shorter than the whole stream, so each must fail even though the remaining
        // bytes are still in the buffer.
        EXPECT_FALSE(codec.DecodeByte(buffer, static_cast<std::int32_t>(cut))) << cut;
        EXPECT_EQ(buffer, stream) << cut;
    }
}

TEST(HuffmanCorruption, AnIncompleteCodeDecodesWhileTheDataStaysOnItsPaths) {
    // Only a has a code (0), so the tree has a missing child; the data bits stay on a's path, so
    // decoding still succeeds.
    Bytes buffer = Stream(0, 2, 1, {0x61, 1}, PackBits({0}), {0x00});
    ASSERT_TRUE(classHuffman().DecodeByte(buffer));
    EXPECT_EQ(buffer, B("aa"));
}

// ------------------------------------------------------------------ progress

TEST(HuffmanProgress, RaisesEachNewRoundedValueOfEveryPass) {
    classHuffman codec;
    std::vector<int> seen;
    // Percentages come through the callback as whole numbers, each one reported only once.
    codec.Progress = [&](std::int16_t percent) { seen.push_back(percent); };

    Bytes data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = i % 3 == 0 ? 'b' : 'a';
    // The 20,000 bytes pass through counting, checksum and coding; halfway through the coding, 12
    // + 88 / 2 gives the 56 expected below.
    ASSERT_TRUE(codec.EncodeByte(data));
    // counting 0..7 in steps of 1000 bytes, checksum 7..12 and coding 12..100 in steps of 10,000
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 10, 12, 56, 100}));

    // A stream of exactly 20,000 bytes: data byte 10,000 gives 44.5, which rounds to 44.
    Bytes stream(159872);
    // This input length is chosen so that its encoded stream is exactly 20,000 bytes, which the
    // next assertion confirms.
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = i % 3 == 0 ? 'b' : 'a';
    ASSERT_TRUE(codec.EncodeByte(stream));
    ASSERT_EQ(stream.size(), 20000u);
    seen.clear();
    ASSERT_TRUE(codec.DecodeByte(stream));
    EXPECT_EQ(seen, (std::vector<int>{44, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100}));

    seen.clear();
    Bytes stored(5000, 'x');
    ASSERT_TRUE(codec.EncodeByte(stored));
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 4, 6}));  // counting only, no final 100
}

// ------------------------------------------------------------------ streams

using test_support::ReaderOver;
using test_support::WriterInto;

// Pieces from the smallest the stream forms take to a size that holds everything at once.
constexpr std::size_t kPieces[] = {1, 81, 997, kStreamPiece};

// Every stream form must produce the same bytes as the buffer form, whatever the piece size.
TEST(HuffmanStreamForms, WriteAndReadExactlyTheStreamsOfTheBufferForms) {
    std::mt19937 rng(3);
    // The inputs include the empty and stored cases as well as compressed ones, across the five
    // generated kinds.
    std::vector<Bytes> inputs = {{}, B("z"), B("aab"), B("ab"), Bytes(5000, 'x')};
    for (const std::size_t size : {255, 4097, 300007}) {
        for (int kind = 0; kind < 5; ++kind) inputs.push_back(Generate(kind, size, rng));
    }
    classHuffman codec;
    for (const Bytes& input : inputs) {
        const Bytes expected = Encoded(input);
        for (const std::size_t piece : kPieces) {
            Bytes stream;
            // The reader and writer are called piece by piece, so encoding must not depend on how
            // the input is split.
            ASSERT_EQ(codec.EncodeStream(input.size(), ReaderOver(input), WriterInto(stream), piece), StreamResult::Ok);
            ASSERT_EQ(stream, expected) << input.size() << " bytes in pieces of " << piece;
            Bytes decoded;
            ASSERT_EQ(codec.DecodeStream(stream.size(), ReaderOver(stream), WriterInto(decoded), nullptr, piece),
                      StreamResult::Ok);
            ASSERT_EQ(decoded, input) << input.size() << " bytes in pieces of " << piece;
        }
        // The plain length taken from the stream's head must equal the original input size.
        EXPECT_EQ(He3PlainLength(expected, expected.size()), static_cast<std::int64_t>(input.size()));
    }
}

TEST(HuffmanStreamForms, LongCodesCrossPieceBoundaries) {
    // Fibonacci counts: codes up to 26 bits, many of them cut by the end of a piece.
    Bytes input;
    std::uint64_t a = 1, b = 1;
    for (int v = 0; v < 26; ++v) {
        for (std::uint64_t i = 0; i < a; ++i) input.push_back(static_cast<std::uint8_t>(v * 9));
        const std::uint64_t next = a + b;
        a = b;
        b = next;
    }
    // Shuffling scatters the long codes, so many of them straddle the end of a piece.
    std::shuffle(input.begin(), input.end(), std::mt19937(5));
    const Bytes stream = Encoded(input);
    for (const std::size_t piece : {81, 4096}) {
        Bytes decoded;
        ASSERT_EQ(classHuffman().DecodeStream(stream.size(), ReaderOver(stream), WriterInto(decoded), nullptr, piece),
                  StreamResult::Ok);
        EXPECT_TRUE(decoded == input) << piece;
    }
}

TEST(HuffmanStreamForms, RefuseEveryDamagedStreamWithTheBufferFormsReason) {
    for (const DamagedStream& c : DamagedStreams()) {
        // The length a damaged stream would decode to is not known from its start either,
        // except where only its data section is damaged.
        const bool headSound = He3PlainLength(c.stream, c.stream.size()).has_value();
        // The smallest piece and the largest piece are tried, and both must reach the same reason.
        for (const std::size_t piece : {std::size_t{1}, kStreamPiece}) {
            Bytes decoded;
            HuffmanError error{};
            EXPECT_EQ(classHuffman().DecodeStream(c.stream.size(), ReaderOver(c.stream), WriterInto(decoded), &error,
                                                  piece),
                      StreamResult::Corrupt)
                << c.why;
            EXPECT_EQ(error.text, c.expected.text) << c.why;
            // When the head itself is unsound, nothing may be written; otherwise part of the data
            // can already have been passed to the writer.
            if (!headSound) {
                EXPECT_TRUE(decoded.empty()) << c.why;
            }
        }
    }
}

TEST(HuffmanStreamForms, ReadWriteAndChangedInputFailuresAreTold) {
    std::mt19937 rng(9);
    const Bytes input = Generate(2, 10000, rng);
    const Bytes stream = Encoded(input);
    classHuffman codec;
    Bytes sink;
    // A reader that returns -1 signals a read error, and a writer that returns false signals a
    // refused write.
    const StreamReader broken = [](std::uint64_t, std::span<std::uint8_t>) -> std::int64_t { return -1; };
    const StreamWriter refusing = [](std::span<const std::uint8_t>) { return false; };
    EXPECT_EQ(codec.EncodeStream(input.size(), broken, WriterInto(sink)), StreamResult::ReadFailed);
    EXPECT_EQ(codec.EncodeStream(input.size(), ReaderOver(input), refusing), StreamResult::WriteFailed);
    EXPECT_EQ(codec.DecodeStream(stream.size(), broken, WriterInto(sink)), StreamResult::ReadFailed);
    EXPECT_EQ(codec.DecodeStream(stream.size(), ReaderOver(stream), refusing), StreamResult::WriteFailed);
    // The stream is longer than the reader has bytes.
    EXPECT_EQ(codec.DecodeStream(stream.size() + 100, ReaderOver(stream), WriterInto(sink)), StreamResult::ReadFailed);

    // A file that changes between the counting pass and the coding pass gives no stream.
    struct Change {
        // Each change is applied to the live input just before the coding pass begins.
        const char* what;
        std::function<void(Bytes&)> change;
    };
    // Text input holds no byte 0x01, so the last change brings in a value that has no entry in the
    // code table.
    const Change changes[] = {
        {"shorter", [](Bytes& b) { b.resize(b.size() - 1); }},
        {"other bytes", [](Bytes& b) { b[10] ^= 0x20; }},
        {"a byte value that had no code", [](Bytes& b) { b[10] = 0x01; }},
    };
    for (const Change& c : changes) {
        Bytes live = input;
        int passes = 0;
        const StreamReader read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
            // A read at offset 0 marks the start of a pass, and the second such read is the start
            // of the coding pass.
            if (offset == 0 && ++passes == 2) c.change(live);
            return ReaderOver(live)(offset, out);
        };
        sink.clear();
        EXPECT_EQ(codec.EncodeStream(input.size(), read, WriterInto(sink), 4096), StreamResult::Changed) << c.what;
    }
}

TEST(HuffmanStreamForms, ThePlainLengthComesFromTheStartOfTheStream) {
    const Bytes text = Encoded(B("the plain length comes from the start of the stream"));
    // The last three bytes are cut off, but the file length passed below is the full one.
    const Bytes withoutData(text.begin(), text.end() - 3);
    const Bytes aab = Encoded(B("aab"));  // 17 bytes, the last one the data section
    EXPECT_EQ(He3PlainLength(B("HE0\r"), 4), 0);
    // For a stored stream, the length is the file length minus the 4-byte header: 1000 - 4 = 996.
    EXPECT_EQ(He3PlainLength(B("HE0\rabc"), 1000), 996) << "a stored stream is as long as its file says";
    // For a compressed stream, the length is read from M, so the missing data bytes make no
    // difference.
    EXPECT_EQ(He3PlainLength(withoutData, text.size()), 51) << "the data section is not read";
    EXPECT_EQ(He3PlainLength(aab, 17), 3);
    // With the file length one short, there is no room for even the one data byte that M = 3
    // needs.
    EXPECT_EQ(He3PlainLength(aab, 16), std::nullopt) << "no data section for M bytes";
    EXPECT_EQ(He3PlainLength(B("HE1\r"), 4), std::nullopt);
    EXPECT_EQ(He3PlainLength(B("HE"), 2), std::nullopt);
}

// ------------------------------------------------------------------ text and files

TEST(HuffmanText, TravelsInTheAnsiCodePageAndStreamsStayBytes) {
    classHuffman codec;
    const std::string aab = codec.EncodeString("aab");
    const Bytes expected = Encoded(B("aab"));
    EXPECT_EQ(aab, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(codec.DecodeString(aab), "aab");

    // Non-ASCII text must come back unchanged through the string form.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 100 \xE2\x80\x94 caf\xC3\xA9 caf\xC3\xA9";  // Grüße € 100 — café café
    const std::string stream = codec.EncodeString(text);
    EXPECT_EQ(stream.substr(0, 3), "HE3");
    EXPECT_EQ(codec.DecodeString(stream), text);

    HuffmanError error{};
    // A string that is not a stream decodes to an empty string and reports kHuffmanNotHe3.
    EXPECT_EQ(codec.DecodeString("not a stream", &error), "");
    EXPECT_EQ(error.text, kHuffmanNotHe3.text);
}

class HuffmanFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's to create a unique directory, which TearDown removes.
        char pattern[] = "/tmp/velnor-huffman-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Drive T is mapped to the temporary directory, so the paths "T:\\..." below resolve
        // inside it.
        fs_.Drives().Set('T', {root_, platform::DriveType::Fixed, ""});
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void Put(const std::string& name, const Bytes& content) {
        std::ofstream(root_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                                   static_cast<std::streamsize>(content.size()));
    }
    Bytes Get(const std::string& name) {
        std::ifstream in(root_ + "/" + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The declaration order matters here: fs_ and files_ are initialised from machine_, so
    // machine_ must be declared before them.
    std::string root_;
    headless::HeadlessMachine<platform::posix::PosixFileSystem> machine_;
    platform::posix::PosixFileSystem& fs_ = machine_.files;
    basFile files_{machine_.platform};
    classHuffman codec_;
};

TEST_F(HuffmanFiles, EncodeThenDecodeReplacesTheDestinationsWhole) {
    std::mt19937 rng(11);
    const Bytes content = Generate(2, 50000, rng);
    Put("plain.txt", content);
    // The destination already holds longer content, so a partial overwrite would leave stale bytes
    // at its end.
    Put("packed.he3", B("an older and much longer content that must go entirely"));
    Put("back.txt", B("old"));

    ASSERT_TRUE(codec_.EncodeFile(files_, "T:\\plain.txt", "T:\\packed.he3"));
    EXPECT_EQ(Get("packed.he3"), Encoded(content));
    ASSERT_TRUE(codec_.DecodeFile(files_, "T:\\packed.he3", "T:\\back.txt"));
    EXPECT_EQ(Get("back.txt"), content);
    // No temporary or extra file may remain in the directory after both calls.
    EXPECT_EQ(Names(), (std::vector<std::string>{"back.txt", "packed.he3", "plain.txt"}));
}

TEST_F(HuffmanFiles, FailuresReportTheirTextsAndLeaveTheDestinationAlone) {
    Put("empty.bin", {});
    Put("junk.bin", B("HE3\r but nothing after"));
    Put("dest.bin", B("keep me"));
    struct Case {
        bool encode;
        const char* source;
        HuffmanError expected;
    };
    // A directory, an empty file, a missing file, a junk stream and an empty stream must each be
    // refused with their own error.
    const Case cases[] = {
        {true, "T:\\missing.bin", kHuffmanEncodeNoSource},
        {true, "T:\\", kHuffmanEncodeNoSource},
        {true, "T:\\empty.bin", kHuffmanEncodeEmptySource},
        {false, "T:\\missing.bin", kHuffmanDecodeNoSource},
        {false, "T:\\junk.bin", kHuffmanCorrupt},
        {false, "T:\\empty.bin", kHuffmanNotHe3},
    };
    for (const Case& c : cases) {
        HuffmanError error{};
        const bool ok = c.encode ? codec_.EncodeFile(files_, c.source, "T:\\dest.bin", &error)
                                 : codec_.DecodeFile(files_, c.source, "T:\\dest.bin", &error);
        EXPECT_FALSE(ok) << c.source;
        EXPECT_EQ(error.source, c.expected.source) << c.source;
        EXPECT_EQ(error.text, c.expected.text) << c.source;
        // On every failure, the existing destination file must keep its content.
        EXPECT_EQ(Get("dest.bin"), B("keep me")) << c.source;
    }
    HuffmanError error{};
    Put("plain.bin", B("abc"));
    // A destination in a folder that does not exist gives kHuffmanEncodeWriteFailed and leaves no
    // stray file in the root.
    EXPECT_FALSE(codec_.EncodeFile(files_, "T:\\plain.bin", "T:\\no such folder\\dest.bin", &error));
    EXPECT_EQ(error.text, kHuffmanEncodeWriteFailed.text);
    EXPECT_EQ(Names(), (std::vector<std::string>{"dest.bin", "empty.bin", "junk.bin", "plain.bin"}));
}

// These texts and source names are part of the program's behaviour, so they are compared exactly.
TEST(HuffmanErrors, TheProgramsOwnTexts) {
    EXPECT_EQ(kHuffmanNotHe3.source, "HuffmanDecode()");
    EXPECT_EQ(kHuffmanNotHe3.text,
              "The data either was not compressed with HE3 or is corrupt (identification string not found)");
    EXPECT_EQ(kHuffmanChecksum.source, "clsHuffman.Decode()");
    EXPECT_EQ(kHuffmanChecksum.text, "The data might be corrupted (checksum did not match expected value)");
    EXPECT_EQ(kHuffmanEncodeNoSource.source, "clsHuffman.EncodeFile()");
    EXPECT_EQ(kHuffmanDecodeNoSource.source, "clsHuffman.DecodeFile()");
    EXPECT_EQ(kHuffmanEncodeNoSource.text, "Source file does not exist");
    EXPECT_EQ(kHuffmanDecodeNoSource.text, "Source file does not exist");
}

}  // namespace
}  // namespace velnor
