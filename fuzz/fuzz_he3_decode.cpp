// Arbitrary bytes as an HE3 stream: the decoder must never read outside them, must leave the
// buffer alone when it refuses, and must agree byte for byte with the plain reading.
#include <cstdint>
#include <cstdlib>

#include "fuzz/he3_reference.h"
#include "jail/huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velnor::Bytes;
    // Exactly the input, so that a read past the stream lands outside the allocation.
    Bytes buffer(data, data + size);
    velnor::classHuffman codec;
    // Half the inputs run with a listener: the progress bookkeeping splits the decoding loop.
    int last = 0;
    if (size > 0 && (data[size - 1] & 1)) {
        codec.Progress = [&last](std::int16_t percent) {
            if (percent <= last || percent > 100) std::abort();  // only ever rising
            last = percent;
        };
    }
    const bool ok = codec.DecodeByte(buffer, static_cast<std::int32_t>(size));
    const auto expected = velnor::test_support::ReferenceDecode(data, size);
    if (ok != expected.has_value()) std::abort();
    if (ok && buffer != *expected) std::abort();
    if (!ok && buffer != Bytes(data, data + size)) std::abort();
    return 0;
}
