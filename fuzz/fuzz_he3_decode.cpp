// Arbitrary bytes as an HE3 stream: the decoder must never read outside them, must leave the
// buffer alone when it refuses, and must agree byte for byte with the plain reading. The stream
// form, reading small pieces, must agree with the buffer form, and the length a stream's start
// promises must be what it decodes to.
#include <cstdint>
#include <cstdlib>

#include "fuzz/he3_reference.h"
#include "jail/huffman.h"
#include "tests/support/byte_streams.h"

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

    const Bytes stream(data, data + size);
    Bytes pieces;
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 200;
    const auto streamed = velnor::classHuffman().DecodeStream(size, velnor::test_support::ReaderOver(stream),
                                                               velnor::test_support::WriterInto(pieces), nullptr, piece);
    if ((streamed == velnor::StreamResult::Ok) != ok) std::abort();
    if (ok && pieces != buffer) std::abort();
    const auto length = velnor::He3PlainLength(stream, size);
    if (ok && (!length || *length != static_cast<std::int64_t>(buffer.size()))) std::abort();
    return 0;
}
