// The user's exemptions: trusted files, folders and registry values, each kept in a small
// UTF-16LE list file under the Data folder and shown on the "White List" page of the settings
// panel. The detectors, the registry checks and the real-time guard ask the membership tests
// before they report anything.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

struct Context;

namespace ui {
class ListBox;
}

enum class TrustKind { Files, Folders, Registry };

// The tests count with a 16-bit signed counter: entries past this one are never consulted.
inline constexpr std::int32_t kMaxConsultedTrustEntries = 32767;
// Lines shorter than this (in characters) are no entries: the shortest one is a drive root (D:\).
inline constexpr std::size_t kMinTrustEntryLength = 3;

struct TrustList {
    // The entries in file order; list-box row r shows entries[r]. "Delete Selected" empties a
    // slot, and the reload that follows it removes the slot.
    std::vector<std::string> entries;
    // The entries as the tests compare them, upper-cased once per load instead of per test.
    std::vector<std::string> upper;
    // Set only by LoadTrustList.
    std::int32_t count = 0;
};

struct TrustLists {
    TrustList TrustedFiles;
    TrustList TrustedFolders;
    TrustList TrustedRegistry;
    // The folder holding the list files; empty: ProgramFolder + "\Data". The command-line
    // scanner points it at its --data folder.
    std::string dataFolder;
};

TrustList& TrustListOf(Context& ctx, TrustKind kind);
// "<data folder>\file.db", "\path.db" or "\reg.db".
std::string TrustListFile(Context& ctx, TrustKind kind);
// The header line: U+06DE, "-{TRUST FILE}-" (PATH, REG), U+06DE.
std::string TrustListHeader(TrustKind kind);
// The list box showing the list; nullptr without a main window.
ui::ListBox* TrustListBox(Context& ctx, TrustKind kind);

// Removes every trailing character whose code is 14 or less; done before every write, so a list
// file never ends with a line break.
std::string TrimTrailingControls(std::string_view text);

// The entries of a list file's bytes: UTF-16LE text, split at CR; the header line is skipped, a
// leading LF (or other code up to 11) of a line is dropped, NULs are removed, and lines shorter
// than kMinTrustEntryLength are skipped.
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

// The membership tests, case-insensitive by the locale's rules. A file is trusted when its path
// equals an entry; a folder when it is an entry or lies below one (a drive-root entry covers its
// drive); a registry value when its key-path text equals an entry. An empty text is never trusted.
bool IsFileTrusted(const Context& ctx, std::string_view path);
bool IsFolderTrusted(const Context& ctx, std::string_view path);
bool IsRegistryTrusted(const Context& ctx, std::string_view keyPath);

// Start-up: the three lists in the order folders, files, registry.
void LoadTrustLists(Context& ctx);

// Handlers of the "White List" page ("Add to Exception" of the result lists is MenuAddToException).
void AddFileClick(Context& ctx);
void AddPathClick(Context& ctx);
void DeleteSelectedClick(Context& ctx, TrustKind kind);
void TrustListClick(Context& ctx, TrustKind kind);

// Connects the page's buttons and list boxes.
void WireTrustLists(Context& ctx);

}  // namespace velnor
