// Arbitrary bytes as a file through the PE probe, the image data end and overlay, the checksums
// and the infector pass. Inputs whose first byte is odd are first dressed as a 32-bit PE image
// (headers from a template, section fields and entry point from the input, the rest as body),
// so that random inputs also reach the section table, entry-point and last-section code.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/checksum.h"
#include "engine/file_check_context.h"
#include "engine/infector.h"
#include "engine/pe_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

using velnor::Bytes;
using velnor::test_support::FieldReader;
using velnor::test_support::PutField;

// Raw sizes that the detectors treat specially.
std::uint32_t RawSize(std::uint32_t selector, std::uint32_t bodySize) {
    switch (selector % 8) {
    case 0: return 0xFFFFFFFF;
    case 1: return 36'000;
    case 2: return 35'999;
    case 3: return 36'865;
    case 4: return 70'000;
    default: return selector % (bodySize + 2);
    }
}

Bytes DressAsImage(const std::uint8_t* data, std::size_t size) {
    FieldReader in(data + 1, size - 1);
    const int sections = 1 + static_cast<int>(in.Next(1) % 4);
    const std::uint32_t lfanew = 0x80;
    const std::uint32_t headers = lfanew + 248 + 40 * static_cast<std::uint32_t>(sections);
    std::uint32_t fields[4][5];
    for (auto& f : fields) {
        for (std::uint32_t& v : f) v = in.Next(2);
    }
    const std::uint32_t entrySelector = in.Next(2);
    Bytes body = in.Rest();
    const auto bodySize = static_cast<std::uint32_t>(body.size());

    Bytes image(headers, 0);
    image[0] = 'M', image[1] = 'Z';
    PutField(image, 60, lfanew, 4);
    image[lfanew] = 'P', image[lfanew + 1] = 'E';
    PutField(image, lfanew + 4, 0x014C, 2);
    PutField(image, lfanew + 6, static_cast<std::uint32_t>(sections), 2);
    PutField(image, lfanew + 20, 224, 2);
    PutField(image, lfanew + 22, 0x0103, 2);
    PutField(image, lfanew + 24, 0x010B, 2);
    for (int i = 0; i < sections; ++i) {
        const std::uint32_t* f = fields[i];
        const std::size_t at = headers - 40 * static_cast<std::size_t>(sections - i);
        image[at] = '.', image[at + 1] = static_cast<std::uint8_t>('a' + (f[0] & 0x0F));
        PutField(image, at + 8, f[1] % 2 ? f[1] : RawSize(f[1] >> 1, bodySize), 4);  // VirtualSize
        PutField(image, at + 12, 0x1000u * static_cast<std::uint32_t>(i + 1), 4);  // VirtualAddress
        PutField(image, at + 16, RawSize(f[2], bodySize), 4);                       // SizeOfRawData
        PutField(image, at + 20, f[3] % 4 == 0 ? f[3] << 16 : headers + f[3] % (bodySize + 1), 4);  // PointerToRawData
        const std::uint32_t flags[] = {0, 0x20, 0x20000000, 0x20000020};
        PutField(image, at + 36, flags[f[4] % 4], 4);
    }
    // Entry point: usually inside one of the sections, at a small offset.
    const std::uint32_t entry = 0x1000u * (1 + entrySelector % static_cast<std::uint32_t>(sections)) + (entrySelector >> 8) % 64;
    PutField(image, lfanew + 24 + 16, entrySelector % 16 == 15 ? entrySelector << 12 : entry, 4);
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velnor::test_support::InputFile input;
    Bytes dressed;
    if (size > 0 && (data[0] & 1) != 0) {
        dressed = DressAsImage(data, size);
        data = dressed.data();
        size = dressed.size();
    }
    const std::string path = input.Write(data, size);

    std::string fileChecksum;
    {
        velnor::FileCheckContext context;
        velnor::FileCheckScope scope(input.files, context, path);
        if (!scope.IsOpen()) std::abort();
        velnor::FileBytes& file = scope.Bytes();
        velnor::PeHeaderOffset(file, context);
        velnor::PeImageKind(file);
        // The check runs the pass only from offset 65 on; the pass itself must survive any offset.
        velnor::RunInfectorPass(file, context);
        if (context.ImageDataEnd < 0) std::abort();
        fileChecksum = velnor::FileChecksum(file);
        velnor::FallbackChecksum(file);
        context.checksum = velnor::FileChecksumOrFallback(file);
        if (fileChecksum.size() > 60 || context.checksum.size() > 60) std::abort();
        velnor::BucketOf(context.checksum);
    }
    if (velnor::TextChecksum(input.files, path) != fileChecksum) std::abort();
    velnor::ReadImageDataEnd(input.files, path);
    velnor::OverlaySize(input.files, path, "F:\\DurereDI.exe");

    // The mask matcher on arbitrary texts and masks.
    const std::string entryText = velnor::EntryPointText(std::span(data, std::min<std::size_t>(size, 40)));
    velnor::MatchEntryPoint(entryText);
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    velnor::FindMask(raw.substr(0, size / 2), raw.substr(size / 2));
    return 0;
}
