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

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t Next(int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(pos_ < size_ ? data_[pos_++] : 0) << (8 * i);
        return value;
    }
    // A field's usual value, or (one time in four) a value from the input.
    std::uint32_t Usually(std::uint32_t usual, int bytes) {
        const std::uint32_t pick = Next(1);
        const std::uint32_t raw = Next(bytes);
        return pick % 4 == 0 ? raw : usual;
    }
    Bytes Rest() const { return pos_ < size_ ? Bytes(data_ + pos_, data_ + size_) : Bytes(); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

void Put(Bytes& out, std::size_t at, std::uint32_t value, int bytes) {
    if (out.size() < at + static_cast<std::size_t>(bytes)) out.resize(at + static_cast<std::size_t>(bytes), 0);
    for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::uint32_t kSectionAddress = 0x1000;
constexpr std::uint32_t kSectionRaw = 0x200;

// A 32-bit program with one section at kSectionAddress holding `rsrc`, the resource table at
// `resourceAddress`.
Bytes WrapInImage(const Bytes& rsrc, std::uint32_t resourceAddress, std::uint32_t rawSizeField) {
    const std::size_t lfanew = 0x80;
    Bytes image(kSectionRaw, 0);
    image[0] = 'M', image[1] = 'Z';
    Put(image, 60, lfanew, 4);
    image[lfanew] = 'P', image[lfanew + 1] = 'E';
    Put(image, lfanew + 4, 0x014C, 2);
    Put(image, lfanew + 6, 1, 2);
    Put(image, lfanew + 20, 224, 2);
    Put(image, lfanew + 22, 0x0103, 2);
    Put(image, lfanew + 24, 0x010B, 2);
    Put(image, lfanew + 24 + 96 + 16, resourceAddress, 4);
    Put(image, lfanew + 24 + 96 + 20, static_cast<std::uint32_t>(rsrc.size()), 4);
    const std::size_t section = lfanew + 248;
    image[section] = '.', image[section + 1] = 'r';
    Put(image, section + 8, static_cast<std::uint32_t>(rsrc.size()), 4);
    Put(image, section + 12, kSectionAddress, 4);
    Put(image, section + 16, rawSizeField, 4);
    Put(image, section + 20, kSectionRaw, 4);
    image.insert(image.end(), rsrc.begin(), rsrc.end());
    return image;
}

// Root with two types, a name and a language directory under each, the group and the image.
Bytes ResourceTreeFrom(Reader& in) {
    constexpr std::uint32_t kSub = 0x80000000u;
    Bytes r(0x200, 0);
    const auto directory = [&](std::size_t at, std::uint32_t ids, std::uint32_t name, std::uint32_t target) {
        Put(r, at + 12, in.Usually(0, 2), 2);  // named entries
        Put(r, at + 14, ids, 2);
        Put(r, at + 16, name, 4);
        Put(r, at + 20, target, 4);
    };
    Put(r, 14, in.Usually(2, 2), 2);
    Put(r, 16, in.Usually(14, 4), 4);
    Put(r, 20, in.Usually(kSub | 0x20, 4), 4);
    Put(r, 24, in.Usually(3, 4), 4);
    Put(r, 28, in.Usually(kSub | 0x40, 4), 4);
    directory(0x20, in.Usually(1, 2), in.Usually(1, 4), in.Usually(kSub | 0x60, 4));
    directory(0x40, in.Usually(1, 2), in.Usually(1, 4), in.Usually(kSub | 0x80, 4));
    directory(0x60, 1, 0x409, in.Usually(0xA0, 4));
    directory(0x80, 1, 0x409, in.Usually(0xB0, 4));

    // The group: up to four entries.
    const std::uint32_t entries = in.Next(1) % 5;
    const std::uint32_t groupSize = in.Usually(6 + 14 * entries, 4);
    Put(r, 0xA0, in.Usually(kSectionAddress + 0x100, 4), 4);
    Put(r, 0xA4, groupSize, 4);
    Put(r, 0x100, in.Usually(0, 2), 2);
    Put(r, 0x102, in.Usually(1, 2), 2);
    Put(r, 0x104, in.Usually(entries, 2), 2);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = 0x106 + 14 * i;
        r[at] = static_cast<std::uint8_t>(in.Usually(16, 1));
        r[at + 1] = static_cast<std::uint8_t>(in.Usually(16, 1));
        Put(r, at + 12, in.Usually(1, 2), 2);
    }

    // The image: a DIB header from the input, then the rest of the input.
    static constexpr std::uint16_t kBits[] = {1, 4, 8, 24, 32, 16};
    const std::uint32_t width = in.Usually(1 + in.Next(1) % 40, 4);
    const std::uint32_t height = in.Usually(2 * (1 + in.Next(1) % 40), 4);
    const std::uint16_t bits = kBits[in.Next(1) % 6];
    Bytes dib(40, 0);
    Put(dib, 0, in.Usually(40, 4), 4);
    Put(dib, 4, width, 4);
    Put(dib, 8, height, 4);
    Put(dib, 12, 1, 2);
    Put(dib, 14, bits, 2);
    Put(dib, 16, in.Usually(0, 4), 4);
    Put(dib, 32, in.Usually(0, 4), 4);
    const Bytes rest = in.Rest();
    dib.insert(dib.end(), rest.begin(), rest.end());
    Put(r, 0xB0, in.Usually(kSectionAddress + 0x200, 4), 4);
    Put(r, 0xB4, static_cast<std::uint32_t>(dib.size()), 4);
    r.insert(r.end(), dib.begin(), dib.end());
    return r;
}

void Check(velnor::fuzz::InputFile& input, const Bytes& file, bool drawWhole) {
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
    static velnor::fuzz::InputFile input;
    if (size == 0) return 0;
    Reader in(data + 1, size - 1);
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
