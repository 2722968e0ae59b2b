#include "engine/checksum.h"

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace velnor {
namespace {

using test_support::EngineTest;

class ChecksumTest : public EngineTest {
protected:
    std::string ChecksumOf(const Bytes& bytes, std::string (*checksum)(FileBytes&) = FileChecksum) {
        FileCheckContext context;
        FileCheckScope scope(files, context, Write("f.bin", bytes));
        EXPECT_TRUE(scope.IsOpen());
        return checksum(scope.Bytes());
    }
};

// The 30 sampled bytes 10, 11, ... 2D at every tenth offset of a 300-byte window give this text.
constexpr const char* kPatternChecksum = "D2C2B2A292827262524232221202F1E1D1C1B1A191817161514131211101";

Bytes FileWithPattern(std::size_t size, std::size_t windowStart) {
    Bytes bytes(size, 0xEE);  // non-zero everywhere else, so a wrong window shows
    for (std::size_t k = 0; k < 300; k += 10) {
        if (windowStart + k < size) bytes[windowStart + k] = static_cast<std::uint8_t>(0x10 + k / 10);
    }
    return bytes;
}

TEST_F(ChecksumTest, SamplesTheWindowThatTheFileLengthSelects) {
    struct Case {
        std::size_t size, windowStart;
    };
    // 300 bytes and up to 4,300 bytes: the first 300; from 4,301 bytes on: 300 from offset 3,999.
    for (const Case c : {Case{300, 0}, Case{301, 0}, Case{4'300, 0}, Case{4'301, 3'999}, Case{250'000, 3'999}}) {
        EXPECT_EQ(ChecksumOf(FileWithPattern(c.size, c.windowStart)), kPatternChecksum) << c.size;
    }
}

TEST_F(ChecksumTest, ShortFilesSampleWhatTheyHave) {
    Bytes example(25, 0x77);
    example[0] = 0x4D, example[10] = 0x00, example[20] = 0x0A;
    EXPECT_EQ(ChecksumOf(example), "A0D4");
    EXPECT_EQ(BucketOf("A0D4"), 10);

    // 95 bytes: offsets 0 to 90, ten samples 1 .. A.
    Bytes ten(95, 0);
    for (int k = 0; k <= 90; k += 10) ten[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k / 10 + 1);
    EXPECT_EQ(ChecksumOf(ten), "A987654321");

    EXPECT_EQ(ChecksumOf({}), "");
    EXPECT_EQ(ChecksumOf({}, FallbackChecksum), "");
    EXPECT_TRUE(IsZeroChecksum(ChecksumOf({})));
}

TEST_F(ChecksumTest, FallbackRoundsAfterEveryAdditionAndReadsOnly400Bytes) {
    // The example: 250 bytes, only byte 1 non-zero (02): 25 zero samples, fallback "50".
    Bytes example(250, 0);
    example[1] = 0x02;
    EXPECT_EQ(ChecksumOf(example), std::string(25, '0'));
    EXPECT_EQ(ChecksumOf(example, FileChecksumOrFallback), "50");

    // 2^2.2 twice: 5, then 9.59 -> 10 ("A"); rounding once at the end would give 9.
    // Second half: 80 (43,237.6 -> 43,238) and FF (+196,964.7 -> 240,203 = 3AA4B). Byte 400 is
    // beyond the window.
    Bytes bytes(450, 0);
    bytes[1] = 2, bytes[2] = 2, bytes[201] = 0x80, bytes[399] = 0xFF, bytes[400] = 0xFF;
    EXPECT_EQ(ChecksumOf(bytes, FileChecksumOrFallback), "A3AA4B");
    // A file whose samples are not all zero keeps its FileChecksum.
    bytes[0] = 1;
    EXPECT_EQ(ChecksumOf(bytes, FileChecksumOrFallback), std::string(29, '0') + "1");
}

TEST_F(ChecksumTest, ReadsAFewHundredBytesWhateverTheFileSize) {
    const Bytes big = FileWithPattern(3'000'000, 3'999);
    FileCheckContext context;
    FileCheckScope scope(files, context, Write("big.bin", big));
    fs.ResetCounts();
    EXPECT_EQ(FileChecksum(scope.Bytes()), kPatternChecksum);
    // 0xEE everywhere in the first 400 bytes: 200 x round(238^2.2) = 33,845,400 in each half.
    EXPECT_EQ(FallbackChecksum(scope.Bytes()), "20470982047098");
    EXPECT_LE(fs.bytesRead, 300u + FileBytes::kHeadSize);
    EXPECT_LE(fs.reads, 2u);
}

TEST_F(ChecksumTest, TextChecksumEqualsFileChecksum) {
    for (std::size_t size : {25u, 300u, 4'301u, 9'000u}) {
        const Bytes bytes = FileWithPattern(size, size > 4'300 ? 3'999 : 0);
        EXPECT_EQ(TextChecksum(files, Write("t.bin", bytes)), ChecksumOf(bytes)) << size;
    }
    EXPECT_EQ(TextChecksum(files, PathOf("missing.bin")), "");
    EXPECT_EQ(fs.openHandles, 0);
}

TEST(ChecksumText, ZeroTestAndBucket) {
    for (const char* zero : {"", "0", "0000000000"}) EXPECT_TRUE(IsZeroChecksum(zero)) << zero;
    for (const char* other : {"00A0", "1", "0 "}) EXPECT_FALSE(IsZeroChecksum(other)) << other;

    struct Case {
        const char* checksum;
        int bucket;
    };
    for (const Case c : {Case{"1", 1}, Case{"9F", 9}, Case{"A0D4", 10}, Case{"F", 15}, Case{"0F", 0}, Case{"a0d4", 0},
                         Case{"G1", 0}, Case{"", 0}}) {
        EXPECT_EQ(BucketOf(c.checksum), c.bucket) << c.checksum;
    }
}

}  // namespace
}  // namespace velnor
