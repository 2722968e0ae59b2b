// Victims given back instead of deleted: a web page with a script dropper appended is cut back to
// the page, and a worm that carries the programs it infected inside its own copy gives them up
// into a restore folder beside it. Both run only when the user fixes such a row.
//
// The infected file goes only once what it held is safe: the clean page or every carried program
// must be on disk, read back equal, before the infected file is deleted; otherwise it stays where
// it is for another try.
//
// Both work on the infected file as the fix opened it again (files/checked_object.h): it is read
// and deleted through what was opened, and what they write is created anew in the folder opened
// with it, never over an existing name (a taken name passes to the next of its series,
// "index.htm (2).html"), and a restore folder that is a link or a file is not used.
#pragma once

#include <string>
#include <string_view>

#include "files/checked_object.h"

namespace velnor {

struct Context;

// What the dropper appends to a page; everything before it is the page.
inline constexpr std::string_view kScriptMarker = "<SCRIPT Language=VBScript>";
// What stands before each program the worm carries ("MZ" starts the program).
inline constexpr std::string_view kProgramMarker = "|||||MZ";
// The restore folder of a file P is P + this suffix; its programs are "file_restore_(n).exe".
inline constexpr std::string_view kRestoreFolderSuffix = "_FULL_RESTORE";
// The last program given back is also copied to P + this suffix.
inline constexpr std::string_view kRestoredCopySuffix = "_restore.exe";

// Writes the page before the first script marker as a new file named `outputName` (or the next
// free name of its series) in the page's folder, then deletes the infected page. True when the
// output holds exactly the page and the infected file is gone. Without the marker, or when the
// page cannot be read or written, nothing is written or deleted and the answer is false.
bool CleanScriptInfection(Context& ctx, ReopenedObject& page, std::string_view outputName);
// The same on what the path names now; the output is named by the last component of
// `outputPath` and written in the page's folder.
bool CleanScriptInfection(Context& ctx, std::string_view infectedPath, std::string_view outputPath);

// One restore writes at most this many programs: a carrier stuffed with markers would otherwise
// write files for minutes. With more, the carrier stays (not everything it holds was given back).
inline constexpr int kMaxRestoredPrograms = 256;

struct RestoreOutcome {
    int restored = 0;             // programs written and read back equal
    int carried = 0;              // programs found in the carrier (also those beyond the bound)
    bool carrierRemoved = false;  // the infected file no longer exists
};

// P + "_FULL_RESTORE\file_restore_(n).exe".
std::string RestoredProgramPath(std::string_view path, int n);

// The worm's own copy, lying in the Windows folder (or below it) or in the user's Startup folder,
// carries nothing of the user's: it is only deleted. Elsewhere every carried program is written to
// the restore folder and read back; only when all of them came back equal is the carrier deleted,
// and the last one is copied to P + "_restore.exe". A file that carries none is deleted. A restore
// folder that exists as anything but a plain folder stops the restore: nothing is written, the
// carrier stays.
RestoreOutcome RestoreEmbeddedPrograms(Context& ctx, ReopenedObject& carrier);
// The same on what the path names now.
RestoreOutcome RestoreEmbeddedPrograms(Context& ctx, std::string_view path);

// Whether a folder is the container or lies inside it: compared without case, the container's
// text ending where a path component ends (C:\WINNT holds C:\WINNT\system32, not C:\WINNT2).
bool IsInsideFolder(std::string_view folder, std::string_view container);

}  // namespace velnor
