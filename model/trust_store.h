// The user's exemptions as the program holds them: trusted files, folders and registry values,
// and the membership tests the detectors ask before they report anything. remedy/trust_lists
// loads them from their files and runs their page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

struct Context;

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

// The membership tests, case-insensitive by the locale's rules. A file is trusted when its path
// equals an entry; a folder when it is an entry or lies below one (a drive-root entry covers its
// drive); a registry value when its key-path text equals an entry. An empty text is never trusted.
bool IsFileTrusted(const Context& ctx, std::string_view path);
bool IsFolderTrusted(const Context& ctx, std::string_view path);
bool IsRegistryTrusted(const Context& ctx, std::string_view keyPath);

}  // namespace velnor
