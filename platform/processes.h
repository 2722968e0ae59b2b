// The running processes as the program sees them: listing them with their modules, suspending
// and resuming their threads, ending them, unloading a module from another process and starting a
// program again. win32 binds it to the native interface of ntdll; headless scripts it; Linux has
// none of it. Addresses are pointer-sized, so a 64-bit build reads its own processes correctly.
// Paths come back in the kernel's device form (\Device\HarddiskVolume1\... or \??\C:\...); the
// callers turn them into drive-letter paths.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::platform {

using ProcessId = std::uint32_t;
using Address = std::uintptr_t;

struct ProcessRecord {
    ProcessId processId = 0;
    ProcessId parentProcessId = 0;
    Address imageBase = 0;          // from the process environment block (PEB)
    Address pebAddress = 0;
    Address loaderData = 0;         // the PEB's loader-data pointer
    Address processParameters = 0;  // the PEB's process-parameters pointer
    std::uint32_t threadCount = 0;  // 0 for a process found only in the handle table
    std::uint32_t handleCount = 0;
    std::uint64_t imageSize = 0;    // bytes of the image allocation in memory
    bool inDebug = false;           // the PEB's BeingDebugged byte is set
    bool locked = false;            // some step of reading the process failed
    bool hidden = false;            // found only through the handle table, not in the process list
    std::string name;
    std::string imagePath;          // device form; empty when it cannot be read
};

struct ModuleRecord {
    Address base = 0;
    std::uint64_t size = 0;
    std::string fileName;  // the text after the last backslash
    std::string fullPath;  // device form for user processes
};

class IProcesses {
public:
    virtual ~IProcesses() = default;

    // Every process of the system's process list, then those seen only as owners of handles
    // (hidden); empty when nothing can be queried.
    virtual std::vector<ProcessRecord> ListProcesses() = 0;
    // The modules (and mapped files) of a process; empty when it cannot be opened.
    virtual std::vector<ModuleRecord> ListProcessModules(ProcessId pid) = 0;
    // 1 when at least one thread was found and every thread found was suspended (resume false)
    // or resumed until it runs (resume true); else 0.
    virtual int SuspendResumeProcess(ProcessId pid, bool resume) = 0;
    // Suspends the process, then ends it with exit status 0; true when it was ended.
    virtual bool TerminateProcessNative(ProcessId pid) = 0;
    // Attaches the program as the process's debugger (which stops it); true on success.
    virtual bool DebugActiveProcess(ProcessId pid) = 0;
    // Ends the process with every access right, the debug privilege enabled for the call.
    virtual bool TerminateWithDebugPrivilege(ProcessId pid, std::uint32_t exitCode) = 0;
    // Starts a program file without arguments, in a normal window that does not take the focus.
    virtual bool StartProgram(std::string_view path) = 0;
    // Calls FreeLibrary(base) inside the process until the module is gone: the number of calls
    // it took (1 or more), or 0 when the module was no mapped file, a call failed or could not
    // be made, or the module outlasted the calls of a few seconds (a pinned module does).
    virtual int UnloadRemoteModule(ProcessId pid, Address base) = 0;
    virtual ProcessId OwnProcessId() = 0;
};

// Processes owning handles that the process list left out, with the number of consecutive
// handle-table entries each starts. `owners` are the owners of the table's entries in order.
// With `fullIds` the owners are whole process ids; otherwise (the table of 16-bit owners) an owner
// stands for any listed process whose low 16 bits it equals, so an id above 65,535 is not taken
// for a second, hidden process.
struct HiddenOwner {
    ProcessId processId = 0;
    std::uint32_t handleCount = 0;
};
inline std::vector<HiddenOwner> HiddenHandleOwners(std::span<const ProcessId> listed,
                                                  std::span<const ProcessId> owners, bool fullIds) {
    const auto key = [fullIds](ProcessId id) { return fullIds ? id : (id & 0xFFFFu); };
    std::map<ProcessId, bool> known;
    for (ProcessId id : listed) known[key(id)] = true;
    std::vector<HiddenOwner> hidden;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        const ProcessId owner = key(owners[i]);
        if (known.contains(owner)) continue;
        known[owner] = true;
        std::uint32_t run = 1;
        while (i + run < owners.size() && key(owners[i + run]) == owner) ++run;
        hidden.push_back({owner, run});
    }
    return hidden;
}

// The hidden owners that still own handles in a handle table read later (after a second read of
// the process list, whose processes are no longer taken for hidden): a process that started after
// the first list was read and ended before the second owns no handle in the later table, and is
// no hidden process. With `fullIds` both tables carry whole ids; otherwise low 16 bits are compared.
inline std::vector<HiddenOwner> StillOwningHandles(std::vector<HiddenOwner> hidden,
                                                   std::span<const ProcessId> laterOwners, bool fullIds) {
    const auto key = [fullIds](ProcessId id) { return fullIds ? id : (id & 0xFFFFu); };
    std::map<ProcessId, bool> owning;
    for (ProcessId id : laterOwners) owning[key(id)] = true;
    std::erase_if(hidden, [&](const HiddenOwner& owner) { return !owning.contains(key(owner.processId)); });
    return hidden;
}

}  // namespace velnor::platform
