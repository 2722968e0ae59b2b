// The walker turns folders into files for the per-file check: the recursive walk, the counting
// pass that sizes the progress bar, the files lying in the drive roots, and flat folder listings.
// Every loop yields to the message loop after each directory entry, so a press on the scan
// button can clear WalkActive in between; the walk and the count stop at their next test, at
// every level of the recursion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/bas_file.h"

namespace velnor {

struct Context;
namespace ui {
class Label;
}

// The quick-scan filter: a file is checked when the last three characters of its path occur
// anywhere in this text.
inline constexpr std::string_view QuickScanExtensions =
    "SYS LNK VBE HTM HTT EXE DLL VBS VMX TML .DB COM SCR BAT INF TML CMD TXT PIF MSI";

// Walks the folder and every folder below it, handing each file to ScanFile (subject to the
// QuickScan option). `label` shows the folder being walked; `progress` moves PB1 while the
// pre-count is active; `top` marks the caller's own call (it re-arms WalkActive).
void WalkFolder(Context& ctx, std::string_view folder, ui::Label& label, bool progress, bool top);

// WalkFolder (top-level) over a drive root whose own files are checked as ScanRoots checks a
// root's files: each counted as found and checked whatever QuickScan says, the autorun check
// first and ScanFile only when that did not report it; then the hidden check as the walk does.
// The folders in the root are walked as WalkFolder walks them. Each file is checked once.
void WalkDriveRoot(Context& ctx, std::string_view root, ui::Label& label, bool progress);

// Counts the folders and files below the path into PreCountFolders and PreCountFiles, showing
// the running totals in lbStatus each time a folder is done. Never opens a file.
void PreCount(Context& ctx, std::string_view path, bool top);

// Ends the walk or count in progress.
void StopWalk(Context& ctx);

// Checks the files lying directly in the root of each fixed or removable drive C: to K:.
void ScanRoots(Context& ctx, ui::Label& label);

// The files (not folders) lying directly in the folder, as full paths in find order; the count.
// 0 (and an empty table) when the folder cannot be listed or holds more than kMaxListedFiles.
int ListFolderFiles(Context& ctx, std::string_view folder, std::vector<std::string>& table);

// Hands every file lying directly in the folder to the real-time guard's check.
void ScanFolderFiles(Context& ctx, std::string_view folder);

// True when the last three characters of the path, upper-cased, occur in the upper-cased list.
// It looks at characters, not at an extension: "NOTEXE" matches "EXE", "x.js" does not.
bool HasListedExtension(std::string_view path, std::string_view list);

// The roots ("C:\") of the fixed and removable drives among C: to K:; the count.
int ListFixedDrives(Context& ctx, std::vector<std::string>& roots);

}  // namespace velnor
