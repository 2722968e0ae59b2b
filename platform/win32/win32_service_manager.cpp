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
// Bounds of the enumeration: calls in all, and fresh starts of a list that could not be followed.
constexpr int kMaxListCalls = 64;
constexpr int kMaxListStarts = 8;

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

struct ListedService {
    std::wstring name;
    std::wstring displayName;
};

std::wstring TextOf(const wchar_t* text) { return text == nullptr ? std::wstring() : std::wstring(text); }

// Every entry of the list: each call goes on from the resume handle the call before left, until
// one reports no more data. A system that answers "more data" without moving the handle (Wine,
// when the buffer is too small) is asked again from the start, with a buffer as large as it asked
// for, a few times. Nothing at all when the list cannot be read to its end.
std::vector<ListedService> EnumerateAll(SC_HANDLE manager, DWORD types) {
    std::vector<ListedService> services;
    std::vector<std::uint8_t> buffer;
    DWORD resume = 0;
    int starts = 0;
    for (int call = 0; call < kMaxListCalls; ++call) {
        DWORD needed = 0, count = 0;
        auto* entries = reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.empty() ? nullptr : buffer.data());
        const BOOL complete = ::EnumServicesStatusW(manager, types, SERVICE_STATE_ALL, entries,
                                                    static_cast<DWORD>(buffer.size()), &needed, &count, &resume);
        const DWORD error = complete ? ERROR_SUCCESS : ::GetLastError();
        if (!complete && error != ERROR_MORE_DATA && error != ERROR_SUCCESS) break;
        const bool followed = complete || (count > 0 && resume != 0);
        if (followed) {
            for (DWORD i = 0; i < count && i < buffer.size() / sizeof(ENUM_SERVICE_STATUSW); ++i) {
                services.push_back({TextOf(entries[i].lpServiceName), TextOf(entries[i].lpDisplayName)});
            }
            if (complete) return services;
        } else {
            if (++starts > kMaxListStarts) break;
            services.clear();
            resume = 0;
        }
        buffer.assign(((buffer.size() + needed) / kBufferStep) * kBufferStep + kBufferStep, 0);
    }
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
    for (const ListedService& service : EnumerateAll(manager.get(), ServiceTypeMask(kinds))) {
        ServiceRecord record;
        record.name = Narrow(service.name);
        record.displayName = Narrow(service.displayName);
        record.incomplete = record.name.empty() || record.displayName.empty();
        if (!record.name.empty()) {
            if (!ConfiguredPath(manager.get(), service.name.c_str(), record.configuredPath) ||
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
