// The traces USB worms leave on a drive: an autorun file that starts them, shortcuts that run a
// script host or an oddly named program, and the user's own files and folders hidden away.
//
// CheckRemovableTarget is the first test of the heuristic chain; CheckShortcutRunner (and its
// guard variant) the shortcut step of the per-file check; CheckAutorunFile the check of a drive
// root's files before they are handed to the per-file check; CheckHiddenObject the walker's
// hidden check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/autorun_text.h"

namespace velnor {

struct Context;
struct HeuristicCaches;

// Every name these checks report (shortcut rows add the runner's index).
inline constexpr std::string_view kFsdName = "Detect With FSD";
inline constexpr std::string_view kInfoMalwareRunner = "Malware Runner";
inline constexpr std::string_view kInfoSuspected = "Suspected";
inline constexpr std::string_view kInfoHiddenFile = "Hidden File";
inline constexpr std::string_view kInfoHiddenFolder = "Hidden Folder";
inline constexpr int kIconRunner = 1;
inline constexpr int kIconHiddenFile = 0;
inline constexpr int kIconHiddenFolder = 1;

// The programs a malicious shortcut starts, compared with the lower-cased file name of its
// target; the index is the digit of the shortcut's row.
inline constexpr std::array<std::string_view, 2> RunnerNames = {"\r.com", "wscript.exe"};

// The attribute values that count as hidden; any other value (hidden with system and read-only,
// 7, or with system and archive, 38, among them) does not.
inline constexpr std::array<std::uint32_t, 9> HiddenAttributeSets = {2, 3, 6, 18, 19, 22, 34, 35, 50};
bool IsHiddenAttributeSet(std::uint32_t attributes);

// Test 1 of the heuristic chain: a file on a removable drive is malware when the drive's
// Autorun.Inf names it or when it is the target of a shortcut in the drive's root. Each such file
// (and a shortcut target found on the way) is remembered as a temporary sample, so that its
// copies elsewhere are found too; a full sample list is left as it is. Uses and fills
// Context::heuristicCaches.
bool CheckRemovableTarget(Context& ctx, std::string_view path);

// The caches belong to one drive root (upper-cased, "E:\"): a file of another root empties them.
void FollowDriveRoot(HeuristicCaches& caches, std::string_view root);

// The first shortcut in the drive root ("E:\") whose (resolved) target is an existing file on the
// same drive: that target's path, upper-cased; empty when there is none.
std::string FindRootShortcutTarget(Context& ctx, std::string_view root);

// A shortcut whose target is one of the RunnerNames: the shortcut's row ("Malware Runner") and,
// when the program it runs lies on the same removable drive and can be read, that program's row
// ("Suspected"), which is then held locked until the lock table is released. True when it added
// rows. The scan's variant adds to lvMalware and counts the program's row (the caller counts the
// shortcut's); the guard's adds to lvRTP and counts nothing.
bool CheckShortcutRunner(Context& ctx, std::string_view path);
bool GuardCheckShortcutRunner(Context& ctx, std::string_view path);

// A drive root's AUTORUN.INF that is hidden (and not trusted) or that starts the script host:
// its row in lvMalware, counted. True when it added the row (the file is then not checked
// further).
bool CheckAutorunFile(Context& ctx, std::string_view path);

// A hidden file or folder: its row in lvHidden, dimmed, counted in HiddenFound. True when it
// added the row. The first form reads the path's attributes; the second takes the attribute
// value the caller already has (a listing's entry).
bool CheckHiddenObject(Context& ctx, std::string_view path, bool isFolder);
bool CheckHiddenObject(Context& ctx, std::string_view path, bool isFolder, std::uint32_t attributes);

}  // namespace velnor
