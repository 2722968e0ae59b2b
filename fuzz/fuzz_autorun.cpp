// Arbitrary bytes as a drive's autorun file, read in pieces of a size the input picks: the pieces
// must make the whole text, the naming part must be the whole text's, and every name looked up
// must be found exactly where a plain reading of the whole text finds it standing alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/autorun_text.h"
#include "fuzz/fuzz_support.h"
#include "text/text.h"

namespace {

bool StartsName(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' ' || c == '=' || c == '"'; }
bool EndsName(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' ' || c == '"' || c == ',' || c == ';'; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The rule read straight off the whole text, independently of the piecewise finder.
bool NamedInWhole(std::string_view text, std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (end != text.size() && !EndsName(text[end])) continue;
        const auto before = [&](std::size_t back) { return at >= back ? text[at - back] : '\0'; };
        const bool alone = at == 0 || StartsName(before(1)) ||
                           (before(1) == '\\' && (at == 1 || StartsName(before(2)))) ||
                           (before(1) == '\\' && before(2) == '.' && (at == 2 || StartsName(before(3)))) ||
                           (before(1) == '\\' && before(2) == ':' && at >= 3 && Letter(before(3)));
        if (alone) return true;
    }
    return false;
}

// The naming part as the heuristic once made it from the whole text.
std::string NamingPart(const std::string& text, bool& unusable) {
    unusable = false;
    if (velnor::CodePointCount(text) <= velnor::kAutorunTextLimit) return text;
    const std::size_t open = text.find("OPEN");
    if (open == std::string::npos) {
        unusable = true;
        return {};
    }
    return text.substr(open);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velnor::test_support::InputFile input;
    if (size < 2) return 0;
    const std::size_t pieceBytes = 1 + data[0] % 64;
    const std::size_t nameLength = 1 + data[1] % 12;
    const std::string raw(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string path = input.Write(data + 2, size - 2);
    const std::string whole = velnor::AutorunText(raw);

    {
        velnor::AutorunTextReader reader(input.files, path, pieceBytes);
        std::string pieces;
        for (std::string piece; reader.Next(piece);) {
            if (piece.empty()) std::abort();
            pieces += piece;
        }
        if (pieces != whole) std::abort();
    }

    bool unusable = false;
    const std::string naming = NamingPart(whole, unusable);
    {
        velnor::AutorunTextReader reader(input.files, path, pieceBytes);
        velnor::AutorunNamingText part(reader);
        std::string pieces;
        for (std::string piece; part.Next(piece);) pieces += piece;
        if (pieces != naming || part.Unusable() != unusable) std::abort();
    }

    std::vector<std::uint64_t> bits;
    velnor::NameBeginnings beginnings(bits);
    for (std::size_t from = 0; from < naming.size(); from += pieceBytes) {
        beginnings.Feed(std::string_view(naming).substr(from, pieceBytes));
    }
    beginnings.Finish();

    // Names taken from the text itself, so that they occur; each looked up in pieces of the
    // naming part and in the whole of it.
    for (std::size_t at = 0; at + nameLength <= naming.size(); at += 1 + naming.size() / 8) {
        const std::string_view name = std::string_view(naming).substr(at, nameLength);
        const bool expected = NamedInWhole(naming, name);
        if (velnor::AutorunTextNames(naming, name) != expected) std::abort();
        if (expected && !velnor::NameBeginnings::MayHold(bits, name)) std::abort();
        velnor::NameInText finder(name, true);
        for (std::size_t from = 0; from < naming.size(); from += pieceBytes) {
            finder.Feed(std::string_view(naming).substr(from, pieceBytes));
        }
        if (finder.Finish() != expected) std::abort();
        velnor::NameInText plain(name, false);
        for (std::size_t from = 0; from < whole.size(); from += pieceBytes) plain.Feed(std::string_view(whole).substr(from, pieceBytes));
        if (plain.Finish() != (whole.find(name) != std::string::npos)) std::abort();
    }
    return 0;
}
