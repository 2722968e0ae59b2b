/*
 * Turns the fixed-size byte blocks of a 32-bit PE file into header structs and reads them through
 * FileBytes. ReadImageDataEnd chains the steps: it reads the DOS header at 0, checks e_lfanew
 * against the length and reads the NT headers there. It then requires the 32-bit machine flag and
 * a positive section count, and feeds every section header into an ImageDataEndFinder. OverlaySize
 * subtracts that end from the length. ProbePeHeader reads only the signature and file header, and
 * PeHeaderOffset copies its result into the check context.
 */
#include "engine/pe_reader.h"

#include <algorithm>

namespace velnor {

namespace {

// Section headers read per piece of the table.
constexpr int kSectionsPerRead = 32;

}  // namespace

DosHeader ParseDosHeader(std::span<const std::uint8_t, pe::kDosHeaderSize> bytes) {
    DosHeader dos;
    dos.mz = bytes[0] == 'M' && bytes[1] == 'Z';
    // The four bytes at offset 60, cast to signed: a stored value of 0x80000000 or more becomes a
    // negative offset.
    dos.e_lfanew = static_cast<std::int32_t>(ReadU32(bytes.data() + pe::kLfanewOffset));
    return dos;
}

NtHeaders ParseNtHeaders(std::span<const std::uint8_t, pe::kNtHeadersSize> bytes) {
    const std::uint8_t* p = bytes.data();
    // The file header starts after the 4-byte signature, and the optional header after the 20-byte
    // file header, at 24. The field offsets below are those of the PE32 optional header.
    const std::uint8_t* file = p + 4;
    const std::uint8_t* optional = p + 24;
    NtHeaders nt;
    nt.pe = p[0] == 'P' && p[1] == 'E';
    nt.NumberOfSections = static_cast<std::int16_t>(ReadU16(file + 2));
    nt.SizeOfOptionalHeader = ReadU16(file + 16);
    nt.Characteristics = ReadU16(file + 18);
    nt.AddressOfEntryPoint = ReadU32(optional + 16);
    nt.ImageBase = ReadU32(optional + 28);
    nt.SectionAlignment = ReadU32(optional + 32);
    nt.FileAlignment = ReadU32(optional + 36);
    nt.SizeOfImage = ReadU32(optional + 56);
    nt.SizeOfHeaders = ReadU32(optional + 60);
    return nt;
}

SectionHeader ParseSectionHeader(std::span<const std::uint8_t, pe::kSectionHeaderSize> bytes) {
    const std::uint8_t* p = bytes.data();
    SectionHeader section;
    std::copy(p, p + 8, section.Name.begin());
    section.VirtualSize = ReadU32(p + 8);
    section.VirtualAddress = ReadU32(p + 12);
    section.SizeOfRawData = ReadU32(p + 16);
    section.PointerToRawData = ReadU32(p + 20);
    section.Characteristics = ReadU32(p + 36);
    return section;
}

std::string SectionName(const SectionHeader& section) {
    const auto end = std::find(section.Name.begin(), section.Name.end(), std::uint8_t{0});
    std::string name(section.Name.begin(), end);
    if (!name.empty() && name.front() == '.') name.erase(0, 1);
    return name;
}

bool ReadDosHeader(FileBytes& file, DosHeader& dos) {
    std::array<std::uint8_t, pe::kDosHeaderSize> bytes;
    if (!file.ReadExact(0, bytes)) return false;
    dos = ParseDosHeader(bytes);
    return dos.mz;
}

bool ReadNtHeaders(FileBytes& file, std::int64_t offset, NtHeaders& headers) {
    std::array<std::uint8_t, pe::kNtHeadersSize> bytes;
    if (!file.ReadExact(offset, bytes)) return false;
    headers = ParseNtHeaders(bytes);
    return headers.pe;
}

bool ForEachSection(FileBytes& file, std::int64_t offset, int count,
                    const std::function<void(int index, const SectionHeader& section)>& visit) {
    // An empty table succeeds with nothing visited, even with a negative offset. A negative count,
    // or a negative offset with a positive count, fails.
    if (count <= 0 || offset < 0) return count == 0;
    const std::int64_t tableSize = static_cast<std::int64_t>(count) * pe::kSectionHeaderSize;
    // Checked in 64 bits before any read, so a table running past the end fails without visiting
    // anything. A read failure after this point returns false with the earlier pieces already
    // visited.
    if (offset + tableSize > file.Size()) return false;
    std::array<std::uint8_t, kSectionsPerRead * pe::kSectionHeaderSize> piece;
    for (int first = 0; first < count; first += kSectionsPerRead) {
        // The last piece is shorter: a count of 70 is read as 32, 32 and 6 headers into the one
        // 1280-byte buffer.
        const int n = std::min(kSectionsPerRead, count - first);
        const auto bytes = std::span(piece).first(static_cast<std::size_t>(n) * pe::kSectionHeaderSize);
        if (!file.ReadExact(offset + static_cast<std::int64_t>(first) * pe::kSectionHeaderSize, bytes)) return false;
        for (int i = 0; i < n; ++i) {
            const auto one = std::span<const std::uint8_t, pe::kSectionHeaderSize>(
                bytes.data() + static_cast<std::size_t>(i) * pe::kSectionHeaderSize, pe::kSectionHeaderSize);
            visit(first + i, ParseSectionHeader(one));
        }
    }
    return true;
}

void ImageDataEndFinder::Add(const SectionHeader& section) {
    // The first section is always taken; later ones only with a strictly higher PointerToRawData.
    // The end is that section's, not the largest end: one at 0x400 of size 0x5000 and one at 0x600
    // of size 0x200 give 0x800.
    if (!found_ || section.PointerToRawData > highest_) {
        found_ = true;
        highest_ = section.PointerToRawData;
        end_ = static_cast<std::int64_t>(section.PointerToRawData) + section.SizeOfRawData;
    }
}

PeProbe ProbePeHeader(FileBytes& file) {
    DosHeader dos;
    if (!ReadDosHeader(file, dos)) return {};
    // The signature and the file header behind it; an e_lfanew outside the file fails here.
    std::array<std::uint8_t, 4 + pe::kFileHeaderSize> head;
    if (!file.ReadExact(dos.e_lfanew, head)) return {};
    if (head[0] != 'P' || head[1] != 'E') return {};
    // Characteristics lies 18 bytes into the file header, which begins after the 4-byte signature.
    const std::uint16_t characteristics = ReadU16(head.data() + 4 + 18);
    if ((characteristics & pe::k32BitMachine) == 0) return {};
    PeProbe probe;
    probe.offset = dos.e_lfanew;
    probe.executable = (characteristics & pe::kExecutableImage) != 0 && (characteristics & pe::kDll) == 0;
    return probe;
}

std::int32_t PeHeaderOffset(FileBytes& file, FileCheckContext& context) {
    const PeProbe probe = ProbePeHeader(file);
    // Written on failure too, so a file that is not a 32-bit PE image leaves peOffset 0 and
    // IsExecutableImage false.
    context.peOffset = probe.offset;
    context.IsExecutableImage = probe.executable;
    return probe.offset;
}

int PeImageKind(FileBytes& file) {
    const std::int64_t length = file.Size();
    if (length <= static_cast<std::int64_t>(pe::kDosHeaderSize)) return 0;
    DosHeader dos;
    if (!ReadDosHeader(file, dos)) return 0;
    const std::int64_t lfanew = dos.e_lfanew;
    // Strict comparisons: more than 248 bytes must follow e_lfanew. With e_lfanew 64, a 312-byte
    // file fails and a 313-byte one passes. The machine flag is not looked at here.
    if (lfanew <= 0 || lfanew >= length || lfanew + static_cast<std::int64_t>(pe::kNtHeadersSize) >= length) return 0;
    NtHeaders nt;
    return ReadNtHeaders(file, lfanew, nt) ? kPeImage : 0;
}

ImageExtent ReadImageDataEnd(FileBytes& file) {
    const std::int64_t length = file.Size();
    if (length <= static_cast<std::int64_t>(pe::kDosHeaderSize)) return {};
    DosHeader dos;
    if (!ReadDosHeader(file, dos)) return {};
    const std::int64_t lfanew = dos.e_lfanew;
    if (lfanew <= 0 || lfanew >= length - static_cast<std::int64_t>(pe::kNtHeadersSize)) return {};
    NtHeaders nt;
    // A section count of 0, or one read as negative, ends the pass with both values 0.
    if (!ReadNtHeaders(file, lfanew, nt) || (nt.Characteristics & pe::k32BitMachine) == 0 || nt.NumberOfSections <= 0) {
        return {};
    }
    ImageDataEndFinder finder;
    // The table is taken right behind the 248-byte block; SizeOfOptionalHeader is not used to
    // place it.
    if (!ForEachSection(file, lfanew + static_cast<std::int64_t>(pe::kNtHeadersSize), nt.NumberOfSections,
                        [&](int, const SectionHeader& section) { finder.Add(section); })) {
        return {};
    }
    return {finder.End(), length};
}

ImageExtent ReadImageDataEnd(classFile& files, std::string_view path) {
    const platform::UniqueFile opened = files.Open(path, 1, 4);
    if (!opened) return {};
    FileBytes file(files, opened.Get());
    return ReadImageDataEnd(file);
}

std::int64_t OverlaySize(FileBytes& file) {
    const ImageExtent extent = ReadImageDataEnd(file);
    if (extent.end <= 0) return 0;
    // Length 0x2000 and data end 0x1600 give an overlay of 0xA00 bytes.
    return extent.length - extent.end;
}

std::int64_t OverlaySize(classFile& files, std::string_view path, std::string_view ownExecutablePath) {
    if (path == ownExecutablePath) return 0;
    const platform::UniqueFile opened = files.Open(path, 1, 4);
    if (!opened) return 0;
    FileBytes file(files, opened.Get());
    return OverlaySize(file);
}

}  // namespace velnor
