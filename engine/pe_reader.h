// The headers of 32-bit Windows executables, as far as the engine uses them: the DOS header, the
// NT headers read as one 248-byte block (signature, file header, a 224-byte optional header),
// and the section table, always taken to start right behind that block. Every value comes
// from the file and may be anything; all reads go through FileBytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/file_bytes.h"
#include "engine/file_check_context.h"
#include "files/bas_file.h"

namespace velnor {

namespace pe {
inline constexpr std::size_t kDosHeaderSize = 64;
inline constexpr std::size_t kNtHeadersSize = 248;
inline constexpr std::size_t kFileHeaderSize = 20;
inline constexpr std::size_t kSectionHeaderSize = 40;
inline constexpr std::size_t kLfanewOffset = 60;
// File header Characteristics.
inline constexpr std::uint16_t kExecutableImage = 0x0002;
inline constexpr std::uint16_t k32BitMachine = 0x0100;
inline constexpr std::uint16_t kSystemFile = 0x1000;
inline constexpr std::uint16_t kDll = 0x2000;
// Section Characteristics.
inline constexpr std::uint32_t kSectionCode = 0x00000020;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
}  // namespace pe

struct DosHeader {
    bool mz = false;           // e_magic is "MZ"
    std::int32_t e_lfanew = 0;  // signed, as the file may say anything
};

struct NtHeaders {
    bool pe = false;  // the signature's first two bytes are "PE" (the other two are not looked at)
    // Signed: a count of 0x8000 or more reads as negative, that is as no sections.
    std::int16_t NumberOfSections = 0;
    std::uint16_t SizeOfOptionalHeader = 0;
    std::uint16_t Characteristics = 0;
    std::uint32_t AddressOfEntryPoint = 0;
    std::uint32_t ImageBase = 0;
    std::uint32_t SectionAlignment = 0;
    std::uint32_t FileAlignment = 0;
    std::uint32_t SizeOfImage = 0;
    std::uint32_t SizeOfHeaders = 0;
};

struct SectionHeader {
    std::array<std::uint8_t, 8> Name{};
    std::uint32_t VirtualSize = 0;
    std::uint32_t VirtualAddress = 0;
    std::uint32_t SizeOfRawData = 0;
    std::uint32_t PointerToRawData = 0;
    std::uint32_t Characteristics = 0;
};

DosHeader ParseDosHeader(std::span<const std::uint8_t, pe::kDosHeaderSize> bytes);
NtHeaders ParseNtHeaders(std::span<const std::uint8_t, pe::kNtHeadersSize> bytes);
SectionHeader ParseSectionHeader(std::span<const std::uint8_t, pe::kSectionHeaderSize> bytes);
// The name bytes up to the first NUL (all eight without one), one leading "." removed; the
// bytes as they are (the names are only compared).
std::string SectionName(const SectionHeader& section);

// Reads the DOS header at 0 and the NT headers at e_lfanew; false when either lies outside the
// file or the magic/signature is wrong.
bool ReadDosHeader(FileBytes& file, DosHeader& dos);
bool ReadNtHeaders(FileBytes& file, std::int64_t offset, NtHeaders& headers);
// Visits `count` section headers at `offset` in table order (read in pieces, nothing sized by
// the count). False, before visiting anything, when the table does not lie wholly in the file.
bool ForEachSection(FileBytes& file, std::int64_t offset, int count,
                    const std::function<void(int index, const SectionHeader& section)>& visit);

// The end of the raw data of the section with the highest PointerToRawData (the earlier one on
// equal values): feed every section in table order.
class ImageDataEndFinder {
public:
    void Add(const SectionHeader& section);
    std::int64_t End() const { return found_ ? end_ : 0; }

private:
    bool found_ = false;
    std::uint32_t highest_ = 0;
    std::int64_t end_ = 0;
};

struct PeProbe {
    std::int32_t offset = 0;  // e_lfanew of a 32-bit PE image, else 0
    bool executable = false;  // executable image flag set and not a DLL
};

// Is the file a 32-bit PE image, and where does its PE header lie? PE32+ images lack the 32-bit
// machine flag and so are not. No bound is put on the offset here.
PeProbe ProbePeHeader(FileBytes& file);
// ProbePeHeader, leaving the offset in peOffset and the executable flag in IsExecutableImage.
std::int32_t PeHeaderOffset(FileBytes& file, FileCheckContext& context);

// 0 when the file is not a PE image (64 bytes or shorter, no "MZ", e_lfanew not inside the file
// with 248 bytes after it, no "PE"); otherwise kPeImage.
inline constexpr int kPeImage = 1;
int PeImageKind(FileBytes& file);

struct ImageExtent {
    std::int64_t end = 0;     // image data end
    std::int64_t length = 0;  // the file's length
};
// Both 0 when the file is not a usable 32-bit PE image with at least one section.
ImageExtent ReadImageDataEnd(FileBytes& file);
ImageExtent ReadImageDataEnd(classFile& files, std::string_view path);
// File length minus image data end (negative when the file is shorter than its sections say);
// 0 when that end is unknown and for the program's own executable (compared as exact text).
std::int64_t OverlaySize(classFile& files, std::string_view path, std::string_view ownExecutablePath);
// The same of a file already open (what a fix opened again); the caller leaves out its own executable.
std::int64_t OverlaySize(FileBytes& file);

}  // namespace velnor
