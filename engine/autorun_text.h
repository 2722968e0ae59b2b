// The text of a drive's autorun file as the removable-media checks read it: NUL characters
// removed, read in the ANSI code page, upper-cased. A file of any length is read in pieces, so
// that what the checks hold of it stays bounded; the answers are those of the whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/bas_file.h"

namespace velnor {

// An autorun text longer than this many characters is looked at from its first "OPEN" on.
inline constexpr std::size_t kAutorunTextLimit = 300;
// The raw bytes read at a time.
inline constexpr std::size_t kAutorunPieceBytes = 64 * 1024;
// The most of an autorun text the removable-drive heuristic keeps in memory between files.
inline constexpr std::size_t kAutorunCacheBytes = 1024 * 1024;

// A piece of an autorun file (or a whole one) as the checks compare it.
std::string AutorunText(std::string_view fileText);

// Does the upper-cased autorun text name the upper-cased path? Only an occurrence that stands
// alone counts. Before it: the start of the text, a line break, a blank, "=" or '"', each
// possibly followed by "\" or ".\" (the drive's root, as Windows reads open=\run.exe and
// open=.\run.exe), or a drive root "X:\". After it: the end of the text, a line break, a blank,
// '"', "," or ";". So open=data\run.exe names data\run.exe but not the root's run.exe, and the
// letter A of [AUTORUN] names no file called A.
bool AutorunTextNames(std::string_view text, std::string_view path);

// The tail of a text that arrives piece by piece: its characters from `base` on. Places before
// `next` have been looked at; Trim drops what lies more than a few characters before `next`.
struct TextWindow {
    std::string text;
    std::size_t base = 0;
    std::size_t next = 0;

    std::size_t End() const { return base + text.size(); }
    char At(std::size_t absolute) const { return text[absolute - base]; }
    // Keeps the `before` characters ahead of `next` (what a look back from there needs).
    void Trim(std::size_t before);
};

// Looks for a name in a text that arrives piece by piece, holding only the few characters around
// a piece's end that an occurrence across it needs.
class NameInText {
public:
    // standAlone: only an occurrence that stands alone (AutorunTextNames) counts; otherwise any.
    NameInText(std::string_view name, bool standAlone);
    // The next piece of the text; true once the name was found (later pieces change nothing).
    bool Feed(std::string_view piece);
    // The text has ended: whether it holds the name.
    bool Finish();

private:
    void Examine(bool textEnded);
    bool StandsAlone(std::size_t at) const;

    std::string name_;
    bool standAlone_;
    TextWindow window_;  // next: the first place where an occurrence is still unexamined
    bool found_ = false;
};

// Which beginnings of names a text holds, remembered in a fixed table of bits as the text goes
// by piece by piece: at every place where a name may begin (as AutorunTextNames has it), its
// first kPrefixChars bytes, and every shorter run of bytes that something a name may end with
// follows. A name that MayHold denies is not in the text; one it allows may be. So a text too
// long to keep is read again only for the names it may hold.
class NameBeginnings {
public:
    static constexpr std::size_t kPrefixChars = 8;
    static constexpr std::size_t kBits = std::size_t{1} << 23;  // 1 MiB

    // Fills `bits` (made kBits long, all clear).
    explicit NameBeginnings(std::vector<std::uint64_t>& bits);
    void Feed(std::string_view piece);
    // The text has ended.
    void Finish();
    // False only when no occurrence of `name` that stands alone can be in the text.
    static bool MayHold(const std::vector<std::uint64_t>& bits, std::string_view name);

private:
    void Mark(bool textEnded);
    void Set(std::uint64_t hash);

    std::vector<std::uint64_t>& bits_;
    TextWindow window_;  // next: the first place not yet looked at
};

// An autorun file's text in pieces, each as AutorunText makes it. A piece ends behind a byte
// that no code page makes part of a longer character (a line break, a blank, a digit, most
// punctuation), so that converting piece by piece gives the whole text's characters. A file
// larger than kMaxTextFileSize reads as empty, as a whole-file text read does.
class AutorunTextReader {
public:
    // `pieceBytes`: the raw bytes read at a time (at least 1).
    AutorunTextReader(classFile& files, std::string_view path, std::size_t pieceBytes = kAutorunPieceBytes);
    // The next piece (never empty); false at the end of the file or when a read fails.
    bool Next(std::string& piece);

private:
    classFile& files_;
    platform::UniqueFile file_;
    std::int64_t size_ = 0;
    std::int64_t offset_ = 0;
    std::size_t pieceBytes_;
    std::string carried_;  // raw bytes behind the last cut, read but not yet converted
};

// The part of an autorun file's text that the removable-drive heuristic looks up names in: the
// whole text when it holds at most kAutorunTextLimit characters; otherwise the text from its
// first "OPEN" on, or nothing (Unusable) when it holds no "OPEN".
class AutorunNamingText {
public:
    explicit AutorunNamingText(AutorunTextReader& reader) : reader_(reader) {}
    // The next piece of that part; false at its end.
    bool Next(std::string& piece);
    // Known once Next answered false: the text is long and holds no "OPEN".
    bool Unusable() const { return unusable_; }

private:
    bool Start(std::string& piece);

    AutorunTextReader& reader_;
    bool started_ = false;
    bool unusable_ = false;
};

// Whether the file's naming text (AutorunNamingText) names the path; read piece by piece.
bool AutorunFileNames(classFile& files, std::string_view autorunFile, std::string_view upperPath);
// Whether the file's whole text contains the upper-cased text; read piece by piece.
bool AutorunFileContains(classFile& files, std::string_view autorunFile, std::string_view upperText);

}  // namespace velnor
