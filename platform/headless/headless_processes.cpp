/*
 * Processes and services are kept as plain vectors that a test fills and then inspects. Each
 * IProcesses call first notes a short text in `calls` and then acts on `processes`. A process is
 * looked up by a linear scan and is removed by erasing it from the vector. Services behave the
 * same way, except that listing is not noted and a stop with an empty name is not noted either.
 * The `*Refused` and `unloadFails` flags on each entry choose which step fails.
 */
#include "platform/headless/headless_processes.h"

#include <algorithm>

#include "text/service_path.h"
#include "text/text.h"

namespace velnor::headless {

using namespace platform;

// Linear scan, so the first process with that pid wins. The pointer points into `processes` and
// goes stale when the vector grows or an entry is erased.
ScriptedProcesses::Process* ScriptedProcesses::Find(ProcessId pid) {
    for (Process& p : processes) {
        if (p.record.processId == pid) return &p;
    }
    return nullptr;
}

ScriptedProcesses::Process& ScriptedProcesses::Add(ProcessId pid, std::string imagePath,
                                                   std::vector<std::string> modulePaths) {
    Process p;
    p.record.processId = pid;
    // The name must be taken before the next line moves the path away.
    p.record.name = FileNamePart(imagePath);
    p.record.imagePath = std::move(imagePath);
    p.record.threadCount = 1;
    // Modules get made-up bases 0x100000 apart, each 0x1000 long; three modules sit at 0x10000000,
    // 0x10100000 and 0x10200000. UnloadRemoteModule matches on these exact bases.
    Address base = 0x10000000;
    for (std::string& path : modulePaths) {
        Module m;
        m.record.base = base;
        m.record.size = 0x1000;
        m.record.fileName = FileNamePart(path);
        m.record.fullPath = std::move(path);
        p.modules.push_back(std::move(m));
        base += 0x100000;
    }
    processes.push_back(std::move(p));
    // The reference stays valid only until the next Add, StartProgram or termination changes the
    // vector.
    return processes.back();
}

std::vector<ProcessRecord> ScriptedProcesses::ListProcesses() {
    calls.push_back("list");
    std::vector<ProcessRecord> list;
    for (const Process& p : processes) list.push_back(p.record);
    return list;
}

std::vector<ModuleRecord> ScriptedProcesses::ListProcessModules(ProcessId pid) {
    calls.push_back("modules " + std::to_string(pid));
    std::vector<ModuleRecord> list;
    // A locked process lists no modules, just like an unknown pid.
    if (Process* p = Find(pid); p != nullptr && !p->record.locked) {
        for (const Module& m : p->modules) list.push_back(m.record);
    }
    return list;
}

int ScriptedProcesses::SuspendResumeProcess(ProcessId pid, bool resume) {
    calls.push_back((resume ? "resume " : "suspend ") + std::to_string(pid));
    Process* p = Find(pid);
    if (p == nullptr || p->threadsRefused) return 0;
    // Resume clears the count in one step rather than counting down: suspend, suspend, resume
    // gives 1, 2, 0.
    p->suspendCount = resume ? 0 : p->suspendCount + 1;
    return 1;
}

bool ScriptedProcesses::TerminateProcessNative(ProcessId pid) {
    calls.push_back("terminate " + std::to_string(pid));
    Process* p = Find(pid);
    if (p == nullptr) return false;
    // Threads are suspended before the kill is tried, so a refused termination leaves the process
    // one suspension deeper, where a test can see it.
    if (!p->threadsRefused) ++p->suspendCount;
    if (p->terminateRefused) return false;
    std::erase_if(processes, [pid](const Process& q) { return q.record.processId == pid; });
    return true;
}

bool ScriptedProcesses::DebugActiveProcess(ProcessId pid) {
    calls.push_back("debug " + std::to_string(pid));
    Process* p = Find(pid);
    // `debugRefused` starts out true, so attaching fails unless the test clears it.
    return p != nullptr && !p->debugRefused;
}

bool ScriptedProcesses::TerminateWithDebugPrivilege(ProcessId pid, std::uint32_t) {
    calls.push_back("privileged terminate " + std::to_string(pid));
    Process* p = Find(pid);
    if (p == nullptr || p->privilegedKillRefused) return false;
    std::erase_if(processes, [pid](const Process& q) { return q.record.processId == pid; });
    return true;
}

bool ScriptedProcesses::StartProgram(std::string_view path) {
    calls.push_back("start " + std::string(path));
    // The call is noted even when refused; the match against `unstartable` is exact. A started
    // process gets `nextId` and has no modules.
    if (path.empty() || std::find(unstartable.begin(), unstartable.end(), path) != unstartable.end()) return false;
    Add(nextId++, std::string(path));
    return true;
}

int ScriptedProcesses::UnloadRemoteModule(ProcessId pid, Address base) {
    calls.push_back("unload " + std::to_string(pid));
    Process* p = Find(pid);
    if (p == nullptr) return 0;
    const auto m = std::find_if(p->modules.begin(), p->modules.end(),
                                [base](const Module& candidate) { return candidate.record.base == base; });
    if (m == p->modules.end() || m->unloadFails) return 0;
    // The result is the number of FreeLibrary calls it took, never less than 1, so loadCount 3
    // gives 3 and loadCount 0 gives 1. A result of 0 means the module was left in place.
    const int freeCalls = std::max(1, m->loadCount);
    p->modules.erase(m);
    return freeCalls;
}

ScriptedServices::Service* ScriptedServices::Find(std::string_view name) {
    for (Service& s : services) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

std::vector<ServiceRecord> ScriptedServices::ListServices(std::string_view, ServiceKinds) {
    std::vector<ServiceRecord> list;
    // Neither the machine nor the kinds filter the list.
    if (managerRefused) return list;
    for (const Service& s : services) {
        ServiceRecord r;
        r.name = s.name;
        r.displayName = s.name;
        r.configuredPath = s.configuredPath;
        r.executablePath = ServiceExecutablePath(s.configuredPath);
        // An empty configured path also marks the record incomplete.
        r.incomplete = s.incomplete || s.configuredPath.empty();
        list.push_back(std::move(r));
    }
    return list;
}

int ScriptedServices::StopOrDeleteService(std::string_view, std::string_view name, bool remove) {
    // An empty name returns before anything is noted.
    if (name.empty()) return 0;
    calls.push_back((remove ? "stop and delete " : "stop ") + std::string(name));
    Service* s = Find(name);
    if (s == nullptr || managerRefused) return 0;
    // A refused stop leaves the service running, so a plain stop returns 0. Deletion still goes
    // ahead unless `deleteRefused` is set.
    if (!s->stopRefused) s->running = false;
    if (!remove) return s->running ? 0 : 1;
    if (s->deleteRefused) return 0;
    std::erase_if(services, [name](const Service& t) { return t.name == name; });
    return 1;
}

}  // namespace velnor::headless
