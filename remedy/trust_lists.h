// The files and the page of the user's exemptions: trusted files, folders and registry values,
// each kept in a small UTF-16LE list file under the Data folder and shown on the "White List" page
// of the settings panel. The lists and their membership tests are model/trust_store.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/trust_store.h"

namespace velnor {

struct Context;

namespace ui {
class ListBox;
}

// "<data folder>\file.db", "\path.db" or "\reg.db".
std::string TrustListFile(Context& ctx, TrustKind kind);
// The header line: U+06DE, "-{TRUST FILE}-" (PATH, REG), U+06DE.
std::string TrustListHeader(TrustKind kind);
// The list box showing the list; nullptr without a main window.
ui::ListBox* TrustListBox(Context& ctx, TrustKind kind);

// Removes every trailing character whose code is 14 or less; done before every write, so a list
// file never ends with a line break.
std::string TrimTrailingControls(std::string_view text);

// Of a list file, only what the tests consult is read: its first kMaxConsultedTrustEntries
// entries, within its first kMaxTrustListReadBytes bytes (room for that many entries of 512
// characters on average). Loading a list therefore costs bounded time and memory however large
// the file grows; the lines beyond are kept in the file by every rewrite.
inline constexpr std::uint64_t kMaxTrustListReadBytes = 32u << 20;

// Reads a list file's bytes as they come: UTF-16LE text, split at CR; the header line is skipped,
// a leading LF (or other code up to 11) of a line is dropped, NULs are removed, and lines shorter
// than kMinTrustEntryLength are skipped. It stops taking bytes once it holds
// kMaxConsultedTrustEntries entries.
class TrustListParser {
public:
    // The next bytes of the file; false once no more are wanted.
    bool Feed(std::span<const std::uint8_t> bytes);
    // The file ended: its last line is complete.
    void End();
    bool Full() const { return entries_.size() >= static_cast<std::size_t>(kMaxConsultedTrustEntries); }
    std::vector<std::string>& Entries() { return entries_; }
    // The byte offset where the lines that were not taken begin (the CR before the first of
    // them); after End with nothing left out, the number of bytes fed.
    std::uint64_t RestOffset() const;

private:
    bool TakeUnit(char16_t unit, std::uint64_t at);
    void EndLine();

    std::vector<std::string> entries_;
    std::u16string line_;
    std::uint64_t offset_ = 0;      // of the next byte fed
    std::uint64_t lineStart_ = 0;   // of the CR that began the current line
    std::uint64_t rest_ = 0;
    int oddByte_ = -1;              // the first byte of a unit whose second byte is still to come
    bool inHeader_ = true;
    bool stopped_ = false;
    bool ended_ = false;
};

// The entries of a whole list file's bytes (TrustListParser).
std::vector<std::string> ParseTrustList(std::span<const std::uint8_t> bytes);
// The list-box row of entry `index` (1-based): the last three digits of the index, "-", the
// entry (001-C:\Tools\tool.exe; entry 1000 is numbered 000).
std::string TrustListRow(std::int32_t index, std::string_view entry);

// Fills the list and its list box from the list's file and stores the count, which it returns.
// A missing file (or a folder in its place) is an empty list.
std::int32_t LoadTrustList(Context& ctx, TrustKind kind);
// Appends one entry to the file (creating the file with its header, and the Data folder, when
// missing), reloads the list and shows the restart notice.
void AddTrustEntry(Context& ctx, TrustKind kind, std::string_view entry);
// Removes the entry of a 0-based list-box row and rewrites the file; a row outside the list
// (-1: nothing selected) changes nothing. The caller reloads.
void RemoveTrustEntry(Context& ctx, TrustKind kind, int row);
// Deletes the file and reloads: the list becomes empty.
void ClearTrustList(Context& ctx, TrustKind kind);

// Start-up: the three lists in the order folders, files, registry.
void LoadTrustLists(Context& ctx);

// Handlers of the "White List" page.
void AddFileClick(Context& ctx);
void AddPathClick(Context& ctx);
void DeleteSelectedClick(Context& ctx, TrustKind kind);
void TrustListClick(Context& ctx, TrustKind kind);
// "Add to Exception" of the result lists' menu: ContextObject onto the file list when it names an
// existing file (the first selected malware row leaves its list), otherwise its key path up to
// " =>" onto the registry list (the first selected registry row leaves its list).
void MenuAddToException(Context& ctx);

// Connects the page's buttons and list boxes, and "Add to Exception".
void WireTrustLists(Context& ctx);

}  // namespace velnor
