// The "Processes Manager" tab: every running process in lvProses with the flags that point at
// suspicious ones (hidden from the system list, being debugged, not readable, image hidden), the
// modules of the process last clicked in lstModule, and the context menu mnProses that refreshes,
// kills, restarts, pauses, resumes or shows the Properties of a process; a double-click on a
// module unloads it from its process.
#pragma once

#include <string>
#include <string_view>

#include "platform/processes.h"
#include "platform/widgets.h"

namespace velnor {

struct Context;

// Columns of lvProses.
enum ProcessColumn : int {
    kProcessName = 0,
    kProcessStartup = 1,
    kProcessId = 2,
    kProcessParent = 3,
    kProcessHidden = 4,
    kProcessInDebug = 5,
    kProcessLocked = 6,
    kProcessSize = 7,
    kProcessPath = 8,
};

// The file made for a moment in Documents whose icon is the shell's generic program icon.
inline constexpr const char* kGenericIconFileName = "00.exe";

// Fills lvProses from the system's process list, each row with the shell's icon of its image
// file (the generic program icon where there is none), and sets frproses.
void LoadProcessList(Context& ctx);
// Fills lstModule with the modules of a process and sets frModule.
void LoadModuleList(Context& ctx, platform::ProcessId pid);
// A line of lstModule: "0x", the base in upper-case hexadecimal (at least 8 digits), " - ", the
// drive path.
std::string ModuleLine(platform::Address base, std::string_view path);
// "Paused" / "Ps-Failed" for a pause, "Resumed" / "Rs-Failed" for a resume.
std::string PauseOrResumeProcess(Context& ctx, platform::ProcessId pid, bool pause);
// Unloads the module a lstModule line names from the process and tells how it went.
void UnloadSelectedModule(Context& ctx, std::string_view line, platform::ProcessId pid);

// Handlers of lvProses, mnProses and lstModule.
void ProcessRowClick(Context& ctx, int row, ui::MouseButton button);
void KillSelectedProcess(Context& ctx, bool restart);
void PauseSelectedProcess(Context& ctx, bool pause);
void SelectedProcessProperties(Context& ctx);
void ModuleDoubleClick(Context& ctx);

// Connects the handlers, the header sorting of lvProses and the tab's reload on selection.
void WireProcessManager(Context& ctx);

}  // namespace velnor
