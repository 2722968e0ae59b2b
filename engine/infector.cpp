#include "engine/infector.h"

#include <algorithm>
#include <vector>

#include "engine/checksum.h"
#include "engine/pe_reader.h"

namespace velnor {

namespace {

constexpr std::uint8_t kAlmanA[] = {0xB5, 0xED, 0xA7, 0xB6, 0xFD, 0x14, 0xDA, 0xFF, 0xD7, 0xD0, 0xFE, 0xFF, 0xFF,
                                    0xB7, 0x68, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xA1, 0xF9, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1E, 0x80};
constexpr std::uint8_t kAlmanB[] = {0x34, 0x78, 0xDB, 0x20, 0x33, 0x35, 0x10, 0x89, 0xFA, 0x50, 0x43, 0xA7, 0xE3,
                                    0xE0, 0x6E, 0x86, 0xA1, 0xFA, 0x74, 0x01, 0x82, 0x74, 0x28, 0x5A, 0x8A, 0x10,
                                    0xF0, 0xA0, 0xD0, 0xF8, 0x1C, 0xC8, 0xD4, 0xAF, 0xE9, 0xFA, 0xB2, 0x2F, 0x81};
// Tanatos.M: these four bytes, and somewhere at least four bytes after them the two below.
constexpr std::uint8_t kTanatosHead[] = {0x8A, 0x44, 0x05, 0x00};
constexpr std::uint8_t kTanatosTail[] = {0x30, 0x07};
// Pieces in which the last section is searched: the section itself may be any size.
constexpr std::size_t kSearchPiece = 64 * 1024;
// The entry-point read never takes more than this, whatever length the caller asks for.
constexpr int kMaxEntryLength = 256;

constexpr std::string_view kSality = "Win32/Sality.A";
constexpr std::string_view kTanatos = "Win32/Tanatos.M";
constexpr std::string_view kAlmanAName = "Win32/Alman.A";
constexpr std::string_view kAlmanBName = "Win32/Alman.B";

// Field-by-field comparison of the text at an occurrence (cut to the mask's length) with the
// mask; "XX" matches any field. A cut text with fewer fields than the mask does not match.
bool FieldsMatch(std::string_view cut, std::string_view mask) {
    std::size_t c = 0, m = 0;
    bool cutDone = cut.empty();
    while (true) {
        const std::size_t maskEnd = mask.find(',', m);
        const std::string_view maskField = mask.substr(m, maskEnd == std::string_view::npos ? maskEnd : maskEnd - m);
        if (cutDone) return false;
        const std::size_t cutEnd = cut.find(',', c);
        const std::string_view cutField = cut.substr(c, cutEnd == std::string_view::npos ? cutEnd : cutEnd - c);
        if (maskField != "XX" && maskField != cutField) return false;
        if (maskEnd == std::string_view::npos) return true;
        m = maskEnd + 1;
        if (cutEnd == std::string_view::npos) {
            cutDone = true;
        } else {
            c = cutEnd + 1;
        }
    }
}

enum class Search { NotFound, Found, Failed };

// Was the search for the Tanatos head walking into the end of the data? The outer loop of the
// search looks at the next byte after a partial head, and there is none after the last byte.
bool EndsInPartialHead(FileBytes& file, std::int64_t start, std::int64_t end) {
    std::uint8_t tail[3];
    const std::int64_t n = std::min<std::int64_t>(3, end - start);
    if (n <= 0 || !file.ReadExact(end - n, std::span(tail, static_cast<std::size_t>(n)))) return n > 0;
    for (std::int64_t length = 1; length <= n; ++length) {
        if (std::equal(tail + n - length, tail + n, kTanatosHead)) return true;
    }
    return false;
}

// The Tanatos.M search over the last section's raw data, R bytes at P, of which the file may
// hold fewer. The search looks at byte f for every f < R, and on a partial head at the bytes
// after it; inside a found head's tail search at every byte, and after a 30 at the next one.
// Looking at a byte that was not read fails the pass. This walks the data once in pieces: after
// the first head, every later head's tail search covers a part of the first one's, so it finds
// nothing and fails on nothing the first did not.
Search SearchTanatos(FileBytes& file, std::uint32_t pointer, std::uint32_t rawSize) {
    if (rawSize == 0) return Search::NotFound;
    const std::int64_t start = pointer;
    const std::int64_t available = start >= file.Size() ? 0 : std::min<std::int64_t>(rawSize, file.Size() - start);
    const std::int64_t end = start + available;
    const bool shortRead = available < rawSize;
    std::vector<std::uint8_t> scratch(kSearchPiece);

    const std::int64_t head = file.Find(start, end, kTanatosHead, scratch);
    if (head == -2) return Search::Failed;
    if (head >= 0) {
        const std::int64_t tail = file.Find(head + 4, end, kTanatosTail, scratch);
        if (tail == -2) return Search::Failed;
        if (tail >= 0) return Search::Found;
        std::uint8_t last = 0;
        if (end - 1 >= head + 4 && (!file.ReadExact(end - 1, std::span(&last, 1)) || last == kTanatosTail[0])) {
            return Search::Failed;
        }
    }
    if (shortRead || EndsInPartialHead(file, start, end)) return Search::Failed;
    return Search::NotFound;
}

bool Contains(std::span<const std::uint8_t> data, std::span<const std::uint8_t> pattern) {
    return std::search(data.begin(), data.end(), pattern.begin(), pattern.end()) != data.end();
}

}  // namespace

const std::array<InfectorMask, kInfectorMaskCount>& InfectorMasks() {
    static const std::array<InfectorMask, kInfectorMaskCount> masks = {{
        {",53,83,EC,44,B8,23,10,40,0,B9,0,0,0,0", "Win32/Mabezat.A"},
        {"60,E8,XX,XX,XX,XX,33,C9,8B,2C,24,90,81,XX,XX,XX,XX,XX,81", kSality},
        {"60,E8,E6,19,0,0,8B,XX,XX,XX,E8,XX,XX,XX,XX,61,68", "Chirb@mm"},
        {"52,60,B9,XX,XX,XX,XX,E8,0,0,0,0,5F,4F,66", "Win32/Gaelicum.A"},
        {"53,60,83,XX,XX,54,5B,53,E8,XX,XX,XX,XX,33,XX,E8", "Win32/Downloader.NAE"},
        {"BB,XX,XX,XX,XX,93,E9", "Win32/Mabezat"},
        {"60,E8,XX,XX,XX,XX,61,E9", "Win32/Expiro"},
    }};
    return masks;
}

std::string EntryPointText(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        text += ',';
        AppendHexByte(text, b);
    }
    return text;
}

bool FindMask(std::string_view text, std::string_view mask) {
    const std::string_view prefix = mask.substr(0, mask.find("XX"));
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t at = text.find(prefix, from);
        if (at == std::string_view::npos) return false;
        if (FieldsMatch(text.substr(at, mask.size()), mask)) return true;
        from = at + 3;
    }
    return false;
}

std::string MatchEntryPoint(std::string_view text) {
    const auto& masks = InfectorMasks();
    if (text.starts_with(masks[0].mask)) return std::string(kVirusBodyPrefix) + std::string(masks[0].name);
    for (int row = 1; row <= 4; ++row) {
        if (FindMask(text, masks[static_cast<std::size_t>(row)].mask)) return std::string(masks[static_cast<std::size_t>(row)].name);
    }
    const std::string_view nearEntry = text.substr(0, kNearEntryWindow);
    for (int row = 5; row <= 6; ++row) {
        if (FindMask(nearEntry, masks[static_cast<std::size_t>(row)].mask)) return std::string(masks[static_cast<std::size_t>(row)].name);
    }
    return {};
}

std::string TanatosLevel(std::string_view a, std::string_view b, std::uint32_t rawSize, std::uint32_t virtualSize) {
    const bool sameName = a == b.substr(std::min<std::size_t>(1, b.size()));
    const bool sameSize = virtualSize == rawSize;
    if (sameName && sameSize) {
        if (rawSize > 60'000) return "70% Suspect Tanatos";
        if (rawSize > 20'000) return "50% Suspect Tanatos";
        if (rawSize > 10'000) return "40% Suspect Tanatos";
        return {};
    }
    if (sameName != sameSize) {
        if (rawSize > 60'000) return "50% Suspect Tanatos";
        if (rawSize > 10'000) return "40% Suspect Tanatos";
        return {};
    }
    return rawSize > 20'000 ? "40% Suspect Tanatos" : std::string();
}

std::string RunInfectorPass(FileBytes& file, FileCheckContext& context, int entryLength) {
    context.ImageDataEnd = 0;
    context.TanatosSuspicion.clear();
    context.PeHeurSuspicion.clear();
    const auto fail = [&context] {
        context.ImageDataEnd = 0;
        context.TanatosSuspicion.clear();
        context.PeHeurSuspicion.clear();
        return std::string();
    };

    const std::int64_t h = context.peOffset;
    std::array<std::uint8_t, pe::kNtHeadersSize> ntBytes;
    if (!file.ReadExact(h, ntBytes)) return fail();
    const NtHeaders nt = ParseNtHeaders(ntBytes);
    const int s = nt.NumberOfSections;
    if (s <= 0) return fail();

    const std::uint32_t ep = nt.AddressOfEntryPoint;
    std::int64_t entryOffset = -1;
    bool entryUnreadable = false;
    bool inLast = false;
    SectionHeader second, last;
    ImageDataEndFinder finder;
    const bool tableRead = ForEachSection(file, h + static_cast<std::int64_t>(pe::kNtHeadersSize), s,
                                          [&](int i, const SectionHeader& section) {
        if (ep >= section.VirtualAddress &&
            ep < static_cast<std::uint64_t>(section.VirtualAddress) + section.VirtualSize) {
            // A later section holding the entry point replaces an earlier one; an earlier one
            // whose bytes lie outside the file has already failed the pass, as its read would.
            entryOffset = static_cast<std::int64_t>(section.PointerToRawData) + (ep - section.VirtualAddress);
            if (entryOffset >= file.Size()) entryUnreadable = true;
            inLast = i == s - 1 && i >= 2;
        }
        finder.Add(section);
        if (i == 1) second = section;
        if (i == s - 1) last = section;
    });
    if (!tableRead || entryUnreadable) return fail();
    context.ImageDataEnd = finder.End();

    std::string text;
    if (entryOffset >= 0) {
        std::array<std::uint8_t, kMaxEntryLength> entry;
        const auto want = static_cast<std::size_t>(std::clamp(entryLength, 0, kMaxEntryLength));
        const std::size_t got = file.ReadUpTo(entryOffset, std::span(entry).first(want));
        if (got == 0 && want > 0) return fail();
        text = EntryPointText(std::span(entry).first(got));
    }
    if (std::string name = MatchEntryPoint(text); !name.empty()) return name;

    const std::uint32_t rawSize = last.SizeOfRawData;
    if (text.starts_with(",60") && (last.Characteristics & pe::kSectionExecute) != 0) {
        const Search found = SearchTanatos(file, last.PointerToRawData, rawSize);
        if (found == Search::Failed) return fail();
        if (found == Search::Found) return std::string(kTanatos);
        if (s > 1 && (last.Characteristics & pe::kSectionCode) != 0) {
            context.TanatosSuspicion = TanatosLevel(SectionName(second), SectionName(last), rawSize, last.VirtualSize);
        }
    }

    if (rawSize >= kAlmanMinimumRawSize) {
        std::array<std::uint8_t, kAlmanWindow> window;
        std::size_t got = 0;
        const std::int64_t windowStart = static_cast<std::int64_t>(last.PointerToRawData) + rawSize - kAlmanWindowBack;
        if (windowStart >= 0 && file.Size() >= kAlmanWindow) got = file.ReadUpTo(windowStart, window);
        const auto data = std::span<const std::uint8_t>(window).first(got);
        if (Contains(data, kAlmanA)) return std::string(kAlmanAName);
        if (Contains(data, kAlmanB)) return std::string(kAlmanBName);
    }

    if (inLast) {
        const bool code = (last.Characteristics & pe::kSectionCode) != 0;
        const bool execute = (last.Characteristics & pe::kSectionExecute) != 0;
        if (code && execute) {
            context.PeHeurSuspicion = "Suspect.PEHeur.2";
        } else if (code || execute) {
            context.PeHeurSuspicion = "Suspect.PEHeur.1";
        }
    }
    return {};
}

}  // namespace velnor
