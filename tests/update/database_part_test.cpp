// The check a downloaded database part passes before it may be installed: what the database
// builder writes for a bucket goes in; anything that only has the right length, or holds entries
// the loader would file where no lookup finds them, stays out.
#include "update/database_part.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "engine/database_writer.h"

namespace velnor {
namespace {

// A database file around an unscrambled payload, its length field telling the truth unless
// `lengthSaysMore`.
std::string PartFile(std::string_view payload, int lengthSaysMore = 0) {
    // One extra char leaves room for the NUL that snprintf writes; only the first
    // kDatabaseHeaderSize chars go into the file.
    char header[kDatabaseHeaderSize + 1];
    // Prints "QZ", the stated length as six zero-padded digits, and two percent signs. A 50-byte
    // payload with lengthSaysMore = 1 states 000051.
    std::snprintf(header, sizeof header, "QZ%06u%%%%", static_cast<unsigned>(payload.size() + lengthSaysMore));
    std::string file(header, kDatabaseHeaderSize);
    // Each payload byte is XORed with kDatabaseKey, so the file holds the payload in the form the
    // builder stores.
    for (const char c : payload) file += static_cast<char>(static_cast<std::uint8_t>(c) ^ kDatabaseKey);
    return file;
}

// A header line and `count` entries of bucket 10, each "A" + `digits` - 1 more digits, "=" and a
// name of `nameBytes` bytes.
std::string Entries(int count, std::size_t digits = 4, std::size_t nameBytes = 12) {
    // The first line is a header line; every entry after it begins after a CR LF, which is the
    // rule the check enforces.
    std::string payload = "signatures Ax";
    for (int i = 0; i < count; ++i) {
        // "A" plus six digits from 100000 up, which resize then cuts to `digits` or pads with '7'.
        // With 4 digits every entry is "A100"; with 60 the seven characters gain 53 sevens.
        std::string checksum = "A" + std::to_string(100000 + i);
        checksum.resize(digits, '7');
        payload += "\r\n" + checksum + "=" + std::string(nameBytes, 'n');
    }
    return payload;
}

std::string RandomBytes(std::size_t size) {
    // A fixed seed gives the same bytes on every run, so the expected fault does not change
    // between runs.
    std::mt19937 random(37);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Each case's content goes to DatabasePartFault with the bucket it is meant for. An empty answer
// lets the part in; otherwise the answer must contain the case's fault text.
TEST(DatabasePartFault, WhatTheBuilderWritesGoesInAndNothingElse) {
    std::array<Bytes, kBucketCount> built;
    std::string error;
    // A0D4 and AB fall in bucket 10 and 3C in bucket 3, so bucket 7 is written without entries and
    // must still pass.
    ASSERT_TRUE(BuildDatabaseFiles(std::vector<SignatureListEntry>{{"A0D4", "Win32/Sality.A"}, {"AB", "Caf\u00E9"}, {"3C", "Other"}},
                                   built, error))
        << error;
    // Copies the builder's bytes for buckets 10 and 7 into strings, the form DatabasePartFault
    // takes.
    const std::string builtA(built[10].begin(), built[10].end());
    const std::string builtEmpty(built[7].begin(), built[7].end());

    struct Case {
        const char* what;
        std::string content;
        int bucket;
        const char* fault;  // "" when the part goes in, else a piece of the reason
    };
    // The "more than 400 entries" reason puts the bucket capacity at 400, and the size bound is
    // 262144 bytes. 400 entries of 60-digit checksums and 500-byte names are 400 × (2 + 60 + 1 +
    // 500) = 225200 bytes and fit; with 700-byte names, 400 × (2 + 4 + 1 + 700) = 282800 bytes do
    // not.
    const Case cases[] = {
        {"a part the builder wrote", builtA, 10, ""},
        {"a bucket without entries", builtEmpty, 7, ""},
        {"a payload ending in CR LF (a last, empty entry)", PartFile(Entries(2) + "\r\n"), 10, ""},
        {"the longest checksum", PartFile(Entries(1, 60)), 10, ""},
        {"a name in the upper half of the code page", PartFile("h\r\nA1=Caf\xE9 \xA0"), 10, ""},
        {"a full bucket", PartFile(Entries(kBucketCapacity)), 10, ""},
        {"a full bucket of the longest checksums and 500-byte names fits the bound",
         PartFile(Entries(kBucketCapacity, 60, 500)), 10, ""},

        {"another bucket's part", builtA, 11, "entry 1 (A0D4) belongs to Ax.vdf"},
        {"an entry of another bucket among its own", PartFile("h\r\nA1=x\r\n3C=y\r\nA2=z"), 10, "entry 2 (3C) belongs to 3x.vdf"},
        {"one entry more than a bucket holds", PartFile(Entries(kBucketCapacity + 1)), 10, "more than 400 entries"},
        {"random bytes behind a valid header", PartFile(RandomBytes(20000)), 10, "entry 1 does not follow a CR LF"},
        {"999,999 random bytes behind a valid header", PartFile(RandomBytes(999999)), 10, "larger than 262144 bytes"},
        {"a full bucket of 700-byte names", PartFile(Entries(kBucketCapacity, 4, 700)), 10, "larger than 262144 bytes"},
        {"lines ending in CR alone", PartFile("h\rA1=x\rA2=y"), 10, "entry 1 does not follow a CR LF"},
        {"an empty line between entries", PartFile("h\r\nA1=x\r\n\r\nA2=y"), 10, "entry 2 has no \"=\""},
        {"a line without \"=\"", PartFile("h\r\nA1 Win32/x"), 10, "entry 1 has no \"=\""},
        {"a lower-case checksum", PartFile("h\r\na1=x"), 0, "entry 1 has no checksum"},
        {"an empty checksum", PartFile("h\r\n=x"), 0, "entry 1 has no checksum"},
        {"a checksum of 61 digits", PartFile(Entries(1, 61)), 10, "entry 1 has no checksum"},
        {"a checksum with a blank", PartFile("h\r\nA1 =x"), 10, "entry 1 has no checksum"},
        {"a name holding \"=\"", PartFile("h\r\nA1=x=y"), 10, "entry 1 has a name with"},
        {"a name holding an escape sequence", PartFile("h\r\nA1=\x1b[2J"), 10, "entry 1 has a name with"},
        {"a length field one more than the file", PartFile(Entries(2), 1), 10, "not a complete database file"},
        {"a file cut by a byte", PartFile(Entries(2)).substr(0, PartFile(Entries(2)).size() - 1), 10,
         "not a complete database file"},
        {"an error page", "<html><body>404 Not Found</body></html>", 0, "not a complete database file"},
        {"nothing", "", 0, "not a complete database file"},
    };
    for (const Case& c : cases) {
        // A part named by one bucket but holding another's entries, such as builtA given as bucket
        // 11, must be refused even though its file is complete.
        const std::string fault = DatabasePartFault(c.content, c.bucket);
        // An empty fault text in the case marks content that must pass.
        if (*c.fault == '\0') {
            EXPECT_EQ(fault, "") << c.what;
        } else {
            // Only a piece of the reason is matched, so the reason may carry details such as the
            // entry's checksum; the full reason is printed on failure.
            EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
        }
    }
}

}  // namespace
}  // namespace velnor
