/*
 * Checks the system-phase options against the build and against the phases the program has, then
 * trims the program's phase table to those asked for and sets the run's target flags. It also
 * builds the protected-file list. SelectSystemPhases refuses before it changes anything.
 */
#include "cli/system_phases.h"

#include <string>

#include "app/main_window.h"
#include "model/context.h"
#include "system/protected_files.h"

namespace velnor::cli {

bool SystemPhasesAllowed(const SystemPhaseOptions& asked) {
    // Asking for nothing is allowed on any platform; on Windows every option is allowed.
    if (!asked.Any() || kOnWindows) return true;
    Complain("--registry, --services, --processes, --modules, --startup and --system are the system phases of "
             "velnor.exe, the Windows build; Linux has none of them");
    return false;
}

bool SelectSystemPhases(Context& ctx, const SystemPhaseOptions& asked) {
    // --system (all) turns on each of the five phases.
    const bool registry = asked.registry || asked.all;
    const bool services = asked.services || asked.all;
    const bool processes = asked.processes || asked.all;
    const bool modules = asked.modules || asked.all;
    const bool startup = asked.startup || asked.all;
    SystemPhases& phases = ctx.phases;

    const struct {
        bool asked;
        bool present;
        const char* option;
        const char* phase;
    } wanted[] = {
        {registry, static_cast<bool>(phases.CheckRegistryValues), "--registry", "registry-value"},
        {services, static_cast<bool>(phases.CheckServices), "--services", "service"},
        {processes, static_cast<bool>(phases.CheckProcesses), "--processes", "running-process"},
        {modules, static_cast<bool>(phases.CheckProcesses), "--modules", "loaded-module"},
        {startup, static_cast<bool>(phases.CheckStartup), "--startup", "startup-entry"},
    };
    bool complete = true;
    // Every missing phase gets its own complaint. Nothing is changed until all are present, so a
    // refused run leaves ctx.phases whole.
    for (const auto& w : wanted) {
        if (w.asked && !w.present) {
            Complain(std::string(w.option) + ": this velnor has no " + w.phase + " phase yet");
            complete = false;
        }
    }
    if (!complete) return false;

    if (!registry) phases.CheckRegistryValues = nullptr;
    if (!services) phases.CheckServices = nullptr;
    if (!startup) phases.CheckStartup = nullptr;
    if (!processes && !modules) {
        phases.CheckProcesses = nullptr;
    } else if (!processes || !modules) {
        // The run asks for the processes and then for their modules: only the one wanted runs.
        phases.CheckProcesses = [check = std::move(phases.CheckProcesses), processes, modules](
                                    Context& c, bool withModules, ui::Label& status) {
            // With --modules alone, a call with withModules false does nothing and a call with
            // true runs the check; with --processes alone it is the reverse.
            if (withModules ? modules : processes) check(c, withModules, status);
        };
    }
    ctx.flags.TargetRegistry = registry;
    // --services also targets processes, not only --processes and --modules.
    ctx.flags.TargetProcesses = services || processes || modules;
    ctx.flags.TargetStartup = startup;
    return true;
}

void BuildProtectedFiles(Context& ctx, const ScanOptions& options) {
    const bool changesSystem = options.fix || options.phases.services || options.phases.all;
    // The list is always built. The warning comes only when it came out empty, on Windows, and the
    // run may change the system (--fix, --services or --system).
    if (BuildProtectedFileList(ctx) == 0 && kOnWindows && changesSystem) {
        Complain(std::string("warning: ") + kNoProtectedListWarning + " !");
    }
}

}  // namespace velnor::cli
