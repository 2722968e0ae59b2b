#include "engine/autorun_text.h"

#include <algorithm>

#include "platform/text.h"
#include "text/text.h"

namespace velnor {

namespace {

constexpr std::string_view kAutorunOpen = "OPEN";
// The characters before an occurrence that tell whether it stands alone (".\", "X:\").
constexpr std::size_t kContextBefore = 3;

bool IsBlankOrLineBreak(char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }

// What may stand right before a name (or before the "\" or ".\" that leads it to the root).
bool IsNameStart(char c) { return IsBlankOrLineBreak(c) || c == '=' || c == '"'; }

// What may stand right after a name.
bool IsNameEnd(char c) { return IsBlankOrLineBreak(c) || c == '"' || c == ',' || c == ';'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether a name may begin at `at` of a text whose characters `charAt` gives (no more than the
// three before `at` are asked for): the start of the text, or behind a blank, a line break, "="
// or '"', each possibly followed by "\" or ".\", or behind a drive root "X:\".
template <class CharAt>
bool BeginsName(std::size_t at, const CharAt& charAt) {
    if (at == 0 || IsNameStart(charAt(at - 1))) return true;
    if (charAt(at - 1) != '\\') return false;
    if (at == 1 || IsNameStart(charAt(at - 2))) return true;                            // \name
    if (charAt(at - 2) == '.' && (at == 2 || IsNameStart(charAt(at - 3)))) return true;  // .\name
    return at >= 3 && charAt(at - 2) == ':' && IsAsciiLetter(charAt(at - 3));            // X:\name
}

constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;

std::uint64_t HashStep(std::uint64_t hash, char c) { return (hash ^ static_cast<unsigned char>(c)) * kFnvPrime; }

// The hash of a beginning: the first kPrefixChars bytes of a longer name, or a whole shorter name
// of `length` bytes.
std::uint64_t BeginningHash(std::uint64_t bytesHash, std::size_t length) {
    std::uint64_t x = bytesHash ^ (0x9E3779B97F4A7C15ULL * (length + 1));
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD93ULL;
    return x ^ (x >> 32);
}

// A byte that is a character of its own in every ANSI code page: neither the first nor a later
// byte of a longer one (those are 0x40 and above wherever a code page has them).
bool EndsACharacterEverywhere(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b != 0 && b < 0x40;
}

}  // namespace

std::string AutorunText(std::string_view fileText) {
    std::string bytes(fileText);
    std::erase(bytes, '\0');
    return platform::UpperCase(platform::AnsiToUtf8(bytes));
}

bool AutorunTextNames(std::string_view text, std::string_view path) {
    NameInText finder(path, true);
    finder.Feed(text);
    return finder.Finish();
}

// ------------------------------------------------------------------------ TextWindow

void TextWindow::Trim(std::size_t before) {
    const std::size_t keepFrom = next > before ? next - before : 0;
    if (keepFrom > base) {
        text.erase(0, keepFrom - base);
        base = keepFrom;
    }
}

// ------------------------------------------------------------------------ NameInText

NameInText::NameInText(std::string_view name, bool standAlone) : name_(name), standAlone_(standAlone) {}

bool NameInText::Feed(std::string_view piece) {
    if (found_ || name_.empty()) return found_;
    window_.text.append(piece);
    Examine(false);
    window_.Trim(kContextBefore);
    return found_;
}

bool NameInText::Finish() {
    if (!found_ && !name_.empty()) Examine(true);
    return found_;
}

void NameInText::Examine(bool textEnded) {
    TextWindow& w = window_;
    const std::size_t end = w.End();
    for (std::size_t at = w.text.find(name_, w.next - w.base); at != std::string::npos; at = w.text.find(name_, at + 1)) {
        const std::size_t place = w.base + at;
        // What follows an occurrence at the end of what has arrived is not known yet.
        if (place + name_.size() == end && !textEnded) {
            w.next = place;
            return;
        }
        if (!standAlone_ || StandsAlone(place)) {
            found_ = true;
            return;
        }
    }
    // Every place that has a whole occurrence's room after it is examined.
    if (end >= name_.size()) w.next = std::max(w.next, end - name_.size() + 1);
}

bool NameInText::StandsAlone(std::size_t at) const {
    const std::size_t end = at + name_.size();
    if (end < window_.End() && !IsNameEnd(window_.At(end))) return false;
    return BeginsName(at, [this](std::size_t place) { return window_.At(place); });
}

// ------------------------------------------------------------------------ NameBeginnings

NameBeginnings::NameBeginnings(std::vector<std::uint64_t>& bits) : bits_(bits) { bits_.assign(kBits / 64, 0); }

void NameBeginnings::Feed(std::string_view piece) {
    window_.text.append(piece);
    Mark(false);
    window_.Trim(kContextBefore);
}

void NameBeginnings::Finish() { Mark(true); }

void NameBeginnings::Set(std::uint64_t hash) {
    const std::size_t bit = static_cast<std::size_t>(hash) & (kBits - 1);
    bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

void NameBeginnings::Mark(bool textEnded) {
    TextWindow& w = window_;
    const std::size_t end = w.End();
    const auto charAt = [&w](std::size_t place) { return w.At(place); };
    // A place is looked at once the kPrefixChars bytes from it are there (or the text has ended).
    for (; w.next < end && (textEnded || w.next + kPrefixChars <= end); ++w.next) {
        if (!BeginsName(w.next, charAt)) continue;
        std::uint64_t hash = kFnvOffset;
        for (std::size_t length = 0; length < kPrefixChars; ++length) {
            const std::size_t place = w.next + length;
            if (length > 0 && (place == end || IsNameEnd(w.At(place)))) Set(BeginningHash(hash, length));
            if (place == end) break;
            hash = HashStep(hash, w.At(place));
        }
        if (w.next + kPrefixChars <= end) Set(BeginningHash(hash, kPrefixChars));
    }
}

bool NameBeginnings::MayHold(const std::vector<std::uint64_t>& bits, std::string_view name) {
    if (name.empty()) return false;
    if (bits.size() != kBits / 64) return true;
    const std::size_t length = std::min(name.size(), kPrefixChars);
    std::uint64_t hash = kFnvOffset;
    for (std::size_t i = 0; i < length; ++i) hash = HashStep(hash, name[i]);
    const std::size_t bit = static_cast<std::size_t>(BeginningHash(hash, length)) & (kBits - 1);
    return (bits[bit / 64] >> (bit % 64) & 1) != 0;
}

// ------------------------------------------------------------------------ AutorunTextReader

AutorunTextReader::AutorunTextReader(classFile& files, std::string_view path, std::size_t pieceBytes)
    : files_(files), file_(files.Open(path, 1, 4)), pieceBytes_(std::max<std::size_t>(pieceBytes, 1)) {
    const std::int64_t size = files_.FullSize(file_.Get());
    size_ = size > 0 && size <= kMaxTextFileSize ? size : 0;
}

bool AutorunTextReader::Next(std::string& piece) {
    while (offset_ < size_ || !carried_.empty()) {
        std::string raw = std::move(carried_);
        carried_.clear();
        if (offset_ < size_) {
            const std::size_t had = raw.size();
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(pieceBytes_), size_ - offset_));
            raw.resize(had + want);
            const std::int64_t got =
                files_.ReadAt(file_.Get(), static_cast<std::uint64_t>(offset_),
                              std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(raw.data() + had), want));
            if (got < 0) return false;
            raw.resize(had + static_cast<std::size_t>(got));
            offset_ += got;
            // A file that became shorter ends where it ends now.
            if (got == 0) size_ = offset_;
        }
        std::size_t cut = raw.size();
        if (offset_ < size_) {
            const auto last = std::find_if(raw.rbegin(), raw.rend(), EndsACharacterEverywhere);
            if (last != raw.rend()) cut = static_cast<std::size_t>(raw.rend() - last);
        }
        carried_.assign(raw, cut);
        raw.resize(cut);
        piece = AutorunText(raw);
        if (!piece.empty()) return true;
    }
    return false;
}

// ------------------------------------------------------------------------ AutorunNamingText

bool AutorunNamingText::Next(std::string& piece) {
    if (started_) return reader_.Next(piece);
    started_ = true;
    return Start(piece);
}

bool AutorunNamingText::Start(std::string& piece) {
    std::string head, next;
    std::size_t characters = 0;
    while (characters <= kAutorunTextLimit) {
        if (!reader_.Next(next)) {
            piece = std::move(head);
            return !piece.empty();
        }
        characters += CodePointCount(next);
        head += next;
    }
    // A long text counts from its first "OPEN" on.
    for (;;) {
        const std::size_t open = head.find(kAutorunOpen);
        if (open != std::string::npos) {
            piece = head.substr(open);
            return true;
        }
        head.erase(0, head.size() - std::min(head.size(), kAutorunOpen.size() - 1));
        if (!reader_.Next(next)) {
            unusable_ = true;
            return false;
        }
        head += next;
    }
}

// ------------------------------------------------------------------------ whole files

bool AutorunFileNames(classFile& files, std::string_view autorunFile, std::string_view upperPath) {
    AutorunTextReader reader(files, autorunFile);
    AutorunNamingText naming(reader);
    NameInText finder(upperPath, true);
    for (std::string piece; naming.Next(piece);) {
        if (finder.Feed(piece)) return true;
    }
    return finder.Finish();
}

bool AutorunFileContains(classFile& files, std::string_view autorunFile, std::string_view upperText) {
    AutorunTextReader reader(files, autorunFile);
    NameInText finder(upperText, false);
    for (std::string piece; reader.Next(piece);) {
        if (finder.Feed(piece)) return true;
    }
    return finder.Finish();
}

}  // namespace velnor
