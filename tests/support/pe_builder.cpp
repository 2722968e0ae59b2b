/*
 * Turns a PeImage description into file bytes in two passes. The first pass settles every
 * section's address, raw pointer, raw size and stored length, applying defaults in table order so
 * each section follows the one before it, and derives the file size from them. The second pass
 * writes the DOS header, file header, optional header, data directories, section table and section
 * data into a zero-filled buffer. PeLayout reports the first pass so that tests can see what the
 * defaults chose. TestSampleImage describes the one-section sample program for BuildPe to build.
 */
#include "tests/support/pe_builder.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velnor::test_support {

namespace {

// A raw size claimed beyond this is not backed by file bytes unless storedSize says so.
constexpr std::uint32_t kMaxStoredSize = 64u << 20;

// Rounds up to a multiple of alignment, so 0x281 at 0x200 gives 0x400; an alignment of 0 returns
// the value unchanged. The result is cut to 32 bits.
std::uint32_t AlignUp(std::uint64_t value, std::uint32_t alignment) {
    if (alignment == 0) return static_cast<std::uint32_t>(value);
    return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

void Put16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put64(Bytes& out, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutText(Bytes& out, std::size_t at, std::string_view text) {
    std::memcpy(out.data() + at, text.data(), text.size());
}

}  // namespace

Bytes BuildPe(const PeImage& shape, PeLayout* layoutOut) {
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header; each table entry is 40 bytes.
    const std::size_t optionalSize = shape.pe32plus ? 240 : 224;
    const std::size_t count = shape.sections.size();
    const std::size_t tableAt = shape.e_lfanew + 24 + optionalSize;
    const std::size_t headersEnd = tableAt + count * 40;

    PeLayout layout;
    // For the test sample, with e_lfanew 0x90 and one section, the headers end at 0x90 + 24 + 224
    // + 40 = 0x1B0, which rounds up to 0x200.
    layout.sizeOfHeaders = AlignUp(headersEnd, shape.fileAlignment);
    std::vector<std::uint32_t> virtualSize(count), stored(count);
    std::uint64_t nextRaw = layout.sizeOfHeaders;
    // With 0x200 bytes of headers and section alignment 0x1000, the first default address is
    // 0x1000.
    std::uint64_t nextVirtual = AlignUp(layout.sizeOfHeaders, shape.sectionAlignment);
    std::uint64_t fileSize = std::max<std::uint64_t>(layout.sizeOfHeaders, 64);
    for (std::size_t i = 0; i < count; ++i) {
        const PeSection& s = shape.sections[i];
        // Each default depends on the previous section's pointer and stored length, so explicit
        // pointers or addresses may overlap or leave gaps. The default raw size is the data size
        // aligned, for example 0x280 to 0x400.
        const std::uint32_t raw = s.rawSize.value_or(AlignUp(s.data.size(), shape.fileAlignment));
        const std::uint32_t pointer = s.rawPointer.value_or(AlignUp(nextRaw, shape.fileAlignment));
        const std::uint32_t address = s.virtualAddress.value_or(static_cast<std::uint32_t>(nextVirtual));
        virtualSize[i] = s.virtualSize.value_or(std::max<std::uint32_t>(static_cast<std::uint32_t>(s.data.size()), 1));
        // Above the limit fullSize is 0, so only the data itself is stored: a claimed raw size of
        // 0x80000000 with 0x100 bytes of data stores 0x100.
        const std::uint32_t fullSize = raw <= kMaxStoredSize ? raw : 0;
        // The stored length is never below the data size, so copying the data later always fits
        // inside the zeroed span.
        stored[i] = std::max<std::uint32_t>(s.storedSize.value_or(fullSize), static_cast<std::uint32_t>(s.data.size()));
        layout.virtualAddress.push_back(address);
        layout.rawPointer.push_back(pointer);
        layout.rawSize.push_back(raw);
        // The next default pointer follows the bytes actually stored, not the claimed raw size, so
        // a raw size that lies does not push later sections out.
        nextRaw = static_cast<std::uint64_t>(pointer) + stored[i];
        // After the loop this is the end of the last section rounded to section alignment, which
        // becomes SizeOfImage.
        nextVirtual = AlignUp(static_cast<std::uint64_t>(address) + virtualSize[i], shape.sectionAlignment);
        fileSize = std::max(fileSize, nextRaw);
    }
    std::size_t highest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The comparison is strict, so of equal raw pointers the earlier section wins.
        if (i == 0 || layout.rawPointer[i] > layout.rawPointer[highest]) highest = i;
    }
    // The claimed raw size is added, so imageDataEnd can lie past the end of the bytes written.
    if (count > 0) layout.imageDataEnd = static_cast<std::size_t>(layout.rawPointer[highest]) + layout.rawSize[highest];
    // With sections present, entrySection must name an existing one, because it is used directly
    // as an index.
    layout.entryPoint = shape.entryPoint.value_or(
        count > 0 ? layout.virtualAddress[static_cast<std::size_t>(shape.entrySection)] + shape.entryOffset : 0);

    // The buffer reaches at least the end of the section table and every section's stored bytes,
    // all zero to begin with.
    Bytes out(static_cast<std::size_t>(std::max<std::uint64_t>(fileSize, headersEnd)), 0);

    // DOS header with the classic values of a small program, then the stub.
    PutText(out, 0, "MZ");
    Put16(out, 2, 0x90);
    Put16(out, 4, 3);
    Put16(out, 8, 4);
    Put16(out, 12, 0xFFFF);
    Put16(out, 16, 0xB8);
    Put16(out, 24, 0x40);
    Put32(out, 60, shape.e_lfanew);
    // A stub longer than the space before e_lfanew is cut there.
    for (std::size_t i = 0; i < shape.dosStub.size() && 64 + i < shape.e_lfanew; ++i) out[64 + i] = shape.dosStub[i];

    // Signature and file header.
    const std::size_t nt = shape.e_lfanew;
    // The signature is copied as given, so a test can supply a wrong one.
    std::copy(shape.signature.begin(), shape.signature.end(), out.begin() + static_cast<std::ptrdiff_t>(nt));
    Put16(out, nt + 4, shape.machine);
    // A numberOfSections that is set can disagree with the table written below.
    Put16(out, nt + 6, shape.numberOfSections.value_or(static_cast<std::uint16_t>(count)));
    Put16(out, nt + 20, static_cast<std::uint16_t>(optionalSize));
    Put16(out, nt + 22, shape.characteristics);

    // Optional header.
    std::uint32_t sizeOfCode = 0, sizeOfData = 0, baseOfCode = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (shape.sections[i].characteristics & sect::kCode) {
            // The base is taken while the code size is still 0, so a code section with raw size 0
            // lets a later code section supply it.
            if (sizeOfCode == 0) baseOfCode = layout.virtualAddress[i];
            // Both sums use the claimed raw sizes, not the stored ones.
            sizeOfCode += layout.rawSize[i];
        } else {
            sizeOfData += layout.rawSize[i];
        }
    }
    const std::size_t opt = nt + 24;
    Put16(out, opt + 0, shape.pe32plus ? 0x20B : 0x10B);
    Put32(out, opt + 4, sizeOfCode);
    Put32(out, opt + 8, sizeOfData);
    Put32(out, opt + 16, layout.entryPoint);
    Put32(out, opt + 20, baseOfCode);
    if (shape.pe32plus) {
        Put64(out, opt + 24, shape.imageBase);
    } else {
        // In PE32, offset 24 holds BaseOfData, which stays 0, and the 32-bit ImageBase follows at
        // 28; in PE32+ the 64-bit ImageBase takes offset 24.
        Put32(out, opt + 28, shape.imageBase);
    }
    Put32(out, opt + 32, shape.sectionAlignment);
    Put32(out, opt + 36, shape.fileAlignment);
    Put16(out, opt + 40, 4);  // operating system version 4.0
    Put16(out, opt + 48, 4);  // subsystem version 4.0
    // SizeOfImage is never below the rounded headers, even when there are no sections.
    Put32(out, opt + 56, static_cast<std::uint32_t>(std::max<std::uint64_t>(nextVirtual, AlignUp(layout.sizeOfHeaders, shape.sectionAlignment))));
    Put32(out, opt + 60, layout.sizeOfHeaders);
    Put16(out, opt + 68, shape.subsystem);
    // Stack reserve and commit, then heap reserve and commit; these fields are 8 bytes wide in
    // PE32+ and 4 bytes in PE32.
    const std::size_t stack = 72;
    if (shape.pe32plus) {
        Put64(out, opt + stack, 0x100000);
        Put64(out, opt + stack + 8, 0x1000);
        Put64(out, opt + stack + 16, 0x100000);
        Put64(out, opt + stack + 24, 0x1000);
    } else {
        Put32(out, opt + stack, 0x100000);
        Put32(out, opt + stack + 4, 0x1000);
        Put32(out, opt + stack + 8, 0x100000);
        Put32(out, opt + stack + 12, 0x1000);
    }
    const std::size_t directories = opt + (shape.pe32plus ? 112 : 96);
    // NumberOfRvaAndSizes sits just before the directories and always states all 16.
    Put32(out, directories - 4, 16);
    for (std::size_t d = 0; d < 16; ++d) {
        Put32(out, directories + d * 8, shape.dataDirectories[d].first);
        Put32(out, directories + d * 8 + 4, shape.dataDirectories[d].second);
    }

    // Section table and raw data, in table order (a later section overwrites an overlapping one).
    for (std::size_t i = 0; i < count; ++i) {
        const PeSection& s = shape.sections[i];
        const std::size_t at = tableAt + i * 40;
        // Unused name bytes stay zero; a name of 8 or more characters fills the field with no NUL.
        for (std::size_t c = 0; c < 8 && c < s.name.size(); ++c) out[at + c] = static_cast<std::uint8_t>(s.name[c]);
        Put32(out, at + 8, virtualSize[i]);
        Put32(out, at + 12, layout.virtualAddress[i]);
        Put32(out, at + 16, layout.rawSize[i]);
        Put32(out, at + 20, layout.rawPointer[i]);
        Put32(out, at + 36, s.characteristics);
        const std::size_t pointer = layout.rawPointer[i];
        // The stored span is zeroed before the data is copied, so where a later section overlaps
        // an earlier one, the earlier bytes beyond the later section's data read as zeros.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(pointer),
                  out.begin() + static_cast<std::ptrdiff_t>(pointer + stored[i]), 0);
        std::copy(s.data.begin(), s.data.end(), out.begin() + static_cast<std::ptrdiff_t>(pointer));
    }

    // The overlay starts at the end of the buffer, after the furthest stored bytes or the headers.
    out.insert(out.end(), shape.overlay.begin(), shape.overlay.end());
    // truncateTo only shortens the file and never pads it.
    if (shape.truncateTo && *shape.truncateTo < out.size()) out.resize(*shape.truncateTo);
    // The layout is handed out only when a pointer was passed.
    if (layoutOut != nullptr) *layoutOut = std::move(layout);
    return out;
}

PeImage TestSampleImage() {
    // DOS stub: print the text below and end with code 1.
    Bytes stub = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
    const std::string_view message = "Velnor DireDuvuz test sample. Harmless: it does nothing.\r\r\n$";
    stub.insert(stub.end(), message.begin(), message.end());

    // .text at 0x1000: the code, then the import of KERNEL32.dll!ExitProcess.
    constexpr std::uint32_t kBase = 0x1000;
    // These are offsets inside .text. The lookup and address tables each hold one entry and a zero
    // terminator (8 bytes). The hint/name entry begins with a 2-byte hint that stays 0.
    constexpr std::uint32_t kDescriptors = 0x10, kLookup = 0x38, kAddresses = 0x40, kHintName = 0x48, kDll = 0x56;
    constexpr std::uint32_t kImageBase = 0x00400000;
    Bytes text(0xA0, 0);
    // The call reads the IAT slot through its absolute address, which holds only as long as the
    // image is loaded at kImageBase.
    const std::uint32_t iatAddress = kImageBase + kBase + kAddresses;
    const Bytes code = {0x6A, 0x00,                    // push 0
                        0xFF, 0x15,                    // call [ExitProcess]
                        static_cast<std::uint8_t>(iatAddress), static_cast<std::uint8_t>(iatAddress >> 8),
                        static_cast<std::uint8_t>(iatAddress >> 16), static_cast<std::uint8_t>(iatAddress >> 24)};
    std::copy(code.begin(), code.end(), text.begin());
    // Descriptor fields at +0, +12 and +16 are the lookup table, DLL name and address table. The
    // zero-filled bytes after the 20-byte descriptor form the terminating descriptor that the
    // 40-byte directory covers.
    Put32(text, kDescriptors + 0, kBase + kLookup);
    Put32(text, kDescriptors + 12, kBase + kDll);
    Put32(text, kDescriptors + 16, kBase + kAddresses);
    Put32(text, kLookup, kBase + kHintName);
    // Both tables point at the same hint/name entry.
    Put32(text, kAddresses, kBase + kHintName);
    PutText(text, kHintName + 2, "ExitProcess");
    PutText(text, kDll, "KERNEL32.dll");
    PutText(text, 0x68, "Velnor DireDuvuz test sample");

    PeImage shape;
    shape.dosStub = stub;
    // The stub is 14 bytes of code plus 60 of text, so 64 + 74 = 138 rounds up to 0x90.
    shape.e_lfanew = static_cast<std::uint32_t>((64 + stub.size() + 7) / 8 * 8);
    shape.imageBase = kImageBase;
    shape.dataDirectories[1] = {kBase + kDescriptors, 40};   // imports
    shape.dataDirectories[12] = {kBase + kAddresses, 8};     // import address table
    PeSection section;
    section.name = ".text";
    section.data = text;
    section.virtualAddress = kBase;
    section.characteristics = sect::kCode | sect::kExecute | sect::kRead | sect::kWrite;
    shape.sections.push_back(section);
    return shape;
}

}  // namespace velnor::test_support
