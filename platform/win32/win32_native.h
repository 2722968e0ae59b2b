// The calls of ntdll that the binding makes, looked up once at run time, each answering with its
// status; and the queries built on them that more than one service uses.
#pragma once

#include "platform/win32/win32_handles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velnor::platform::win32 {

inline constexpr LONG kStatusSuccess = 0;
inline constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// Classes of the native queries.
inline constexpr int kSystemProcessInformation = 5;
inline constexpr int kSystemModuleInformation = 11;
inline constexpr int kSystemHandleInformation = 16;
inline constexpr int kSystemExtendedHandleInformation = 64;
inline constexpr int kMemoryBasicInformation = 0;
inline constexpr int kMemorySectionName = 2;
inline constexpr int kProcessBasicInformation = 0;

struct NtCalls {
    LONG(NTAPI* QuerySystemInformation)(int infoClass, PVOID info, ULONG size, PULONG returned) = nullptr;
    LONG(NTAPI* QueryInformationProcess)(HANDLE process, int infoClass, PVOID info, ULONG size, PULONG returned) = nullptr;
    LONG(NTAPI* QueryVirtualMemory)(HANDLE process, PVOID base, int infoClass, PVOID info, SIZE_T size,
                                    PSIZE_T returned) = nullptr;
    LONG(NTAPI* ReadVirtualMemory)(HANDLE process, PVOID base, PVOID buffer, SIZE_T size, PSIZE_T read) = nullptr;
    LONG(NTAPI* OpenProcess)(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, CLIENT_ID* id) = nullptr;
    LONG(NTAPI* OpenThread)(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, CLIENT_ID* id) = nullptr;
    LONG(NTAPI* SuspendThread)(HANDLE thread, PULONG previousCount) = nullptr;
    LONG(NTAPI* ResumeThread)(HANDLE thread, PULONG previousCount) = nullptr;
    LONG(NTAPI* TerminateProcess)(HANDLE process, LONG exitStatus) = nullptr;
    LONG(NTAPI* Close)(HANDLE handle) = nullptr;
    // Present on every NT system, where SetFileInformationByHandle is not (before Vista).
    LONG(NTAPI* SetInformationFile)(HANDLE file, PIO_STATUS_BLOCK status, PVOID info, ULONG size, int infoClass) = nullptr;
};

// Classes of NtSetInformationFile.
inline constexpr int kFileBasicInformation = 4;
inline constexpr int kFileDispositionInformation = 13;

// ntdll's calls; a call that ntdll lacks stays null.
const NtCalls& Nt();

// A handle of the native interface, closed with NtClose.
struct NtHandleTraits {
    static HANDLE Empty() { return nullptr; }
    static bool Valid(HANDLE h) { return h != nullptr; }
    static void Close(HANDLE h) {
        if (Nt().Close != nullptr) Nt().Close(h);
    }
};
using NtHandle = Unique<HANDLE, NtHandleTraits>;

// NtOpenProcess / NtOpenThread by id; an empty handle when the status is not success.
NtHandle OpenProcessById(std::uint32_t pid, ACCESS_MASK access);
NtHandle OpenThreadById(std::uint32_t tid, ACCESS_MASK access);

// The name of the file mapped at an address of a process (the kernel's device form), read into
// a buffer of `bufferBytes`; nullopt when the query fails or names nothing inside the buffer.
std::optional<std::string> MappedFileName(HANDLE process, const void* address, std::size_t bufferBytes);

// The memory region at an address; false when the query fails.
bool QueryRegion(HANDLE process, std::uintptr_t address, MEMORY_BASIC_INFORMATION& region);

// The answer of a system query that grows its buffer while the query asks for more (at most
// kMaxSystemQueryBytes); nullopt on any other failure.
inline constexpr std::size_t kMaxSystemQueryBytes = 256u << 20;
std::optional<std::vector<std::uint8_t>> QuerySystemGrowing(int infoClass, std::size_t firstBytes);

}  // namespace velnor::platform::win32
