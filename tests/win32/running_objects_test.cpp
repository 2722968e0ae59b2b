// Processes, modules and services of the Wine prefix: the native process access and the service
// manager on programs the tests start, and the services, process and module phases of a scan run
// (the desktop program's and velnor.exe's) on them. Every test here starts helpers whose images a
// phase test detects, so each holds the program turn: no two of them run at once.
#include "tests/win32/win32_test_support.h"

#include <commctrl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "engine/database_writer.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "platform/text.h"
#include "procman/process_manager.h"
#include "tests/support/signing.h"
#include "tests/win32/real_app.h"
#include "tests/win32/win32_test_support.h"

namespace velnor {
namespace {

using platform::win32::Narrow;
using platform::win32::UniqueHandle;
using platform::win32::Wide;
using test_support::TempFolder;

// ------------------------------------------------------------------ helpers

// Marks a 64-bit image as made for 32-bit machines. The engine looks images up in the database
// only when they carry that flag (the program knows 32-bit images only), and this Wine runs 64-bit
// programs only; its loader ignores the flag.
bool MarkForThirtyTwoBitMachines(const std::string& path) {
    std::string image = test_support::ReadBytes(path);
    // 0x3C is where the DOS header keeps the offset of the "PE\0\0" signature. The file header
    // follows that 4-byte signature, and its Characteristics field lies 18 bytes into it, so it
    // sits 4 + 18 bytes past the offset read below.
    constexpr std::size_t kHeaderOffsetAt = 0x3C, kCharacteristicsAt = 4 + 18;
    // Characteristics is stored little-endian, so the 32-bit-machine flag 0x0100 is bit 0 of the
    // field's second byte. OR-ing 0x01 into that byte sets the flag and keeps every other flag.
    constexpr unsigned char kThirtyTwoBitMachine = 0x01;  // the high byte of 0x0100
    // The file must reach past the 4-byte offset field. That makes it at least 64 bytes long, so
    // the subtraction on the next check cannot wrap.
    if (image.size() < kHeaderOffsetAt + 4) return false;
    std::uint32_t header = 0;
    std::memcpy(&header, image.data() + kHeaderOffsetAt, sizeof header);
    // The offset must leave room for the 2-byte field, and it must point at the signature. For a
    // 1,000-byte file the offset may be at most 1000 - 22 - 2 = 976.
    if (header > image.size() - kCharacteristicsAt - 2 || image.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
        return false;
    }
    // Only the second byte of Characteristics changes; the rest of the image is written back
    // unchanged.
    image[header + kCharacteristicsAt + 1] = static_cast<char>(image[header + kCharacteristicsAt + 1] | kThirtyTwoBitMachine);
    // The result is whether the patched image was written back.
    return test_support::WriteBytes(path, image);
}

// The helper programs copied into a scratch folder, so that the locks and kills of a test fall
// on its own copies; the engine takes each copy for a 32-bit image.
struct Helpers {
    // Failures are reported with EXPECT, so the fixture is still built and each path is filled in
    // even when its copy or patch failed.
    Helpers() {
        // The lambda returns the target path whether or not the copy and the patch worked, so
        // later steps find out about a failure by their own checks.
        const auto copy = [this](const char* built, const char* name) {
            const std::string target = folder / name;
            // FALSE lets CopyFileW overwrite a file of that name. The built helper's path is
            // turned into a Wine path before the copy.
            EXPECT_TRUE(::CopyFileW(Wide(test_support::LinuxPathOnWine(built)).c_str(), Wide(target).c_str(), FALSE))
                << name;
            EXPECT_TRUE(MarkForThirtyTwoBitMachines(target)) << name;
            return target;
        };
        // Each copy gets the fixed name that the tests compare against, for example "CLEAN.EXE"
        // and "LIBRARY.DLL".
        runner = copy(VELNOR_TEST_RUNNER, "runner.exe");
        clean = copy(VELNOR_TEST_CLEAN_RUNNER, "clean.exe");
        library = copy(VELNOR_TEST_LIBRARY, "library.dll");
        service = copy(VELNOR_TEST_SERVICE, "service.exe");
    }
    // Members are built in the order they are declared, so the folder exists before the
    // constructor body copies into it.
    TempFolder folder;
    std::string runner, clean, library, service;
};

// Every image path of the running processes, as drive paths, by process id.
std::vector<std::pair<DWORD, std::string>> RunningImages() {
    // Processes are read from one snapshot. A process that cannot be opened, or that ended after
    // the snapshot, is left out without an error.
    std::vector<std::pair<DWORD, std::string>> images;
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        // PROCESS_QUERY_LIMITED_INFORMATION is the only right QueryFullProcessImageNameW needs.
        const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        wchar_t path[MAX_PATH * 2] = {};
        // The size is given in characters. The call replaces it with the path's length without the
        // terminator, and that length is used to cut the view below.
        DWORD size = MAX_PATH * 2;
        if (process && ::QueryFullProcessImageNameW(process.get(), 0, path, &size)) {
            images.emplace_back(entry.th32ProcessID, Narrow(std::wstring_view(path, size)));
        }
    }
    return images;
}

// Ends every process that runs an image of the folder (restarted helpers the tests did not start
// themselves).
void EndProcessesUnder(const std::string& folder) {
    // Both sides are upper-cased and a backslash is added to the folder, so a folder "C:\A" does
    // not match an image under "C:\AB\".
    for (const auto& [pid, image] : RunningImages()) {
        if (!platform::UpperCase(image).starts_with(platform::UpperCase(folder + "\\"))) continue;
        // SYNCHRONIZE is asked for as well, because the wait below needs it.
        const UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        // Waiting up to 5 seconds makes each matching process end before the caller goes on.
        if (process && ::TerminateProcess(process.get(), 1)) ::WaitForSingleObject(process.get(), 5000);
    }
}

// The suspend count of every thread of a process (each is suspended once and resumed to read it).
std::vector<DWORD> SuspendCounts(DWORD pid) {
    // Only threads of the given process are counted, and threads that cannot be opened are
    // skipped. The vector can therefore be shorter than the thread count, or empty.
    std::vector<DWORD> counts;
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        const UniqueHandle thread(::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (!thread) continue;
        // SuspendThread returns the count from before its own suspend, and the resume right after
        // it undoes that suspend. A thread suspended twice therefore reads as 2 and is left as it
        // was.
        const DWORD previous = ::SuspendThread(thread.get());
        ::ResumeThread(thread.get());
        counts.push_back(previous);
    }
    return counts;
}

// A process with no readable threads is neither running nor suspended here, because an empty list
// makes both checks false.
bool AllRunning(DWORD pid) {
    const auto counts = SuspendCounts(pid);
    return !counts.empty() && std::all_of(counts.begin(), counts.end(), [](DWORD c) { return c == 0; });
}
// One suspension or more counts, so a thread paused at any depth passes.
bool AllSuspended(DWORD pid) {
    const auto counts = SuspendCounts(pid);
    return !counts.empty() && std::all_of(counts.begin(), counts.end(), [](DWORD c) { return c >= 1; });
}

// Module paths come in device form. Each is turned into a drive path and compared without case. A
// process that is gone lists no modules, so the result is false.
bool HasModule(platform::IProcesses& processes, basFile& files, DWORD pid, const std::string& path) {
    for (const platform::ModuleRecord& m : processes.ListProcessModules(pid)) {
        if (platform::EqualsNoCase(files.DeviceToDrivePath(m.fullPath), path)) return true;
    }
    return false;
}

// A helper process the test started, ended when the test is done with it.
class Started {
public:
    // The image is quoted so that paths with spaces work, and the argument follows it unquoted. If
    // CreateProcessW fails, no handle is kept, the id stays 0 and Ok() is false.
    explicit Started(const std::string& image, const std::string& argument = {}) {
        // The string is not const because CreateProcessW may write into the command line it is
        // given.
        std::wstring commandLine = L"\"" + Wide(image) + L"\"";
        if (!argument.empty()) commandLine += L" " + Wide(argument);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(Wide(image).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info)) {
            return;
        }
        process_.reset(info.hProcess);
        // The thread handle is closed at once; only the process handle is kept for waits and for
        // ending the process.
        UniqueHandle(info.hThread).reset();
        id_ = info.dwProcessId;
        // Running once both threads are there.
        test_support::PumpUntil([this] { return Ended() || SuspendCounts(id_).size() >= 2; }, 10000);
    }
    // Only a process still running is terminated. The destructor then waits up to 5 seconds for it
    // to end.
    ~Started() {
        if (process_ && !Ended()) {
            ::TerminateProcess(process_.get(), 1);
            ::WaitForSingleObject(process_.get(), 5000);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    DWORD Id() const { return id_; }
    // Ok means the process was started and has not ended yet.
    bool Ok() const { return static_cast<bool>(process_) && !Ended(); }
    // With the default of 0 this only polls. Ended(5000) waits up to 5 seconds for the process to
    // exit.
    bool Ended(DWORD waitMs = 0) const { return ::WaitForSingleObject(process_.get(), waitMs) == WAIT_OBJECT_0; }

private:
    UniqueHandle process_;
    DWORD id_ = 0;
};

// These traits let the Unique wrapper hold an SC_HANDLE: null is empty, and CloseServiceHandle
// closes the handle.
struct ServiceHandleTraits {
    static SC_HANDLE Empty() { return nullptr; }
    static bool Valid(SC_HANDLE h) { return h != nullptr; }
    static void Close(SC_HANDLE h) { ::CloseServiceHandle(h); }
};
using UniqueService = platform::win32::Unique<SC_HANDLE, ServiceHandleTraits>;

// A service of the prefix that runs the test's service program; removed at the end if a test
// left it.
class TestService {
public:
    // Makes an own-process, demand-start service whose command is the quoted image followed by "-k
    // velnor".
    TestService(std::string name, const std::string& image) : name_(std::move(name)) {
        const UniqueService manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        const std::wstring command = L"\"" + Wide(image) + L"\" -k velnor";
        const UniqueService service(::CreateServiceW(manager.get(), Wide(name_).c_str(), Wide(name_).c_str(),
                                                     SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr));
        // The short-circuit order matters. Started() is true only if the service was created, the
        // start was accepted and the service reached RUNNING within 15 seconds. The service cannot
        // be created if one of that name already exists.
        started_ = service && ::StartServiceW(service.get(), 0, nullptr) &&
                   test_support::PumpUntil([this] { return State() == SERVICE_RUNNING; }, 15000);
    }
    // If the service is already gone (for example a phase deleted it), the destructor returns at
    // once. Otherwise it asks the service to stop and then marks it for deletion.
    ~TestService() {
        const UniqueService manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        const UniqueService service(::OpenServiceW(manager.get(), Wide(name_).c_str(), SERVICE_ALL_ACCESS));
        if (!service) return;
        SERVICE_STATUS status{};
        ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        ::DeleteService(service.get());
    }
    bool Started() const { return started_; }
    const std::string& Name() const { return name_; }
    // The service's state; 0 when it is gone.
    DWORD State() const {
        // Only connect and query rights are asked for, because this is a read.
        const UniqueService manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        const UniqueService service(::OpenServiceW(manager.get(), Wide(name_).c_str(), SERVICE_QUERY_STATUS));
        SERVICE_STATUS status{};
        // Every SERVICE_* state is at least SERVICE_STOPPED (1), so 0 can mean only that the
        // service could not be opened or queried.
        if (!service || !::QueryServiceStatus(service.get(), &status)) return 0;
        return status.dwCurrentState;
    }

private:
    std::string name_;
    bool started_ = false;
};

// The process id keeps names apart between test processes that run in parallel, and "what" keeps
// them apart within one process.
std::string UniqueServiceName(const char* what) {
    return std::string("VelnorTest") + what + std::to_string(::GetCurrentProcessId());
}

// ------------------------------------------------------------------ the native access

class NativeProcessAccess : public ::testing::Test {
protected:
    // The destructor body runs before the members are destroyed. Helpers started again by the
    // program, which no Started object owns, are therefore ended while the helper folder still
    // exists.
    ~NativeProcessAccess() override { EndProcessesUnder(helpers.folder.Path()); }

    // The turn is the first member, so it is taken before the helpers are copied and given up only
    // after everything else is destroyed.
    test_support::ProgramTurn turn;
    Helpers helpers;
    test_support::FilePlatform machine;
    // The context is declared after the machine, so it is built on a platform that already exists.
    Context ctx{machine.platform};
    platform::IProcesses& processes = machine.processes;
};

// The clean runner is given the library's path. The test waits until that library shows among the
// runner's modules, because the runner loads it only after it has started.
TEST_F(NativeProcessAccess, ListsAStartedProcessWithItsImageAndModules) {
    Started runner(helpers.clean, helpers.library);
    ASSERT_TRUE(runner.Ok());
    ASSERT_TRUE(test_support::PumpUntil([&] { return HasModule(processes, ctx.files, runner.Id(), helpers.library); }, 10000));

    const auto list = processes.ListProcesses();
    const auto own = std::find_if(list.begin(), list.end(), [](const auto& r) { return r.processId == ::GetCurrentProcessId(); });
    ASSERT_NE(own, list.end()) << "the test process itself is listed";
    for (const auto& r : list) EXPECT_FALSE(r.hidden) << r.processId << " " << r.name << ": nothing hides under Wine";
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.processId == runner.Id(); });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(ctx.files.DeviceToDrivePath(it->imagePath), helpers.clean) << it->imagePath;
    EXPECT_EQ(platform::UpperCase(it->name), "CLEAN.EXE");
    // Started created the runner, so its parent is the test process.
    EXPECT_EQ(it->parentProcessId, ::GetCurrentProcessId());
    EXPECT_GE(it->threadCount, 2u);
    EXPECT_FALSE(it->locked);
    EXPECT_FALSE(it->hidden);
    EXPECT_FALSE(it->inDebug);
    EXPECT_NE(it->imageBase, 0u);
    EXPECT_NE(it->pebAddress, 0u);
    EXPECT_GT(it->imageSize, 0u);

    const auto modules = processes.ListProcessModules(runner.Id());
    const auto library = std::find_if(modules.begin(), modules.end(), [&](const auto& m) {
        return platform::EqualsNoCase(ctx.files.DeviceToDrivePath(m.fullPath), helpers.library);
    });
    ASSERT_NE(library, modules.end());
    EXPECT_EQ(platform::UpperCase(library->fileName), "LIBRARY.DLL");
    EXPECT_GT(library->size, 0u);
    EXPECT_TRUE(processes.ListProcessModules(0xFFFFFFF0u).empty()) << "no such process";
}

TEST_F(NativeProcessAccess, SuspendsEveryThreadAndResumesThemUntilTheyRun) {
    Started runner(helpers.clean);
    ASSERT_TRUE(runner.Ok());
    // A result of 1 means the call worked on an existing process; for an unknown id it is 0, as
    // the last check shows.
    EXPECT_EQ(processes.SuspendResumeProcess(runner.Id(), false), 1);
    EXPECT_EQ(processes.SuspendResumeProcess(runner.Id(), false), 1);
    // Each read suspends and resumes the thread itself, so two suspends made by the call read as 2
    // per thread.
    const auto twice = SuspendCounts(runner.Id());
    ASSERT_GE(twice.size(), 2u);
    for (DWORD count : twice) EXPECT_EQ(count, 2u) << "both threads suspended twice";
    EXPECT_EQ(processes.SuspendResumeProcess(runner.Id(), true), 1);
    EXPECT_TRUE(AllRunning(runner.Id())) << "one resume ends a suspension of any depth";
    EXPECT_EQ(processes.SuspendResumeProcess(0xFFFFFFF0u, false), 0) << "no such process";
}

TEST_F(NativeProcessAccess, UnloadsAModuleAfterAsManyCallsAsItWasLoaded) {
    Started runner(helpers.clean, helpers.library);
    ASSERT_TRUE(runner.Ok());
    ASSERT_TRUE(test_support::PumpUntil([&] { return HasModule(processes, ctx.files, runner.Id(), helpers.library); }, 10000));
    // Two more loads inside the runner: LoadLibraryW started as a remote thread on the path.
    const UniqueHandle process(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, runner.Id()));
    const std::wstring path = Wide(helpers.library);
    // The size counts the terminator as well: a 40-character path takes (40 + 1) * 2 = 82 bytes.
    const std::size_t bytes = (path.size() + 1) * sizeof(wchar_t);
    void* remote = ::VirtualAllocEx(process.get(), nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(::WriteProcessMemory(process.get(), remote, path.c_str(), bytes, nullptr));
    // The address comes from the test process's kernel32. Starting the remote thread there relies
    // on kernel32 lying at the same address in the runner.
    const auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "LoadLibraryW")));
    platform::Address base = 0;
    // The runner's own load plus these two gives the library three loads. That is why the unload
    // below reports 3.
    for (int i = 0; i < 2; ++i) {
        const UniqueHandle thread(::CreateRemoteThread(process.get(), nullptr, 0, load, remote, 0, nullptr));
        ASSERT_TRUE(thread);
        ASSERT_EQ(::WaitForSingleObject(thread.get(), 5000), WAIT_OBJECT_0);
    }
    // The last listed module whose drive path matches the library gives the base that the unload
    // calls use.
    for (const auto& m : processes.ListProcessModules(runner.Id())) {
        if (platform::EqualsNoCase(ctx.files.DeviceToDrivePath(m.fullPath), helpers.library)) base = m.base;
    }
    ASSERT_NE(base, 0u);

    // The remote buffer is ordinary memory, not a mapped module, so the call unloads nothing and
    // returns 0.
    EXPECT_EQ(processes.UnloadRemoteModule(runner.Id(), reinterpret_cast<platform::Address>(remote)), 0)
        << "no file is mapped in the runner's own memory";
    // The result counts the unload calls made: one for each of the three loads.
    EXPECT_EQ(processes.UnloadRemoteModule(runner.Id(), base), 3);
    EXPECT_FALSE(HasModule(processes, ctx.files, runner.Id(), helpers.library));
    EXPECT_EQ(processes.UnloadRemoteModule(runner.Id(), base), 0) << "gone: nothing to unload";
    EXPECT_TRUE(runner.Ok()) << "the runner lives on without its library";
}

TEST_F(NativeProcessAccess, AModuleThatNeverGoesEndsTheCallsWithinSeconds) {
    Started runner(helpers.clean);
    ASSERT_TRUE(runner.Ok());
    const auto list = processes.ListProcesses();
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.processId == runner.Id(); });
    ASSERT_NE(it, list.end());
    // FreeLibrary succeeds on the process's own image and leaves it where it is, as on a pinned
    // module.
    const ULONGLONG start = ::GetTickCount64();
    // The image base is the runner's own executable. FreeLibrary keeps succeeding on it without
    // removing it, so the calls must stop by themselves, and the result is 0.
    EXPECT_EQ(processes.UnloadRemoteModule(runner.Id(), it->imageBase), 0);
    // The whole call has to finish in under 20 seconds.
    EXPECT_LT(::GetTickCount64() - start, 20000u) << "the calls stop long before 65,536 of them";
    EXPECT_TRUE(runner.Ok());
}

TEST_F(NativeProcessAccess, AKilledAndLockedImageCannotBeStartedAgain) {
    Started runner(helpers.runner);
    ASSERT_TRUE(runner.Ok());
    EXPECT_FALSE(processes.TerminateProcessNative(::GetCurrentProcessId() + 0xFFFF0000u)) << "no such process";
    // The runner's file is locked only after the process has ended, the same order the phases
    // follow.
    ASSERT_TRUE(processes.TerminateProcessNative(runner.Id()));
    EXPECT_TRUE(runner.Ended(5000));
    ASSERT_TRUE(ctx.files.LockFile(helpers.runner));
    // While the lock is held, the image cannot be started.
    EXPECT_FALSE(processes.StartProgram(helpers.runner)) << "the file is held";
    ctx.files.ReleaseLockedFiles();
    // This process is owned by no Started object; the fixture's destructor ends it through
    // EndProcessesUnder.
    ASSERT_TRUE(processes.StartProgram(helpers.runner));
    EXPECT_TRUE(test_support::PumpUntil([&] {
        const auto images = RunningImages();
        return std::any_of(images.begin(), images.end(),
                           [&](const auto& p) { return platform::EqualsNoCase(p.second, helpers.runner); });
    }, 10000)) << "started again once the lock is released";
}

TEST_F(NativeProcessAccess, ListsStopsAndDeletesAService) {
    TestService service(UniqueServiceName("Listed"), helpers.service);
    ASSERT_TRUE(service.Started());
    // The listing is searched by name for the service this test made.
    const auto services = machine.services.ListServices("", platform::ServiceKinds{});
    const auto it = std::find_if(services.begin(), services.end(), [&](const auto& s) { return s.name == service.Name(); });
    ASSERT_NE(it, services.end()) << services.size() << " services listed";
    EXPECT_EQ(it->executablePath, helpers.service);
    // The configured path keeps the quoted command line with its arguments, while the executable
    // path is the bare image.
    EXPECT_EQ(it->configuredPath, "\"" + helpers.service + "\" -k velnor");
    EXPECT_FALSE(it->incomplete);
    EXPECT_GT(services.size(), 5u) << "Wine's own services are there too";

    // The first call (false) only stops the service. Stopping does not finish at once, so the
    // state is polled.
    EXPECT_EQ(machine.services.StopOrDeleteService("", service.Name(), false), 1);
    EXPECT_TRUE(test_support::PumpUntil([&] { return service.State() == SERVICE_STOPPED; }, 10000));
    // The second call (true) deletes the service. State() then returns 0 once the service manager
    // no longer finds it.
    EXPECT_EQ(machine.services.StopOrDeleteService("", service.Name(), true), 1);
    EXPECT_TRUE(test_support::PumpUntil([&] { return service.State() == 0; }, 10000)) << "deleted";
    // An empty service name does nothing and returns 0.
    EXPECT_EQ(machine.services.StopOrDeleteService("", "", true), 0);
}

// ------------------------------------------------------------------ the phases

// The prefix as the phases meet it: a detected runner, a clean runner that loaded a detected
// library, a clean runner, and a running service whose program is detected.
class PhasesOnThePrefix : public ::testing::Test {
protected:
    // The initializer list runs in declaration order. The service is made after helpers has copied
    // service.exe and after the turn is held.
    PhasesOnThePrefix() : service(UniqueServiceName("Phase"), helpers.service) {}
    ~PhasesOnThePrefix() override { EndProcessesUnder(helpers.folder.Path()); }

    // Three helpers are started: a detected runner, a clean runner that hosts the detected
    // library, and a clean runner with nothing detected.
    void StartHelpers() {
        detected = std::make_unique<Started>(helpers.runner);
        host = std::make_unique<Started>(helpers.clean, helpers.library);
        clean = std::make_unique<Started>(helpers.clean);
        ASSERT_TRUE(detected->Ok() && host->Ok() && clean->Ok());
        ASSERT_TRUE(service.Started());
        // The host loads the library only after it starts, so the test waits until the library is
        // listed among its modules.
        ASSERT_TRUE(test_support::PumpUntil(
            [&] { return HasModule(machine.processes, scratch.files, host->Id(), helpers.library); }, 10000));
    }
    // The checksums a test database lists.
    std::vector<SignatureListEntry> Entries() {
        // The checksums are taken over the patched copies, so they match the exact bytes the
        // phases read. clean.exe is left out, so clean runners are never detected themselves.
        return {{test_support::ChecksumOf(scratch, helpers.runner), "Velnor.Test.Runner"},
                {test_support::ChecksumOf(scratch, helpers.library), "Velnor.Test.Library"},
                {test_support::ChecksumOf(scratch, helpers.service), "Velnor.Test.Service"}};
    }
    // What the phases must have done, besides the rows.
    void ExpectNeutralised() {
        // Each expectation waits or polls, because the phases act on other processes.
        EXPECT_TRUE(detected->Ended(5000)) << "the detected runner is killed";
        EXPECT_TRUE(host->Ended(5000)) << "the host of the detected library is killed";
        // The host runs clean.exe. Once it has been killed and started again, two processes run
        // that image: the restarted host and the untouched clean runner.
        EXPECT_TRUE(test_support::PumpUntil([&] {
            const auto images = RunningImages();
            return std::count_if(images.begin(), images.end(), [&](const auto& p) {
                       return platform::EqualsNoCase(p.second, helpers.clean);
                   }) == 2;
        }, 10000)) << "the host is started again beside the clean runner";
        EXPECT_FALSE(clean->Ended()) << "the clean runner is untouched";
        EXPECT_TRUE(AllRunning(clean->Id())) << "and not suspended";
        EXPECT_TRUE(test_support::PumpUntil([&] { return service.State() == 0; }, 10000)) << "the service is deleted";
    }

    test_support::ProgramTurn turn;
    Helpers helpers;
    test_support::FilePlatform machine;
    Context scratch{machine.platform};
    TestService service;
    std::unique_ptr<Started> detected, host, clean;
};

// Each row gives its path and information columns, in list order.
std::vector<std::pair<std::string, std::string>> PathsAndInfos(const ui::ListView& list) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < list.RowCount(); ++i) rows.emplace_back(list.Text(i, kColumnPath), list.Text(i, kColumnInfo));
    return rows;
}

// The path is compared without case, because the program may report it in another case. The
// information must match exactly.
bool HasRow(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& path,
            const std::string& info) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
        return platform::EqualsNoCase(r.first, path) && r.second == info;
    });
}

TEST_F(PhasesOnThePrefix, TheDesktopScanNeutralisesWhatItDetectsAndNothingElse) {
    StartHelpers();
    // The test process holds the detected library too: the program's own process is never touched.
    const HMODULE own = ::LoadLibraryW(Wide(helpers.library).c_str());
    ASSERT_NE(own, nullptr);
    {
        TempFolder empty;
        // The program is started to scan an empty folder, so the only rows come from the running
        // objects.
        test_support::RealApp app("-S " + empty.Path());
        ASSERT_TRUE(FormLoad(*app.ctx));
        Context& ctx = *app.ctx;
        // The loaded database is replaced by the test's three entries, each put into the bucket
        // its checksum selects.
        ctx.database.Clear();
        for (const auto& e : Entries()) {
            ctx.database.buckets[static_cast<std::size_t>(BucketOf(e.checksum))].push_back({e.checksum, e.name});
        }
        // These settings are made before messages are pumped, so they are in place when the
        // start-up timer's work runs. Registry and startup targets are turned off, so only the
        // running objects are checked.
        ctx.flags.TargetProcesses = true;
        ctx.flags.TargetRegistry = ctx.flags.TargetStartup = false;
        frmMain& f = *app.form;
        // The start-up timer turns itself off when the run is done; up to 110 seconds are allowed
        // for that.
        ASSERT_TRUE(test_support::PumpUntil([&] { return !f.tmAwal->Enabled(); }, 110000));

        const auto rows = PathsAndInfos(*f.lvMalware);
        EXPECT_TRUE(HasRow(rows, helpers.service, "Service Destroyed")) << ::testing::PrintToString(rows);
        EXPECT_TRUE(HasRow(rows, helpers.runner, "in Memory [Terminated+Locked]")) << ::testing::PrintToString(rows);
        EXPECT_TRUE(HasRow(rows, helpers.library, "[Unload From Process]")) << ::testing::PrintToString(rows);
        EXPECT_TRUE(HasRow(rows, helpers.library, "Virus file")) << "the test process's own copy is only reported";
        ExpectNeutralised();
        // A new Started object is made and destroyed within this statement. Ok() is false because
        // the program still holds the runner's file.
        EXPECT_FALSE(Started(helpers.runner).Ok()) << "the detected runner's file is held while the program runs";
    }
    ::FreeLibrary(own);
}

// What one velnor.exe run printed: its exit code, its rows as JSON objects, its messages.
struct VelnorExeRun {
    // All bits set is kept when velnor.exe never starts or its exit code cannot be read.
    DWORD exit = 0xFFFFFFFF;
    std::string rows, messages;
    std::vector<nlohmann::json> found;  // the rows that name an object
};

// Runs velnor.exe scan with a Data folder of the test's entries and the given options.
VelnorExeRun RunVelnorScan(const std::string& data, const std::wstring& options) {
    // The output and error streams of velnor.exe go into two files of a scratch folder, and both
    // are read back once it has ended.
    VelnorExeRun run;
    TempFolder outputs;
    std::wstring commandLine = L"\"" + Wide(test_support::LinuxPathOnWine(VELNOR_EXE_DIR "/velnor.exe")) + L"\" scan " +
                               options + L" --json --data \"" + Wide(data) + L"\"";
    // The handles are made inheritable, and CreateProcessW is called with inheritance on, so the
    // child can write into these files.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueHandle out(::CreateFileW(Wide(outputs / "out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    UniqueHandle err(::CreateFileW(Wide(outputs / "err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // STARTF_USESTDHANDLES makes the child use the two file handles as its output and error
    // streams.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &info)) {
        ADD_FAILURE() << "velnor.exe did not start";
        return run;
    }
    const UniqueHandle process(info.hProcess), thread(info.hThread);
    // Up to 110 seconds are allowed for the scan to end.
    EXPECT_EQ(::WaitForSingleObject(process.get(), 110000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(process.get(), &run.exit);
    // The test's own write handles are closed before the files are read back.
    out.reset();
    err.reset();
    run.rows = test_support::ReadBytes(outputs / "out");
    run.messages = test_support::ReadBytes(outputs / "err");
    // Each line ending in a newline is parsed with exceptions turned off, so a line that is not
    // JSON gives a discarded value and is skipped. A last line with no newline is not parsed. For
    // example, "{"path":"C:\x","info":"y"}\n{"total":1}\n" yields one found row.
    std::size_t start = 0;
    for (std::size_t end = run.rows.find('\n'); end != std::string::npos; start = end + 1, end = run.rows.find('\n', start)) {
        const auto line = nlohmann::json::parse(run.rows.substr(start, end - start), nullptr, false);
        // Only objects with a "path" key count as found rows; other objects, such as summaries,
        // are left out.
        if (line.is_object() && line.contains("path")) run.found.push_back(line);
    }
    return run;
}

// Gives the same path and information pairs as the list-view overload, so HasRow checks both kinds
// of run the same way.
std::vector<std::pair<std::string, std::string>> PathsAndInfos(const VelnorExeRun& run) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const nlohmann::json& row : run.found) rows.emplace_back(row["path"], row["info"]);
    return rows;
}

TEST_F(PhasesOnThePrefix, VelnorExeNeutralisesWhatItDetects) {
    StartHelpers();
    TempFolder data;
    std::string error;
    // The database files are written from the test's entries into the Data folder that velnor.exe
    // is given.
    ASSERT_TRUE(WriteDatabaseFiles(scratch.files, data.Path(), Entries(), error)) << error;
    // The options pick only the services, processes and modules phases.
    const VelnorExeRun run = RunVelnorScan(data.Path(), L"--services --processes --modules");

    EXPECT_EQ(run.exit, 1u) << run.messages;
    const auto found = PathsAndInfos(run);
    EXPECT_TRUE(HasRow(found, helpers.service, "Service Destroyed")) << run.rows;
    EXPECT_TRUE(HasRow(found, helpers.runner, "in Memory [Terminated+Locked]")) << run.rows;
    EXPECT_TRUE(HasRow(found, helpers.library, "[Unload From Process]")) << run.rows;
    EXPECT_NE(run.messages.find("Kill by method 1"), std::string::npos) << run.messages;
    ExpectNeutralised();
}

// With the system's protection list in place (the test's stand-in as the system folder's
// sfcfiles.dll), velnor.exe leaves the service of a protected image running and its fix leaves
// the file alone, as the desktop program does; the same program under another name is destroyed.
TEST_F(PhasesOnThePrefix, VelnorExeLeavesTheServiceOfAProtectedImageRunning) {
    // This turn is taken in addition to the fixture's program turn, which was taken when the
    // fixture was built. Only one test at a time may place the protection list.
    const test_support::ProgramTurn listTurn(test_support::kProtectionListTurn);
    ASSERT_TRUE(listTurn.Held());
    const test_support::PlacedLibrary list(test_support::SystemFolder() + "\\sfcfiles.dll");
    ASSERT_TRUE(list.Placed());
    // The image is given a name that the placed protection list lists. It is a byte copy of the
    // detected service program, so its checksum matches the database entry as well.
    const std::string image = test_support::SystemFolder() + "\\velnor-protected-service.exe";
    ASSERT_TRUE(::CopyFileW(Wide(helpers.service).c_str(), Wide(image).c_str(), FALSE));
    // Removed once its service has stopped and its process has let go of it.
    struct RemoveAtEnd {
        std::string path;
        ~RemoveAtEnd() {
            test_support::PumpUntil([this] { return ::DeleteFileW(Wide(path).c_str()) != FALSE; }, 10000);
        }
    } removeImage{image};
    {
        TestService protectedService(UniqueServiceName("Protected"), image);
        ASSERT_TRUE(protectedService.Started());
        ASSERT_TRUE(service.Started());
        TempFolder data;
        std::string error;
        ASSERT_TRUE(WriteDatabaseFiles(scratch.files, data.Path(), Entries(), error)) << error;

        // With --fix and --yes, the fixes are applied without asking.
        const VelnorExeRun run = RunVelnorScan(data.Path(), L"--services --fix --yes");

        // The run must end with exit code 1 even though one detected service is left alone.
        EXPECT_EQ(run.exit, 1u) << run.messages;
        const auto row = std::find_if(run.found.begin(), run.found.end(), [&](const nlohmann::json& r) {
            return platform::EqualsNoCase(r["path"].get<std::string>(), image);
        });
        ASSERT_NE(row, run.found.end()) << run.rows;
        EXPECT_EQ((*row)["name"], "File System") << run.rows;
        EXPECT_EQ((*row)["info"], "File is needed by system to run normally !") << run.rows;
        EXPECT_EQ((*row)["icon"], 7) << run.rows;
        EXPECT_EQ(protectedService.State(), static_cast<DWORD>(SERVICE_RUNNING)) << "left running";
        EXPECT_NE(::GetFileAttributesW(Wide(image).c_str()), INVALID_FILE_ATTRIBUTES) << "and its file left alone";
        // The fixture's service runs the same bytes under another name, and it is deleted.
        EXPECT_TRUE(test_support::PumpUntil([&] { return service.State() == 0; }, 10000)) << "the other one is deleted";
    }
}

// ------------------------------------------------------------------ the Processes Manager tab

// The program as a user opens its Processes Manager: started for the scan of an empty folder, whose
// report (a dialog of its own) comes first so that the manager's dialogs are the last ones shown,
// then the tab shown and its list loaded.
struct ProcessesManagerPage {
    // empty is declared before app, so its path exists when app's initializer uses it.
    ProcessesManagerPage() : app("-S " + empty.Path()) {}
    // Returns false if the form does not load, or if the start-up scan has not stopped within 60
    // seconds. Otherwise the window is shown and the Processes tab and its list are loaded.
    bool Open() {
        if (!FormLoad(*app.ctx)) return false;
        frmMain& f = *app.form;
        // Both the start-up timer and the scan must have finished, so that the scan's report
        // dialog comes before any dialog of the manager.
        if (!test_support::PumpUntil([&] { return !f.tmAwal->Enabled() && app.ctx->flags.ScanStopped; }, 60000)) {
            return false;
        }
        f.window->Show();
        ShowPanel(f, kPanelTools);
        f.TabTool->AktifTab(kTabProcesses);
        LoadProcessList(*app.ctx);
        return true;
    }

    TempFolder empty;
    test_support::RealApp app;
};

TEST_F(NativeProcessAccess, TheProcessesManagerListsThePrefixAndPausesUnloadsAndKillsAHelper) {
    Started runner(helpers.clean, helpers.library);
    ASSERT_TRUE(runner.Ok());
    ASSERT_TRUE(test_support::PumpUntil([&] { return HasModule(processes, ctx.files, runner.Id(), helpers.library); }, 10000));
    ProcessesManagerPage page;
    ASSERT_TRUE(page.Open());
    test_support::RealApp& app = page.app;
    frmMain& f = *app.form;
    Context& program = *app.ctx;

    ui::ListView& list = *f.lvProses;
    int row = -1;
    // The runner's row is found by the text of its PID column; if several rows match, the last one
    // wins.
    for (int r = 0; r < list.RowCount(); ++r) {
        if (list.Text(r, kProcessId) == std::to_string(runner.Id())) row = r;
    }
    ASSERT_GE(row, 0) << list.RowCount() << " rows";
    EXPECT_GT(list.RowCount(), 3) << "Wine's own processes are listed too";
    EXPECT_EQ(f.frproses->Caption(), "Process List (" + std::to_string(list.RowCount()) + ")");
    EXPECT_EQ(platform::UpperCase(list.Text(row, kProcessName)), "CLEAN.EXE");
    EXPECT_EQ(list.Text(row, kProcessStartup), "0 value(s)");
    EXPECT_EQ(list.Text(row, kProcessParent), std::to_string(::GetCurrentProcessId()));
    EXPECT_EQ(list.Text(row, kProcessHidden), "False");
    EXPECT_EQ(list.Text(row, kProcessInDebug), "False");
    EXPECT_EQ(list.Text(row, kProcessLocked), "False");
    EXPECT_FALSE(list.Text(row, kProcessSize).empty());
    EXPECT_TRUE(platform::EqualsNoCase(list.Text(row, kProcessPath), helpers.clean)) << list.Text(row, kProcessPath);

    // A left click selects the process and fills the module list. Each module line ends in " - "
    // followed by its path, which the loop below cuts out.
    ProcessRowClick(program, row, ui::MouseButton::Left);
    EXPECT_EQ(f.lblSelectedPID->Caption(), std::to_string(runner.Id()));
    std::string libraryLine;
    for (int i = 0; i < f.lstModule->Count(); ++i) {
        if (platform::EqualsNoCase(f.lstModule->Item(i).substr(f.lstModule->Item(i).find(" - ") + 3), helpers.library)) {
            libraryLine = f.lstModule->Item(i);
        }
    }
    ASSERT_FALSE(libraryLine.empty());
    EXPECT_EQ(f.frModule->Caption(), "Module List (" + std::to_string(f.lstModule->Count()) + ")");
    app.Screenshot("processes-manager");

    // The row is selected before each menu click, because the menu acts on the selected row.
    list.SetSelected(row, true);
    f.mnPausePro->onClick();
    EXPECT_EQ(list.Text(row, kProcessHidden), "Paused");
    EXPECT_TRUE(AllSuspended(runner.Id()));
    f.mnResumePro->onClick();
    EXPECT_EQ(list.Text(row, kProcessHidden), "Resumed");
    EXPECT_TRUE(AllRunning(runner.Id()));

    // The module line found above is what selects the library to unload.
    UnloadSelectedModule(program, libraryLine, runner.Id());
    EXPECT_FALSE(HasModule(processes, ctx.files, runner.Id(), helpers.library));
    ASSERT_FALSE(app.dialogs.shown.empty());
    EXPECT_TRUE(app.dialogs.shown.back().text.starts_with("Success unload selected module ! ( 0x"))
        << app.dialogs.shown.back().text;

    list.SetSelected(row, true);
    f.mnKillPro->onClick();
    EXPECT_TRUE(runner.Ended(5000));
    ASSERT_GE(app.dialogs.shown.size(), 2u);
    EXPECT_EQ(app.dialogs.shown.back().text, "Process with PID: [" + std::to_string(runner.Id()) + "] was terminated succesfully !");
    // The kill shows two dialogs, the method used and then the result, so the method is the
    // second-to-last one.
    EXPECT_EQ(app.dialogs.shown[app.dialogs.shown.size() - 2].text, "Kill by method 1");
    // After the kill the list is loaded again, and no row has the runner's PID.
    for (int r = 0; r < list.RowCount(); ++r) EXPECT_NE(list.Text(r, kProcessId), std::to_string(runner.Id())) << "reloaded";
}

// The pixels of a 16 x 16 icon drawn on white, to compare what two icons show.
std::vector<std::uint32_t> IconPixels(HICON icon) {
    // A null icon gives an empty vector, so two missing icons compare as equal.
    std::vector<std::uint32_t> pixels;
    if (icon == nullptr) return pixels;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 16;
    // The negative height makes the bitmap top-down, so the first row of pixels sits at the start
    // of bits.
    info.bmiHeader.biHeight = -16;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const HDC memory = ::CreateCompatibleDC(nullptr);
    const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        const HGDIOBJ old = ::SelectObject(memory, bitmap);
        // The bitmap is filled with white first, so transparent parts of the icon read as white
        // (0xFFFFFFFF).
        RECT all{0, 0, 16, 16};
        ::FillRect(memory, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        ::DrawIconEx(memory, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
        ::GdiFlush();
        const auto* first = static_cast<const std::uint32_t*>(bits);
        // 16 * 16 = 256 pixels are copied before the bitmap is freed.
        pixels.assign(first, first + 16 * 16);
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(memory);
    return pixels;
}

// Returns an empty vector when the list has no small image list or the row has no image. Otherwise
// the row's icon is taken out of the list and drawn.
std::vector<std::uint32_t> RowIconPixels(HWND list, int row) {
    const auto images = reinterpret_cast<HIMAGELIST>(::SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    const int image = test_support::ListItemImage(list, row);
    if (images == nullptr || image < 0) return {};
    const platform::win32::UniqueIcon icon(::ImageList_GetIcon(images, image, ILD_NORMAL));
    return IconPixels(icon.get());
}

std::vector<std::uint32_t> ShellIconPixels(const std::string& path) {
    SHFILEINFOW info{};
    // SHGetFileInfoW returns 0 on failure; the icon it gives is owned by the wrapper and destroyed
    // with it.
    if (::SHGetFileInfoW(Wide(path).c_str(), 0, &info, sizeof info, SHGFI_ICON | SHGFI_SMALLICON) == 0) return {};
    const platform::win32::UniqueIcon icon(info.hIcon);
    return IconPixels(icon.get());
}

// The sort arrow a list view's header shows on a column: 1 up, -1 down, 0 none.
int HeaderArrow(HWND list, int column) {
    // The arrow is read from the HDF_SORTUP and HDF_SORTDOWN format flags of the column's header
    // item.
    const auto header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    ::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
    return (item.fmt & HDF_SORTUP) ? 1 : (item.fmt & HDF_SORTDOWN) ? -1 : 0;
}

// Every row shows the shell's icon of its image file; a process whose file is gone shows the
// shell's generic program icon. After two clicks on "PID" a refresh shows no arrow (the rows
// come back in the system's order) and draws the icons again.
TEST_F(NativeProcessAccess, TheProcessesManagerShowsEachImagesIconAndTheGenericOneForAFileThatIsGone) {
    const std::string vanishing = helpers.folder / "vanishing.exe";
    // The copy is a separate file, so renaming it does not touch the clean runner that other tests
    // use.
    ASSERT_TRUE(::CopyFileW(Wide(helpers.clean).c_str(), Wide(vanishing).c_str(), FALSE));
    Started runner(vanishing);
    ASSERT_TRUE(runner.Ok());
    // The image is renamed while it runs. The process keeps reporting the old name, which now
    // points at no file.
    ASSERT_TRUE(::MoveFileW(Wide(vanishing).c_str(), Wide(helpers.folder / "vanished.exe").c_str()));
    // A two-byte .exe holds no icon of its own; the shell's icon for it is taken as the generic
    // program icon.
    const std::string empty2Bytes = helpers.folder / "empty.exe";
    ASSERT_TRUE(test_support::WriteBytes(empty2Bytes, std::string(2, '\0')));
    const std::vector<std::uint32_t> generic = ShellIconPixels(empty2Bytes);
    ASSERT_FALSE(generic.empty());

    ProcessesManagerPage page;
    ASSERT_TRUE(page.Open());
    ui::ListView& list = *page.app.form->lvProses;
    const HWND control = page.app.Handle(list);
    // Each row has an image of its own in the list's images, showing what the shell shows for its
    // file. (This Wine's shell gives every file the same small icon, so the pixels tell a row's
    // icon from the generic one only on Windows.)
    const auto expectShellIcons = [&] {
        const auto images = reinterpret_cast<HIMAGELIST>(::SendMessageW(control, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
        ASSERT_NE(images, nullptr);
        // The list has exactly one image for each row.
        EXPECT_EQ(::ImageList_GetImageCount(images), list.RowCount());
        std::vector<int> used;
        for (int r = 0; r < list.RowCount(); ++r) {
            used.push_back(test_support::ListItemImage(control, r));
            const std::string path = list.Text(r, kProcessPath);
            // A row counts as having a file only if its path is non-empty and exists; otherwise
            // the generic icon is expected.
            const bool there = !path.empty() && ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
            EXPECT_EQ(RowIconPixels(control, r), there ? ShellIconPixels(path) : generic) << "row " << r << ": " << path;
        }
        std::sort(used.begin(), used.end());
        // After sorting, distinct indexes that are all at least 0 mean no two rows share an image.
        EXPECT_TRUE(!used.empty() && std::adjacent_find(used.begin(), used.end()) == used.end() && used.front() >= 0)
            << "one image a row";
    };
    expectShellIcons();
    // An icon that drew nothing would read as 256 white pixels.
    EXPECT_NE(generic, std::vector<std::uint32_t>(generic.size(), 0xFFFFFFFFu)) << "the generic icon shows something";
    int goneRow = -1;
    for (int r = 0; r < list.RowCount(); ++r) {
        if (list.Text(r, kProcessId) == std::to_string(runner.Id())) goneRow = r;
    }
    ASSERT_GE(goneRow, 0);
    // The gone process still reports the name it was started under, not the name it was renamed
    // to.
    EXPECT_TRUE(platform::EqualsNoCase(list.Text(goneRow, kProcessPath), vanishing)) << list.Text(goneRow, kProcessPath);
    EXPECT_EQ(RowIconPixels(control, goneRow), generic);
    const std::string documents = page.app.ctx->files.SpecialFolderPath(platform::csidl::kPersonal);
    EXPECT_EQ(::GetFileAttributesW(Wide(documents + "\\00.exe").c_str()), INVALID_FILE_ATTRIBUTES) << "made for a moment";
    page.app.Screenshot("processes-manager-icons");

    // The first click sorts by PID up and the second sorts it down, so the header shows the down
    // arrow (-1).
    list.onColumnClick(kProcessId);
    list.onColumnClick(kProcessId);
    EXPECT_EQ(HeaderArrow(control, kProcessId), -1);
    // Refreshing loads the rows again in the order the system gives. The arrow is cleared, and the
    // icons are drawn again and checked.
    page.app.form->mnRefresh->onClick();
    EXPECT_EQ(HeaderArrow(control, kProcessId), 0) << "the refreshed rows are in no sorted order";
    expectShellIcons();
    page.app.Screenshot("processes-manager-refreshed");
}

}  // namespace
}  // namespace velnor
