// SHA-256 against the standard's own examples, and the same digest however the bytes are cut.
#include "text/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace velnor {
namespace {

// Writes two lower-case hex digits per byte, so a 32-byte digest becomes the 64 characters of the
// expected strings.
std::string Hex(const Sha256Digest& digest) {
    std::string text;
    for (const std::uint8_t b : digest) {
        char pair[3];
        // snprintf also writes a terminating NUL, which is why pair holds three chars.
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// Views the text's chars as bytes without copying, so the span is valid only while the viewed text
// lives.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Feeds one Sha256 in pieces of `piece` bytes, with a shorter last piece when the size is not a
// multiple. An empty text never calls Add and goes straight to Finish.
std::string DigestInPieces(std::string_view text, std::size_t piece) {
    Sha256 digest;
    for (std::size_t at = 0; at < text.size(); at += piece) digest.Add(Bytes(text.substr(at, piece)));
    return Hex(digest.Finish());
}

TEST(Sha256, TheStandardsExamplesInPiecesOfAnySize) {
    const std::string million(1'000'000, 'a');
    const struct {
        std::string_view text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Pieces of 63, 64 and 65 bytes end just before, at and just after the 64-byte SHA-256
        // block, so carries across block edges are exercised.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{100'000}}) {
            // A million one-byte Adds is skipped; the other piece sizes still cover the long text.
            if (piece == 1 && c.text.size() > 1000) continue;
            EXPECT_EQ(DigestInPieces(c.text, piece), c.digest) << c.text.substr(0, 20) << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace velnor
