// The HE3 codec of quarantine record bodies: a static Huffman code over one buffer, written as a
// compressed stream ("HE3") or, when coding would not pay, as the data itself ("HE0"). Records
// already in quarantine folders were written by earlier releases, so the stream layout, the tree
// shape (including how ties between equal weights fall) and the bit order must never change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace velnor {

class basFile;

// What a failed codec call reports: where it failed and why, in the program's own words.
struct HuffmanError {
    std::string_view source;
    std::string_view text;
};

inline constexpr HuffmanError kHuffmanNotHe3{
    "HuffmanDecode()", "The data either was not compressed with HE3 or is corrupt (identification string not found)"};
inline constexpr HuffmanError kHuffmanChecksum{
    "clsHuffman.Decode()", "The data might be corrupted (checksum did not match expected value)"};
// A stream whose header, code table or data section cannot be what an encoder wrote.
inline constexpr HuffmanError kHuffmanCorrupt{
    "clsHuffman.Decode()", "The data is corrupt (the code table or the data section is damaged)"};
inline constexpr HuffmanError kHuffmanEncodeNoSource{"clsHuffman.EncodeFile()", "Source file does not exist"};
inline constexpr HuffmanError kHuffmanEncodeEmptySource{"clsHuffman.EncodeFile()", "Source file is empty"};
inline constexpr HuffmanError kHuffmanEncodeReadFailed{"clsHuffman.EncodeFile()", "Source file could not be read"};
inline constexpr HuffmanError kHuffmanEncodeWriteFailed{"clsHuffman.EncodeFile()",
                                                        "Destination file could not be written"};
inline constexpr HuffmanError kHuffmanDecodeNoSource{"clsHuffman.DecodeFile()", "Source file does not exist"};
inline constexpr HuffmanError kHuffmanDecodeReadFailed{"clsHuffman.DecodeFile()", "Source file could not be read"};
inline constexpr HuffmanError kHuffmanDecodeWriteFailed{"clsHuffman.DecodeFile()",
                                                        "Destination file could not be written"};

// Keeps nothing between calls except the listener, so one object may serve every caller.
class classHuffman {
public:
    // Percent done (0 to 100) during EncodeByte and DecodeByte, raised only when the rounded
    // value moves away from the last one raised (a call starts from 0).
    std::function<void(std::int16_t Procent)> Progress;

    // Replaces the first ByteLen bytes of the buffer by their stream; the buffer then holds
    // exactly the stream. False (buffer untouched) only when ByteLen is outside 0..size.
    bool EncodeByte(Bytes& ByteArray, std::int32_t ByteLen);
    bool EncodeByte(Bytes& ByteArray) { return EncodeByte(ByteArray, static_cast<std::int32_t>(ByteArray.size())); }

    // Decodes the stream in the first ByteLen bytes. On true the buffer holds exactly the data;
    // on false it is left as it was and `error` (when given) says why.
    [[nodiscard]] bool DecodeByte(Bytes& ByteArray, std::int32_t ByteLen, HuffmanError* error = nullptr);
    [[nodiscard]] bool DecodeByte(Bytes& ByteArray, HuffmanError* error = nullptr) {
        return DecodeByte(ByteArray, static_cast<std::int32_t>(ByteArray.size()), error);
    }

    // Whole-file forms. The destination is replaced in one step and only once the result is
    // complete, so a failure leaves an existing destination as it was.
    [[nodiscard]] bool EncodeFile(basFile& files, std::string_view SourceFile, std::string_view DestFile,
                                  HuffmanError* error = nullptr);
    [[nodiscard]] bool DecodeFile(basFile& files, std::string_view SourceFile, std::string_view DestFile,
                                  HuffmanError* error = nullptr);

    // Text forms: the plain side is program text (UTF-8) that travels in the ANSI code page;
    // the stream side is a byte string, one character per byte. DecodeString answers an empty
    // text when the stream does not decode.
    std::string EncodeString(std::string_view text);
    std::string DecodeString(std::string_view stream, HuffmanError* error = nullptr);
};

}  // namespace velnor
