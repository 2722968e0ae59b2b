// The system phases of a scan run: the registry values, the services, the running processes and
// their modules, and the startup entries. Each is set by the subsystem that owns it when it is
// wired (its WireX) and stays empty until then; the scan run calls the ones that are set, in the
// order of the members below, under the run's target flags. Each phase writes the object it is
// working on into the status label it is given.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velnor {

struct Context;

namespace ui {
class Label;
}

struct SystemPhases {
    // The registry values (target "Registry"); `clean` is the option CleanRegistryBeforeScan.
    std::function<void(Context&, ui::Label& status, bool clean)> CheckRegistryValues;
    // The services (target "Processes"); `deleteDetected` is on in a scan run.
    std::function<void(Context&, ui::Label& status, bool deleteDetected)> CheckServices;
    // The running processes, or with `modules` their loaded modules (target "Processes"); also
    // the first-load process scan at start-up (modules off).
    std::function<void(Context&, bool modules, ui::Label& status)> CheckProcesses;
    // The Run keys, Winlogon values and, with `includeFolders`, the Startup folders (target
    // "Startup").
    std::function<void(Context&, ui::Label& status, bool includeFolders)> CheckStartup;
    // The files that the startup entries start (with `includeFolders`, those of the Startup
    // folders too), set by the startup subsystem; the process manager counts them per process.
    std::function<std::vector<std::string>(Context&, bool includeFolders)> StartupFiles;
};

}  // namespace velnor
