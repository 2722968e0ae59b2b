#include "platform/win32/win32_processes.h"

#include <vector>

#include "text/service_path.h"

namespace velnor::platform::win32 {

namespace {

struct ServiceHandleTraits {
    static SC_HANDLE Empty() { return nullptr; }
    static bool Valid(SC_HANDLE h) { return h != nullptr; }
    static void Close(SC_HANDLE h) { ::CloseServiceHandle(h); }
};
using UniqueService = Unique<SC_HANDLE, ServiceHandleTraits>;

constexpr DWORD kInteractiveType = 0x100;
constexpr DWORD kBufferStep = 4096;
// The service list is read whole, from its start, in one call; when services are added between
// the size query and the read, it is asked again, a few times.
constexpr int kListAttempts = 8;

UniqueService OpenManager(std::string_view machine, DWORD access) {
    const std::wstring name = Wide(machine);
    return UniqueService(::OpenSCManagerW(machine.empty() ? nullptr : name.c_str(), nullptr, access));
}

DWORD ServiceTypeMask(const ServiceKinds& kinds) {
    DWORD mask = 0;
    if (kinds.win32) mask |= SERVICE_WIN32;
    if (kinds.drivers) mask |= SERVICE_DRIVER;
    if (kinds.adapters) mask |= SERVICE_ADAPTER;
    if (kinds.interactive) mask |= kInteractiveType;
    return mask;
}

// Every entry of the list, read from its start (the resume handle is not trusted: some systems
// leave it at 0 after a partial answer).
std::vector<std::uint8_t> EnumerateAll(SC_HANDLE manager, DWORD types, DWORD& count) {
    std::vector<std::uint8_t> buffer;
    count = 0;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        DWORD needed = 0, resume = 0;
        count = 0;
        auto* entries = reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.empty() ? nullptr : buffer.data());
        if (::EnumServicesStatusW(manager, types, SERVICE_STATE_ALL, entries, static_cast<DWORD>(buffer.size()), &needed,
                                  &count, &resume)) {
            return buffer;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_MORE_DATA && error != ERROR_SUCCESS) break;
        buffer.assign(((buffer.size() + needed) / kBufferStep) * kBufferStep + kBufferStep, 0);
    }
    count = 0;
    return {};
}

// The configured command line of a service; false when it cannot be read.
bool ConfiguredPath(SC_HANDLE manager, const wchar_t* name, std::string& path) {
    const UniqueService service(::OpenServiceW(manager, name, SERVICE_QUERY_CONFIG));
    if (!service) return false;
    DWORD needed = 0;
    if (::QueryServiceConfigW(service.get(), nullptr, 0, &needed) || ::GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        needed == 0) {
        return false;
    }
    std::vector<QUERY_SERVICE_CONFIGW> config(needed / sizeof(QUERY_SERVICE_CONFIGW) + 1);
    if (!::QueryServiceConfigW(service.get(), config.data(),
                               static_cast<DWORD>(config.size() * sizeof(QUERY_SERVICE_CONFIGW)), &needed)) {
        return false;
    }
    path = config[0].lpBinaryPathName == nullptr ? std::string() : Narrow(config[0].lpBinaryPathName);
    return true;
}

}  // namespace

std::vector<ServiceRecord> Win32Services::ListServices(std::string_view machine, ServiceKinds kinds) {
    std::vector<ServiceRecord> records;
    const UniqueService manager =
        OpenManager(machine, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS);
    if (!manager) return records;
    DWORD count = 0;
    const std::vector<std::uint8_t> buffer = EnumerateAll(manager.get(), ServiceTypeMask(kinds), count);
    const std::size_t room = buffer.size() / sizeof(ENUM_SERVICE_STATUSW);
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
    for (DWORD i = 0; i < count && i < room; ++i) {
        ServiceRecord record;
        record.name = entries[i].lpServiceName == nullptr ? std::string() : Narrow(entries[i].lpServiceName);
        record.displayName = entries[i].lpDisplayName == nullptr ? std::string() : Narrow(entries[i].lpDisplayName);
        record.incomplete = record.name.empty() || record.displayName.empty();
        if (!record.name.empty()) {
            if (!ConfiguredPath(manager.get(), entries[i].lpServiceName, record.configuredPath) ||
                record.configuredPath.empty()) {
                record.incomplete = true;
            }
            record.executablePath = ServiceExecutablePath(record.configuredPath);
        }
        records.push_back(std::move(record));
    }
    return records;
}

int Win32Services::StopOrDeleteService(std::string_view machine, std::string_view name, bool remove) {
    if (name.empty()) return 0;
    const UniqueService manager = OpenManager(machine, SC_MANAGER_ALL_ACCESS);
    if (!manager) return 0;
    const std::wstring serviceName = Wide(name);
    // Querying the state afterwards needs the status right besides those to stop and delete.
    const UniqueService service(::OpenServiceW(manager.get(), serviceName.c_str(),
                                               STANDARD_RIGHTS_REQUIRED | SERVICE_STOP | SERVICE_QUERY_CONFIG |
                                                   SERVICE_QUERY_STATUS));
    if (!service) return 0;
    SERVICE_STATUS status{};
    const bool stopped = ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status) != FALSE;
    if (remove) return ::DeleteService(service.get()) ? 1 : 0;
    if (stopped) return 1;
    if (!::QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState == SERVICE_STOPPED || status.dwCurrentState == SERVICE_STOP_PENDING ? 1 : 0;
}

}  // namespace velnor::platform::win32
