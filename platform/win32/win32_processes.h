// Processes and services of the real system: the native interface of ntdll for processes,
// threads and modules (with the debug privilege where an ending needs it), and the service
// control manager of advapi32.
#pragma once

#include "platform/win32/win32_handles.h"

#include "platform/processes.h"
#include "platform/services.h"

namespace velnor::platform::win32 {

class Win32Processes : public IProcesses {
public:
    std::vector<ProcessRecord> ListProcesses() override;
    std::vector<ModuleRecord> ListProcessModules(ProcessId pid) override;
    int SuspendResumeProcess(ProcessId pid, bool resume) override;
    bool TerminateProcessNative(ProcessId pid) override;
    bool DebugActiveProcess(ProcessId pid) override;
    bool TerminateWithDebugPrivilege(ProcessId pid, std::uint32_t exitCode) override;
    bool StartProgram(std::string_view path) override;
    int UnloadRemoteModule(ProcessId pid, Address base) override;
    ProcessId OwnProcessId() override;
};

class Win32Services : public IServices {
public:
    std::vector<ServiceRecord> ListServices(std::string_view machine, ServiceKinds kinds) override;
    int StopOrDeleteService(std::string_view machine, std::string_view name, bool remove) override;
};

}  // namespace velnor::platform::win32
