/*
 * Resolves the ntdll calls once into a shared table and builds small helpers on it: opening a
 * process or thread by id, describing a memory region or naming its mapped file, and running a
 * system query whose buffer grows. Each helper first checks that its call was found, and it
 * reports a missing call the same way as a failure: an empty handle, false or nullopt. Handles
 * come back wrapped in NtHandle, whose traits close them through NtClose.
 */
#include "platform/win32/win32_native.h"

#include <algorithm>
#include <cstring>

namespace velnor::platform::win32 {

const NtCalls& Nt() {
    // Built on the first call only, which C++ makes thread-safe; every later call returns the same
    // table.
    static const NtCalls calls = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        NtCalls c;
        c.QuerySystemInformation = ProcedureOf<decltype(c.QuerySystemInformation)>(ntdll, "NtQuerySystemInformation");
        c.QueryInformationProcess = ProcedureOf<decltype(c.QueryInformationProcess)>(ntdll, "NtQueryInformationProcess");
        c.QueryVirtualMemory = ProcedureOf<decltype(c.QueryVirtualMemory)>(ntdll, "NtQueryVirtualMemory");
        c.ReadVirtualMemory = ProcedureOf<decltype(c.ReadVirtualMemory)>(ntdll, "NtReadVirtualMemory");
        c.OpenProcess = ProcedureOf<decltype(c.OpenProcess)>(ntdll, "NtOpenProcess");
        c.OpenThread = ProcedureOf<decltype(c.OpenThread)>(ntdll, "NtOpenThread");
        c.SuspendThread = ProcedureOf<decltype(c.SuspendThread)>(ntdll, "NtSuspendThread");
        c.ResumeThread = ProcedureOf<decltype(c.ResumeThread)>(ntdll, "NtResumeThread");
        c.TerminateProcess = ProcedureOf<decltype(c.TerminateProcess)>(ntdll, "NtTerminateProcess");
        c.Close = ProcedureOf<decltype(c.Close)>(ntdll, "NtClose");
        c.SetInformationFile = ProcedureOf<decltype(c.SetInformationFile)>(ntdll, "NtSetInformationFile");
        return c;
    }();
    return calls;
}

namespace {

template <class OpenFn>
NtHandle OpenById(OpenFn open, std::uint32_t id, ACCESS_MASK access, bool thread) {
    if (open == nullptr) return {};
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    CLIENT_ID client{};
    (thread ? client.UniqueThread : client.UniqueProcess) = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(id));
    HANDLE handle = nullptr;
    // Any status other than success gives an empty handle, including positive informational ones.
    if (open(&handle, access, &attributes, &client) != kStatusSuccess) return {};
    return NtHandle(handle);
}

}  // namespace

NtHandle OpenProcessById(std::uint32_t pid, ACCESS_MASK access) { return OpenById(Nt().OpenProcess, pid, access, false); }

NtHandle OpenThreadById(std::uint32_t tid, ACCESS_MASK access) { return OpenById(Nt().OpenThread, tid, access, true); }

std::optional<std::string> MappedFileName(HANDLE process, const void* address, std::size_t bufferBytes) {
    if (Nt().QueryVirtualMemory == nullptr || bufferBytes < sizeof(UNICODE_STRING)) return std::nullopt;
    // The answer is a UNICODE_STRING whose characters follow it in the same buffer.
    std::vector<UNICODE_STRING> storage(bufferBytes / sizeof(UNICODE_STRING));
    // The storage is a vector of UNICODE_STRING so that the header at its start is aligned. The
    // byte size is rounded down to whole elements, so 1000 bytes with a 16-byte struct give 992.
    auto* buffer = reinterpret_cast<unsigned char*>(storage.data());
    const std::size_t size = storage.size() * sizeof(UNICODE_STRING);
    SIZE_T returned = 0;
    if (Nt().QueryVirtualMemory(process, const_cast<void*>(address), kMemorySectionName, buffer, size, &returned) < 0) {
        return std::nullopt;
    }
    const UNICODE_STRING& name = storage[0];
    const auto* begin = reinterpret_cast<const unsigned char*>(name.Buffer);
    // Only a name that lies inside the buffer is believed.
    if (name.Buffer == nullptr || begin < buffer + sizeof name || begin + name.Length > buffer + size) return std::nullopt;
    // Length counts bytes, so dividing by sizeof(wchar_t) gives characters, and the string need
    // not end in a null.
    return Narrow(std::wstring_view(name.Buffer, name.Length / sizeof(wchar_t)));
}

bool QueryRegion(HANDLE process, std::uintptr_t address, MEMORY_BASIC_INFORMATION& region) {
    if (Nt().QueryVirtualMemory == nullptr) return false;
    SIZE_T returned = 0;
    // Any non-negative status counts as success.
    return Nt().QueryVirtualMemory(process, reinterpret_cast<PVOID>(address), kMemoryBasicInformation, &region,
                                   sizeof region, &returned) >= 0;
}

std::optional<std::vector<std::uint8_t>> QuerySystemGrowing(int infoClass, std::size_t firstBytes) {
    if (Nt().QuerySystemInformation == nullptr) return std::nullopt;
    std::size_t size = firstBytes;
    while (size <= kMaxSystemQueryBytes) {
        // Pointer-aligned storage: the answers hold pointers.
        std::vector<std::uint8_t> buffer(size);
        ULONG returned = 0;
        const LONG status =
            Nt().QuerySystemInformation(infoClass, buffer.data(), static_cast<ULONG>(buffer.size()), &returned);
        if (status == kStatusSuccess) {
            // A returned count of zero keeps the whole buffer; otherwise the buffer shrinks to
            // that count and never grows, so 65536 bytes with 40000 returned keeps 40000.
            buffer.resize(std::min<std::size_t>(returned == 0 ? buffer.size() : returned, buffer.size()));
            return buffer;
        }
        if (status != kStatusInfoLengthMismatch) return std::nullopt;
        // The buffer at least doubles and ends up at least 4096 bytes past the reported size: from
        // 65536 with 100000 reported, max(131072, 104096) is 131072. Once size passes
        // kMaxSystemQueryBytes, the loop ends with nullopt.
        size = std::max<std::size_t>(size * 2, returned + 4096);
    }
    return std::nullopt;
}

}  // namespace velnor::platform::win32
