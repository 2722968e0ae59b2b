// The scan run's services, process and module phases: every service executable, process image
// and loaded module is checked as a file, and what is detected is neutralised at once (a service
// stopped and deleted, a process suspended) or after the pass (processes killed and their files
// locked, the hosts of detected modules killed and started again, the module files locked). The
// program's own process and the files Windows needs are never touched.
#pragma once

#include <string>
#include <string_view>

#include "platform/processes.h"

namespace velnor {

struct Context;

namespace ui {
class Label;
}

// Information texts of the rows these phases neutralise.
inline constexpr std::string_view kInfoNeededBySystem = "File is needed by system to run normally !";
inline constexpr std::string_view kInfoServiceDestroyed = "Service Destroyed";
inline constexpr std::string_view kInfoServiceNotDestroyed = "Service Fail Destroyed !";
inline constexpr std::string_view kInfoProcessKilled = "in Memory [Terminated+Locked]";
inline constexpr std::string_view kInfoModuleUnloaded = "[Unload From Process]";
inline constexpr int kIconNeededBySystem = 7;

// A service executable path as a file path: "\SystemRoot\..." and "system32\..." lie under the
// Windows folder; anything else is taken as it stands.
std::string ServiceImagePath(Context& ctx, std::string_view path);

// The services phase: every installed service's executable is checked; with `deleteDetected` a
// detected one's service is stopped and deleted unless the file is protected.
void CheckServices(Context& ctx, ui::Label& status, bool deleteDetected);
// The process phase, or with `modules` the module phase: every running process's image is
// checked (a running wscript.exe of the system folder is ended unchecked) and, in the module
// phase, the modules of every process whose image was not detected.
void CheckProcesses(Context& ctx, bool modules, ui::Label& status);

// Sets the services and process phases of the scan run.
void WireRunningObjects(Context& ctx);

}  // namespace velnor
