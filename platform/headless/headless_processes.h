// Processes and services as a test scripts them: each call acts on the in-memory tables below
// and is noted in `calls`, so a test sees what the program asked of the system, in order.
#pragma once

#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/services.h"

namespace velnor::headless {

class ScriptedProcesses : public platform::IProcesses {
public:
    struct Module {
        platform::ModuleRecord record;
        int loadCount = 1;         // FreeLibrary calls until it is gone
        bool unloadFails = false;  // FreeLibrary fails in the process
    };
    struct Process {
        platform::ProcessRecord record;
        std::vector<Module> modules;
        int suspendCount = 0;
        bool threadsRefused = false;    // its threads cannot be opened
        bool terminateRefused = false;  // the native termination fails
        bool debugRefused = true;       // attaching as debugger fails
        bool privilegedKillRefused = true;
    };

    std::vector<platform::ProcessRecord> ListProcesses() override;
    std::vector<platform::ModuleRecord> ListProcessModules(platform::ProcessId pid) override;
    int SuspendResumeProcess(platform::ProcessId pid, bool resume) override;
    bool TerminateProcessNative(platform::ProcessId pid) override;
    bool DebugActiveProcess(platform::ProcessId pid) override;
    bool TerminateWithDebugPrivilege(platform::ProcessId pid, std::uint32_t exitCode) override;
    // Starts a process of that image (a new id) unless the path is in `unstartable`.
    bool StartProgram(std::string_view path) override;
    int UnloadRemoteModule(platform::ProcessId pid, platform::Address base) override;
    platform::ProcessId OwnProcessId() override { return ownId; }

    // The running process of that id; null when there is none.
    Process* Find(platform::ProcessId pid);
    // Adds a running process with its image path and modules (paths in device or drive form).
    Process& Add(platform::ProcessId pid, std::string imagePath, std::vector<std::string> modulePaths = {});

    std::vector<Process> processes;
    platform::ProcessId ownId = 4000;
    platform::ProcessId nextId = 9000;
    std::vector<std::string> unstartable;
    std::vector<std::string> calls;  // "suspend 12", "resume 12", "terminate 12", "start C:\x.exe" ...
};

class ScriptedServices : public platform::IServices {
public:
    struct Service {
        std::string name;
        std::string configuredPath;
        bool running = true;
        bool stopRefused = false;
        bool deleteRefused = false;
        bool incomplete = false;
    };

    std::vector<platform::ServiceRecord> ListServices(std::string_view machine, platform::ServiceKinds kinds) override;
    int StopOrDeleteService(std::string_view machine, std::string_view name, bool remove) override;

    Service* Find(std::string_view name);

    std::vector<Service> services;
    bool managerRefused = false;
    std::vector<std::string> calls;  // "stop name", "delete name"
};

}  // namespace velnor::headless
