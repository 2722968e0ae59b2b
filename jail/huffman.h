// The HE3 codec of quarantine record bodies: a static Huffman code over one buffer, written as a
// compressed stream ("HE3") or, when coding would not pay, as the data itself ("HE0"). Records
// already in quarantine folders were written by earlier releases, so the stream layout, the tree
// shape (including how ties between equal weights fall) and the bit order must never change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

// The stream forms read their input and write their result piece by piece, so that data of any
// length is coded in memory bounded by the piece size.
// Reads out.size() bytes at `offset` into `out`; answers the number read (fewer only where the
// input ends), -1 on failure.
using StreamReader = std::function<std::int64_t(std::uint64_t offset, std::span<std::uint8_t> out)>;
// Takes the next piece of the result; false when it could not be kept.
using StreamWriter = std::function<bool(std::span<const std::uint8_t> piece)>;

enum class StreamResult {
    Ok,
    ReadFailed,   // the input could not be read
    WriteFailed,  // the writer refused a piece
    Corrupt,      // the stream does not decode (see the error)
    Changed,      // the input did not read the same in both passes of the encoder
};

// The size of the pieces read and written (a little more is held for the codes that straddle two
// pieces); the working memory of a stream call is a small multiple of it.
inline constexpr std::size_t kStreamPiece = 256 * 1024;
// The most a stream can hold before its data section: identification, checksum, length, count,
// 256 table pairs and 256 codes of 255 bits.
inline constexpr std::size_t kHe3MaxHeadSize = 11 + 2 * 256 + (256 * 255 + 7) / 8;

// The length a stream of `streamSize` bytes decodes to, judged from its first
// min(streamSize, kHe3MaxHeadSize) bytes: the stored length of an HE0 stream, M of an HE3 stream
// whose table, code section and size are sound; nullopt where DecodeByte would refuse before
// producing a byte. Whether the data section itself decodes is known only by decoding it.
std::optional<std::int64_t> He3PlainLength(std::span<const std::uint8_t> head, std::uint64_t streamSize);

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

    // Encodes `length` bytes (at most INT32_MAX) read through `read` into the stream DecodeByte
    // reads, byte for byte what EncodeByte writes for them: one pass counts, a second one codes.
    // Changed when the second pass reads other bytes than the first (a shorter input, other
    // counts or checksum); ReadFailed, WriteFailed as their names say. Only Ok leaves a stream.
    // Progress is not raised.
    StreamResult EncodeStream(std::uint64_t length, const StreamReader& read, const StreamWriter& write,
                              std::size_t piece = kStreamPiece);
    // Decodes a stream of `size` bytes read through `read`, giving the data to `write` piece by
    // piece. Corrupt (and `error`, when given, says why) wherever DecodeByte refuses the same
    // stream; the pieces written before then are no result. Progress is not raised.
    StreamResult DecodeStream(std::uint64_t size, const StreamReader& read, const StreamWriter& write,
                              HuffmanError* error = nullptr, std::size_t piece = kStreamPiece);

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
