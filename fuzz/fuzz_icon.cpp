// Arbitrary bytes through the icon resource parser and the icon drawing. The first byte picks
// how the rest is used: as the whole file; as the raw data of a program's resource section (so
// random bytes reach the directory walk); as a resource tree built from the input, whose
// counts, ids, offsets, group entries and image header fields come from the input (so the walk
// reaches the group and the image); or as one icon image drawn directly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/file_check_context.h"
#include "engine/icon_fingerprint.h"
#include "engine/pe_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

using velnor::Bytes;
using velnor::test_support::FieldReader;
using velnor::test_support::PutField;

constexpr std::uint32_t kSectionAddress = 0x1000;
constexpr std::uint32_t kSectionRaw = 0x200;

// A 32-bit program with one section at kSectionAddress holding `rsrc`, the resource table at
// `resourceAddress`.
Bytes WrapInImage(const Bytes& rsrc, std::uint32_t resourceAddress, std::uint32_t rawSizeField) {
    const std::size_t lfanew = 0x80;
    Bytes image(kSectionRaw, 0);
    image[0] = 'M', image[1] = 'Z';
    PutField(image, 60, lfanew, 4);
    image[lfanew] = 'P', image[lfanew + 1] = 'E';
    PutField(image, lfanew + 4, 0x014C, 2);
    PutField(image, lfanew + 6, 1, 2);
    PutField(image, lfanew + 20, 224, 2);
    PutField(image, lfanew + 22, 0x0103, 2);
    PutField(image, lfanew + 24, 0x010B, 2);
    PutField(image, lfanew + 24 + 96 + 16, resourceAddress, 4);
    PutField(image, lfanew + 24 + 96 + 20, static_cast<std::uint32_t>(rsrc.size()), 4);
    const std::size_t section = lfanew + 248;
    image[section] = '.', image[section + 1] = 'r';
    PutField(image, section + 8, static_cast<std::uint32_t>(rsrc.size()), 4);
    PutField(image, section + 12, kSectionAddress, 4);
    PutField(image, section + 16, rawSizeField, 4);
    PutField(image, section + 20, kSectionRaw, 4);
    image.insert(image.end(), rsrc.begin(), rsrc.end());
    return image;
}

// Root with two types, a name and a language directory under each, the group and the image.
Bytes ResourceTreeFrom(FieldReader& in) {
    constexpr std::uint32_t kSub = 0x80000000u;
    Bytes r(0x200, 0);
    const auto directory = [&](std::size_t at, std::uint32_t ids, std::uint32_t name, std::uint32_t target) {
        PutField(r, at + 12, in.Usually(0, 2), 2);  // named entries
        PutField(r, at + 14, ids, 2);
        PutField(r, at + 16, name, 4);
        PutField(r, at + 20, target, 4);
    };
    PutField(r, 14, in.Usually(2, 2), 2);
    PutField(r, 16, in.Usually(14, 4), 4);
    PutField(r, 20, in.Usually(kSub | 0x20, 4), 4);
    PutField(r, 24, in.Usually(3, 4), 4);
    PutField(r, 28, in.Usually(kSub | 0x40, 4), 4);
    directory(0x20, in.Usually(1, 2), in.Usually(1, 4), in.Usually(kSub | 0x60, 4));
    directory(0x40, in.Usually(1, 2), in.Usually(1, 4), in.Usually(kSub | 0x80, 4));
    directory(0x60, 1, 0x409, in.Usually(0xA0, 4));
    directory(0x80, 1, 0x409, in.Usually(0xB0, 4));

    // The group: up to four entries.
    const std::uint32_t entries = in.Next(1) % 5;
    const std::uint32_t groupSize = in.Usually(6 + 14 * entries, 4);
    PutField(r, 0xA0, in.Usually(kSectionAddress + 0x100, 4), 4);
    PutField(r, 0xA4, groupSize, 4);
    PutField(r, 0x100, in.Usually(0, 2), 2);
    PutField(r, 0x102, in.Usually(1, 2), 2);
    PutField(r, 0x104, in.Usually(entries, 2), 2);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = 0x106 + 14 * i;
        r[at] = static_cast<std::uint8_t>(in.Usually(16, 1));
        r[at + 1] = static_cast<std::uint8_t>(in.Usually(16, 1));
        PutField(r, at + 12, in.Usually(1, 2), 2);
    }

    // The image: a DIB header from the input, then the rest of the input.
    static constexpr std::uint16_t kBits[] = {1, 4, 8, 24, 32, 16};
    const std::uint32_t width = in.Usually(1 + in.Next(1) % 40, 4);
    const std::uint32_t height = in.Usually(2 * (1 + in.Next(1) % 40), 4);
    const std::uint16_t bits = kBits[in.Next(1) % 6];
    Bytes dib(40, 0);
    PutField(dib, 0, in.Usually(40, 4), 4);
    PutField(dib, 4, width, 4);
    PutField(dib, 8, height, 4);
    PutField(dib, 12, 1, 2);
    PutField(dib, 14, bits, 2);
    PutField(dib, 16, in.Usually(0, 4), 4);
    PutField(dib, 32, in.Usually(0, 4), 4);
    const Bytes rest = in.Rest();
    dib.insert(dib.end(), rest.begin(), rest.end());
    PutField(r, 0xB0, in.Usually(kSectionAddress + 0x200, 4), 4);
    PutField(r, 0xB4, static_cast<std::uint32_t>(dib.size()), 4);
    r.insert(r.end(), dib.begin(), dib.end());
    return r;
}

void Check(velnor::test_support::InputFile& input, const Bytes& file, bool drawWhole) {
    const std::string path = input.Write(file.data(), file.size());
    velnor::FileCheckContext context;
    velnor::FileCheckScope scope(input.files, context, path);
    if (!scope.IsOpen()) std::abort();
    velnor::FileBytes& bytes = scope.Bytes();
    velnor::DosHeader dos;
    const std::int64_t peOffset = velnor::ReadDosHeader(bytes, dos) ? dos.e_lfanew : 0;
    const std::string fingerprint = velnor::IconFingerprint(bytes, peOffset);
    if (fingerprint.size() > 16) std::abort();
    velnor::IconBitmap bitmap;
    const velnor::IconImageLocation whole{0, static_cast<std::uint32_t>(file.size())};
    if (drawWhole && velnor::RenderIconBitmap(bytes, whole, bitmap)) {
        if (bitmap[0] != 'B' || bitmap[1] != 'M' || bitmap[18] != velnor::kIconCanvasSide) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velnor::test_support::InputFile input;
    if (size == 0) return 0;
    FieldReader in(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        Check(input, Bytes(data + 1, data + size), false);
        break;
    case 1: {
        const std::uint32_t root = kSectionAddress + in.Next(1) % 64;
        const std::uint32_t rawSize = in.Usually(static_cast<std::uint32_t>(size), 4);
        Check(input, WrapInImage(in.Rest(), root, rawSize), false);
        break;
    }
    case 2: {
        const std::uint32_t root = in.Usually(kSectionAddress, 4);
        const bool lyingSize = in.Next(1) % 4 == 0;
        const std::uint32_t claimed = in.Next(4);
        const Bytes tree = ResourceTreeFrom(in);
        Check(input, WrapInImage(tree, root, lyingSize ? claimed : static_cast<std::uint32_t>(tree.size())), false);
        break;
    }
    default:
        Check(input, Bytes(data + 1, data + size), true);
        break;
    }
    return 0;
}
