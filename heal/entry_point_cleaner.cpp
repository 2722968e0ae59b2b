#include "heal/entry_point_cleaner.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "engine/file_bytes.h"
#include "engine/file_check_context.h"
#include "engine/infector.h"
#include "engine/pe_reader.h"
#include "files/pending_file.h"
#include "model/context.h"

namespace velnor {

namespace {

using platform::IFileSystem;

constexpr std::size_t kDosSize = 64;
constexpr std::size_t kLfanewAt = 60;
constexpr std::size_t kSignatureAndFileHeader = 24;
constexpr std::size_t kOptionalHeaderSize = 224;
constexpr std::size_t kNtSize = kSignatureAndFileHeader + kOptionalHeaderSize;
constexpr std::size_t kSectionSize = 40;
constexpr std::size_t kEntryBytes = 32;

// Fields inside the signature and file header, the optional header and a section header.
constexpr std::size_t kNumberOfSectionsAt = 6;
constexpr std::size_t kSizeOfOptionalHeaderAt = 20;
constexpr std::size_t kAddressOfEntryPointAt = 16;
constexpr std::size_t kImageBaseAt = 28;
constexpr std::size_t kSectionAlignmentAt = 32;
constexpr std::size_t kFileAlignmentAt = 36;
constexpr std::size_t kSizeOfImageAt = 56;
constexpr std::size_t kSizeOfHeadersAt = 60;
constexpr std::size_t kVirtualSizeAt = 8;
constexpr std::size_t kVirtualAddressAt = 12;
constexpr std::size_t kSizeOfRawDataAt = 16;
constexpr std::size_t kPointerToRawDataAt = 20;
constexpr std::size_t kCharacteristicsAt = 36;
constexpr std::uint32_t kExecuteFlag = 0x20000000;

struct EntryByte {
    std::size_t offset;
    std::uint8_t value;
};

struct VariantRule {
    std::array<EntryByte, 11> bytes;
    std::size_t count;
    std::size_t hostEntryAt;
    bool hostEntryIsAddress;  // a virtual address: ImageBase is taken off
    bool clearExecute;
};

const VariantRule& RuleOf(EntryPointVariant variant) {
    static const VariantRule gaelicum{{{{0, 0x52}, {1, 0x60}, {2, 0xB9}, {7, 0xE8}, {12, 0x5F}, {13, 0x4F},
                                        {14, 0x66}, {15, 0x31}, {16, 0xFF}, {17, 0x66}, {18, 0x81}}},
                                      11, 3, false, false};
    static const VariantRule chirb{{{{0, 0x60}, {1, 0xE8}, {6, 0x8B}, {7, 0x74}, {10, 0xE8}, {15, 0x61}, {16, 0x68}}},
                                   7, 17, true, true};
    return variant == EntryPointVariant::Gaelicum ? gaelicum : chirb;
}

void WriteU32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// align(x, A) = ((x - 1) / A + 1) * A, the division truncating toward zero: align(0, A) = A.
std::int64_t Align(std::int64_t x, std::int64_t alignment) { return ((x - 1) / alignment + 1) * alignment; }

bool ReadExact(IFileSystem& fs, FileHandle handle, std::int64_t offset, std::span<std::uint8_t> out) {
    return offset >= 0 && ReadExactAt(fs, handle, static_cast<std::uint64_t>(offset), out);
}

struct Section {
    std::uint32_t virtualSize, virtualAddress, rawSize, rawPointer;
};

Section SectionAt(const std::vector<std::uint8_t>& table, std::size_t k) {
    const std::uint8_t* p = table.data() + k * kSectionSize;
    return {ReadU32(p + kVirtualSizeAt), ReadU32(p + kVirtualAddressAt), ReadU32(p + kSizeOfRawDataAt),
            ReadU32(p + kPointerToRawDataAt)};
}

// What the checks before the repair found: the headers as read, the entry section and the file
// offset of the entry point, and the host's entry point.
struct ConfirmedInfection {
    std::int64_t fileSize = 0;
    std::array<std::uint8_t, kDosSize> dos{};
    std::int64_t lfanew = 0;
    std::array<std::uint8_t, kNtSize> nt{};
    std::vector<std::uint8_t> sections;
    std::size_t sectionCount = 0;
    std::size_t entrySection = 0;
    std::int64_t entryOffset = 0;
    std::uint32_t hostEntryPoint = 0;
};

// The checks on an open file of `size` bytes: true when the infection is confirmed.
bool ConfirmInfection(IFileSystem& fs, FileHandle handle, std::int64_t size, EntryPointVariant variant,
                     ConfirmedInfection& found) {
    found.fileSize = size;
    if (!ReadExact(fs, handle, 0, found.dos) || found.dos[0] != 'M' || found.dos[1] != 'Z') return false;
    found.lfanew = static_cast<std::int32_t>(ReadU32(found.dos.data() + kLfanewAt));
    if (found.lfanew <= 0 || found.lfanew + static_cast<std::int64_t>(kSignatureAndFileHeader) >= size) {
        return false;
    }
    const auto head = std::span(found.nt).first(kSignatureAndFileHeader);
    if (!ReadExact(fs, handle, found.lfanew, head) || head[0] != 'P' || head[1] != 'E') return false;
    const auto sectionCount = static_cast<std::int16_t>(ReadU16(head.data() + kNumberOfSectionsAt));
    if (ReadU16(head.data() + kSizeOfOptionalHeaderAt) != kOptionalHeaderSize || sectionCount <= 0) {
        return false;
    }
    const auto optional = std::span(found.nt).subspan(kSignatureAndFileHeader);
    if (!ReadExact(fs, handle, found.lfanew + static_cast<std::int64_t>(kSignatureAndFileHeader), optional)) {
        return false;
    }
    // Alignments of 0 cannot be rounded to.
    if (ReadU32(optional.data() + kSectionAlignmentAt) == 0 || ReadU32(optional.data() + kFileAlignmentAt) == 0) {
        return false;
    }
    found.sectionCount = static_cast<std::size_t>(sectionCount);
    const std::int64_t tableAt = found.lfanew + static_cast<std::int64_t>(kNtSize);
    if (tableAt + static_cast<std::int64_t>(found.sectionCount * kSectionSize) >= size) return false;
    found.sections.resize(found.sectionCount * kSectionSize);
    if (!ReadExact(fs, handle, tableAt, found.sections)) return false;

    const std::uint32_t entryPoint = ReadU32(optional.data() + kAddressOfEntryPointAt);
    std::optional<std::size_t> entrySection;
    for (std::size_t k = 0; k < found.sectionCount && !entrySection; ++k) {
        const Section s = SectionAt(found.sections, k);
        if (s.rawSize >= 1 && s.virtualAddress <= entryPoint &&
            entryPoint < static_cast<std::int64_t>(s.virtualAddress) + s.rawSize) {
            entrySection = k;
        }
    }
    if (!entrySection) return false;
    found.entrySection = *entrySection;
    const Section entry = SectionAt(found.sections, found.entrySection);
    found.entryOffset = static_cast<std::int64_t>(entry.rawPointer) + entryPoint - entry.virtualAddress;
    if (found.entryOffset >= size) return false;

    std::array<std::uint8_t, kEntryBytes> bytes{};
    const std::int64_t available = static_cast<std::int64_t>(entry.rawPointer) + entry.rawSize - found.entryOffset;
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(kEntryBytes, available));
    if (!ReadExact(fs, handle, found.entryOffset, std::span(bytes).first(wanted))) return false;
    const VariantRule& rule = RuleOf(variant);
    for (std::size_t b = 0; b < rule.count; ++b) {
        if (bytes[rule.bytes[b].offset] != rule.bytes[b].value) return false;
    }
    const std::uint32_t host = ReadU32(bytes.data() + rule.hostEntryAt);
    found.hostEntryPoint = rule.hostEntryIsAddress ? host - ReadU32(optional.data() + kImageBaseAt) : host;
    return true;
}

// One piece of the repaired image: `length` bytes at `at`, copied from the infected file's
// contents at `from`, or zeros when there is no source.
struct Piece {
    std::int64_t at;
    std::int64_t length;
    std::optional<std::int64_t> from;
};

// Where the raw data of the infected image's sections ends (their sizes as the infector left them).
std::int64_t InfectedDataEnd(const ConfirmedInfection& found) {
    std::int64_t end = 0;
    for (std::size_t k = 0; k < found.sectionCount; ++k) {
        const Section s = SectionAt(found.sections, k);
        if (s.rawSize >= 1) end = std::max<std::int64_t>(end, static_cast<std::int64_t>(s.rawPointer) + s.rawSize);
    }
    return end;
}

// The repaired image, pieces laid down in order (a later one over an earlier one); nullopt when a
// piece would copy from outside the contents or the image would grow beyond the bound.
std::optional<Bytes> RepairedImage(const ConfirmedInfection& found, const Bytes& contents, EntryPointVariant variant) {
    const std::int64_t size = static_cast<std::int64_t>(contents.size());
    std::array<std::uint8_t, kNtSize> nt = found.nt;
    std::uint8_t* optional = nt.data() + kSignatureAndFileHeader;
    const std::int64_t sectionAlignment = ReadU32(optional + kSectionAlignmentAt);
    const std::int64_t fileAlignment = ReadU32(optional + kFileAlignmentAt);

    std::vector<std::uint8_t> table = found.sections;
    const std::size_t i = found.entrySection;
    const Section entry = SectionAt(table, i);
    const auto cutSize = static_cast<std::uint32_t>(found.entryOffset - entry.rawPointer);
    WriteU32(table.data() + i * kSectionSize + kSizeOfRawDataAt, cutSize);
    if (RuleOf(variant).clearExecute) {
        std::uint8_t* flags = table.data() + i * kSectionSize + kCharacteristicsAt;
        WriteU32(flags, ReadU32(flags) & ~kExecuteFlag);
    }

    std::int64_t imageSize = Align(ReadU32(optional + kSizeOfHeadersAt), sectionAlignment);
    for (std::size_t k = 0; k < found.sectionCount; ++k) imageSize += Align(SectionAt(table, k).virtualSize, sectionAlignment);
    WriteU32(optional + kAddressOfEntryPointAt, found.hostEntryPoint);
    WriteU32(optional + kSizeOfImageAt, static_cast<std::uint32_t>(imageSize));

    // The headers, then what lies between them and the first section, then every section, then
    // what followed the infected sections (an installer's payload, a signature): only the virus's
    // own bytes are dropped.
    const std::int64_t headersEnd = found.lfanew + static_cast<std::int64_t>(kNtSize + table.size());
    std::optional<std::int64_t> firstSection;
    for (std::size_t k = 0; k < found.sectionCount; ++k) {
        const Section s = SectionAt(table, k);
        if (s.rawSize >= 1) firstSection = std::min<std::int64_t>(firstSection.value_or(s.rawPointer), s.rawPointer);
    }
    std::vector<Piece> pieces;
    if (firstSection && headersEnd < *firstSection) pieces.push_back({headersEnd, *firstSection - headersEnd, headersEnd});
    for (std::size_t k = 0; k < found.sectionCount; ++k) {
        const Section s = SectionAt(table, k);
        if (k == i) pieces.push_back({s.rawPointer, Align(s.rawSize, fileAlignment), std::nullopt});
        pieces.push_back({s.rawPointer, s.rawSize, s.rawPointer});
    }

    // An empty piece writes nothing and does not lengthen the file.
    std::erase_if(pieces, [](const Piece& p) { return p.length == 0; });
    std::int64_t end = headersEnd;
    for (const Piece& p : pieces) {
        if (p.from && *p.from + p.length > size) return std::nullopt;  // a section beyond the file's end
        end = std::max(end, p.at + p.length);
    }
    if (end > size + kMaxRepairGrowth) return std::nullopt;
    const std::int64_t appendedFrom = std::min(InfectedDataEnd(found), size);
    if (appendedFrom < size) pieces.push_back({end, size - appendedFrom, appendedFrom});
    const std::int64_t total = end + std::max<std::int64_t>(size - appendedFrom, 0);

    Bytes image(static_cast<std::size_t>(total), 0);
    std::copy(found.dos.begin(), found.dos.end(), image.begin());
    std::copy(nt.begin(), nt.end(), image.begin() + found.lfanew);
    std::copy(table.begin(), table.end(), image.begin() + found.lfanew + static_cast<std::int64_t>(kNtSize));
    for (const Piece& p : pieces) {
        const auto to = image.begin() + p.at;
        if (p.from) {
            std::copy_n(contents.begin() + *p.from, p.length, to);
        } else {
            std::fill_n(to, p.length, std::uint8_t{0});
        }
    }
    return image;
}

// The repaired image as written, read back as the scan reads programs: a 32-bit image whose entry
// point is the host's and in which no infector is found any more. An image that an odd layout
// (a section whose raw data starts inside the headers) undid again is no repair.
bool IsRepairedImage(Context& ctx, const PendingFile& written, std::uint32_t hostEntryPoint) {
    FileCheckContext check;
    check.file = written.Handle();
    check.size = static_cast<std::int64_t>(written.Size());
    FileBytes bytes(ctx.files.Handles(), check.file, check.size);
    if (PeHeaderOffset(bytes, check) <= 0) return false;
    NtHeaders nt;
    if (!ReadNtHeaders(bytes, check.peOffset, nt) || nt.AddressOfEntryPoint != hostEntryPoint) return false;
    return RunInfectorPass(bytes, check).empty();
}

}  // namespace

int RepairEntryPointInfection(Context& ctx, ReopenedObject& infected, EntryPointVariant variant) {
    IFileSystem& fs = ctx.platform.files;
    // Someone who writes the file meanwhile would make the repair a mix of both: not opened.
    if (!infected || infected.object->IsFolder() || !infected.object->HeldAgainstWriters()) return kRepairCannotOpen;
    const FileHandle file = infected.object->Handle();
    const std::int64_t size = fs.Size(file);
    if (size <= 0) return kRepairCannotOpen;
    if (size <= static_cast<std::int64_t>(kDosSize)) return kRepairNotInfected;

    ConfirmedInfection found;
    if (!ConfirmInfection(fs, file, size, variant, found)) return kRepairNotInfected;
    if (size > kMaxRepairImageSize) return kRepairNotInfected;
    std::optional<Bytes> image;
    try {
        Bytes contents(static_cast<std::size_t>(size));
        if (!ReadExact(fs, file, 0, contents)) return kRepairFailed;
        image = RepairedImage(found, contents, variant);
    } catch (const std::bad_alloc&) {
        return kRepairNotInfected;
    }
    if (!image) return kRepairFailed;
    // The infected file is replaced by a complete new one; an open handle would keep the system
    // from replacing it.
    infected.object.reset();
    PendingFile repaired(ctx.files, *infected.folder, infected.name, PendingFile::Mode::Replace);
    if (!repaired.Append(*image) || !IsRepairedImage(ctx, repaired, found.hostEntryPoint)) return kRepairFailed;
    return repaired.Commit() ? kRepairDone : kRepairFailed;
}

int RepairEntryPointInfection(Context& ctx, std::string_view path, EntryPointVariant variant) {
    ReopenedObject infected = OpenAsItIs(ctx.platform.files, path, platform::ObjectAccess::Read);
    return RepairEntryPointInfection(ctx, infected, variant);
}

int CleanGaelicum(Context& ctx, ReopenedObject& infected) {
    return RepairEntryPointInfection(ctx, infected, EntryPointVariant::Gaelicum) == kRepairDone ? 1 : 0;
}

int CleanGaelicum(Context& ctx, std::string_view path) {
    return RepairEntryPointInfection(ctx, path, EntryPointVariant::Gaelicum) == kRepairDone ? 1 : 0;
}

int CleanChirb(Context& ctx, std::string_view path) {
    return RepairEntryPointInfection(ctx, path, EntryPointVariant::Chirb) == kRepairDone ? 1 : 0;
}

int CleanChirb(Context& ctx, ReopenedObject& infected) {
    return RepairEntryPointInfection(ctx, infected, EntryPointVariant::Chirb) == kRepairDone ? 1 : 0;
}

}  // namespace velnor
