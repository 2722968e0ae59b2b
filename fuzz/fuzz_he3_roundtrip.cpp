// Whatever goes in comes back out: encode, check the stream against the plain reading, decode.
#include <cstdint>
#include <cstdlib>

#include "fuzz/he3_reference.h"
#include "jail/huffman.h"
#include "tests/support/byte_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velnor::Bytes;
    const Bytes input(data, data + size);
    velnor::classHuffman codec;
    Bytes buffer = input;
    if (!codec.EncodeByte(buffer)) std::abort();
    // Stored exactly when there is nothing to code: no input or a single byte value.
    bool single = true;
    for (std::size_t i = 1; i < size; ++i) single = single && data[i] == data[0];
    if ((buffer[2] == 0x30) != single) std::abort();
    const auto plain = velnor::test_support::ReferenceDecode(buffer.data(), buffer.size());
    if (!plain || *plain != input) std::abort();
    // The stream form writes the same stream, whatever the piece size.
    Bytes streamed;
    const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 300;
    if (codec.EncodeStream(size, velnor::test_support::ReaderOver(input),
                           velnor::test_support::WriterInto(streamed), piece) != velnor::StreamResult::Ok || streamed != buffer) std::abort();
    if (!codec.DecodeByte(buffer) || buffer != input) std::abort();
    return 0;
}
