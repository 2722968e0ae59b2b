// Two defences against malware that spreads over removable drives: a poll of the drive letters
// that offers a scan of a new removable drive, and Guardian folders, which bear the names of the
// files such malware writes (autorun.inf on a drive, four program names in the Windows folder) so
// that it can neither create its file nor easily remove the folder in its way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

struct Context;

// Only these letters are ever looked at.
inline constexpr char kFirstPolledLetter = 'C';
inline constexpr char kLastPolledLetter = 'U';
// The attributes of every folder of a Guardian: system, hidden and read-only.
inline constexpr std::uint32_t kGuardianAttributes = 7;

// The highest removable letter now present becomes RemovableDriveLetter (kept when none is).
void RememberRemovableDrive(Context& ctx);
// True when a removable drive above RemovableDriveLetter is present: the lowest such letter is
// remembered. Otherwise the highest removable letter below it (0 when none) is remembered, so that
// a drive pulled and plugged again is noticed.
bool FindNewRemovableDrive(Context& ctx);
// tmFlash's tick: a new removable drive is announced, and on Yes scanned alone.
void PollRemovableDrives(Context& ctx);
// " [ LABEL (E) ] " without its closing mark: the drive as the balloons and the question name it.
std::string DriveMention(std::string_view label, char letter);

// The Guardian of `name` in `folder`: folder\name, then \CON\ and \NUL\ inside it, each made
// system, hidden and read-only right after it was created. False at the first step that failed;
// what was made stays.
bool CreateGuardFolder(Context& ctx, std::string_view folder, std::string_view name);
// The "Create Guardian for Drive and Removable Drive" button: the Guardian of autorun.inf on the
// drive chosen in Drive1.
void CreateDriveGuardian(Context& ctx);
// The menu entry "Create Guardian": the four Guardians in the Windows folder.
void CreateSystemGuardians(Context& ctx);
// Drive1's entries: every drive present, "x: [label]" (the label may be empty).
void FillDriveList(Context& ctx);

void WireRemovableDrives(Context& ctx);

}  // namespace velnor
