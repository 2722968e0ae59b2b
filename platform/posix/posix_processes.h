// Linux offers the command-line scanner none of the Windows process and service operations it
// would check (no image sections to suspend, no service manager): the listings are empty and
// every change reports failure, so nothing claims to have stopped or unloaded anything.
#pragma once

#include <unistd.h>

#include "platform/processes.h"
#include "platform/services.h"

namespace velnor::platform::posix {

class PosixProcesses : public IProcesses {
public:
    std::vector<ProcessRecord> ListProcesses() override { return {}; }
    std::vector<ModuleRecord> ListProcessModules(ProcessId) override { return {}; }
    int SuspendResumeProcess(ProcessId, bool) override { return 0; }
    bool TerminateProcessNative(ProcessId) override { return false; }
    bool DebugActiveProcess(ProcessId) override { return false; }
    bool TerminateWithDebugPrivilege(ProcessId, std::uint32_t) override { return false; }
    bool StartProgram(std::string_view) override { return false; }
    int UnloadRemoteModule(ProcessId, Address) override { return 0; }
    ProcessId OwnProcessId() override { return static_cast<ProcessId>(::getpid()); }
};

class PosixServices : public IServices {
public:
    std::vector<ServiceRecord> ListServices(std::string_view, ServiceKinds) override { return {}; }
    int StopOrDeleteService(std::string_view, std::string_view, bool) override { return 0; }
};

}  // namespace velnor::platform::posix
