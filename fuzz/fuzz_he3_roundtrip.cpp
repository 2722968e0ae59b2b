// Whatever goes in comes back out: encode, check the stream against the plain reading, decode.
#include <cstdint>
#include <cstdlib>

#include "fuzz/he3_reference.h"
#include "jail/huffman.h"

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
    if (!codec.DecodeByte(buffer) || buffer != input) std::abort();
    return 0;
}
