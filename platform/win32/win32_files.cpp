#include "platform/win32/win32_files.h"

#include <algorithm>
#include <limits>

#include "platform/text.h"

namespace velnor::platform::win32 {

namespace {

HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

FileHandle AsFileHandle(HANDLE handle) {
    return HandleTraits::Valid(handle) ? reinterpret_cast<FileHandle>(handle) : 0;
}

struct Access {
    DWORD access = 0;
    DWORD disposition = 0;
};

// The program's create options; any other value passes neither access nor disposition, so the
// open fails as it always did.
Access AccessOf(int create) {
    switch (create) {
        case 1: return {GENERIC_READ, OPEN_EXISTING};
        case 2: return {GENERIC_WRITE, OPEN_ALWAYS};
        case 3: return {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS};
        case 4: return {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING};
        default: return {};
    }
}

DWORD ShareOf(int share) {
    switch (share) {
        case 1: return FILE_SHARE_DELETE;
        case 2: return FILE_SHARE_DELETE | FILE_SHARE_WRITE;
        case 3: return FILE_SHARE_DELETE | FILE_SHARE_READ;
        case 4: return FILE_SHARE_DELETE | FILE_SHARE_READ | FILE_SHARE_WRITE;
        default: return 0;
    }
}

bool Seek(HANDLE handle, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return false;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) != 0;
}

// One read or write call moves at most this much.
DWORD ChunkOf(std::size_t size) {
    return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

// Wine shows the archive bit on every file, whatever was stored for it (it keeps only the hidden
// and system bits): there the bit tells nothing, and a file marked hidden and system would read
// as hidden, system and archive, which does not count as hidden. Under Wine a file's attributes
// are therefore given without it, as the file was marked.
bool ArchiveBitIsMadeUp() {
    static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

std::uint32_t AsMarked(DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !ArchiveBitIsMadeUp()) {
        return attributes;
    }
    return attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE);
}

class Win32Search : public DirectorySearch {
public:
    Win32Search(UniqueFind handle, const WIN32_FIND_DATAW& first) : handle_(std::move(handle)), data_(first) {}

    bool Next(DirEntry& entry) override {
        if (!handle_) return false;
        if (pending_) {
            pending_ = false;
        } else if (!::FindNextFileW(handle_.get(), &data_)) {
            handle_.reset();
            return false;
        }
        entry.name = NarrowZ(data_.cFileName, MAX_PATH);
        entry.attributes = AsMarked(data_.dwFileAttributes);
        return true;
    }

private:
    UniqueFind handle_;
    WIN32_FIND_DATAW data_;
    bool pending_ = true;  // the entry that FindFirstFileExW already delivered
};

}  // namespace

FileHandle Win32FileSystem::Open(std::string_view path, OpenMode mode) {
    const Access access = AccessOf(mode.create);
    const DWORD share = ShareOf(mode.share);
    HANDLE handle = ::CreateFileW(Wide(path).c_str(), access.access, share, nullptr, access.disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!HandleTraits::Valid(handle)) {
        // Some old file systems only answer to the ANSI name.
        const std::string ansi = Utf8ToAnsi(path);
        handle = ::CreateFileA(ansi.c_str(), access.access, share, nullptr, access.disposition, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    }
    return AsFileHandle(handle);
}

std::int64_t Win32FileSystem::Size(FileHandle handle) {
    LARGE_INTEGER size;
    if (handle == 0 || !::GetFileSizeEx(AsHandle(handle), &size)) return -1;
    return size.QuadPart;
}

std::int64_t Win32FileSystem::ReadAt(FileHandle handle, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (handle == 0 || !Seek(AsHandle(handle), offset)) return -1;
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle), out.data(), ChunkOf(out.size()), &got, nullptr)) return -1;
    return got;
}

std::int64_t Win32FileSystem::WriteAt(FileHandle handle, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (handle == 0 || !Seek(AsHandle(handle), offset)) return -1;
    DWORD put = 0;
    if (!::WriteFile(AsHandle(handle), data.data(), ChunkOf(data.size()), &put, nullptr)) return -1;
    return put;
}

bool Win32FileSystem::Truncate(FileHandle handle, std::uint64_t size) {
    return handle != 0 && Seek(AsHandle(handle), size) && ::SetEndOfFile(AsHandle(handle));
}

bool Win32FileSystem::Flush(FileHandle handle) {
    return handle != 0 && ::FlushFileBuffers(AsHandle(handle));
}

bool Win32FileSystem::Close(FileHandle handle) {
    return handle != 0 && ::CloseHandle(AsHandle(handle));
}

bool Win32FileSystem::Stamp(FileHandle handle, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == 0 || !::GetFileInformationByHandle(AsHandle(handle), &info)) return false;
    const auto wide = [](DWORD high, DWORD low) { return static_cast<std::uint64_t>(high) << 32 | low; };
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.index = wide(info.nFileIndexHigh, info.nFileIndexLow);
    stamp.size = static_cast<std::int64_t>(wide(info.nFileSizeHigh, info.nFileSizeLow));
    // The one change time every Windows version answers for a handle. It can lag behind the
    // writes of a handle that is still open, which is why a file is held without write sharing
    // while it is being copied somewhere.
    stamp.changeTime = wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    return true;
}

std::unique_ptr<DirectorySearch> Win32FileSystem::Search(std::string_view folderWithBackslash) {
    const std::wstring pattern = Wide(folderWithBackslash) + L"*";
    WIN32_FIND_DATAW data;
    UniqueFind handle(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
    if (!handle && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // Systems before Windows 7 know neither the basic info level nor the large fetch.
        handle.reset(::FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0));
    }
    if (!handle) return nullptr;
    return std::make_unique<Win32Search>(std::move(handle), data);
}

std::uint32_t Win32FileSystem::GetAttributes(std::string_view path) {
    return AsMarked(::GetFileAttributesW(Wide(path).c_str()));
}

bool Win32FileSystem::SetAttributes(std::string_view path, std::uint32_t attributes) {
    return ::SetFileAttributesW(Wide(path).c_str(), attributes) != 0;
}

bool Win32FileSystem::DeleteFile(std::string_view path) {
    return ::DeleteFileW(Wide(path).c_str()) != 0;
}

bool Win32FileSystem::CopyFile(std::string_view source, std::string_view target, bool overwrite) {
    return ::CopyFileW(Wide(source).c_str(), Wide(target).c_str(), overwrite ? FALSE : TRUE) != 0;
}

FileHandle Win32FileSystem::CreateNew(std::string_view path) {
    return AsFileHandle(::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool Win32FileSystem::ReplaceFile(std::string_view source, std::string_view target) {
    return ::MoveFileExW(Wide(source).c_str(), Wide(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool Win32FileSystem::CreateFolder(std::string_view path) {
    return ::CreateDirectoryW(Wide(path).c_str(), nullptr) != 0;
}

bool Win32FileSystem::RemoveFolder(std::string_view path) {
    return ::RemoveDirectoryW(Wide(path).c_str()) != 0;
}

DriveType Win32FileSystem::GetDriveType(std::string_view root) {
    const UINT type = ::GetDriveTypeW(Wide(root).c_str());
    return type <= DRIVE_RAMDISK ? static_cast<DriveType>(type) : DriveType::Unknown;
}

std::string Win32FileSystem::VolumeLabel(std::string_view root) {
    wchar_t label[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationW(Wide(root).c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0)) {
        return {};
    }
    return NarrowZ(label, MAX_PATH + 1);
}

std::string Win32FileSystem::QueryDosDevice(std::string_view drive) {
    // The program has always asked with a 128-character buffer; a longer answer (a deep SUBST
    // target) counts as no device.
    wchar_t device[128] = {};
    if (::QueryDosDeviceW(Wide(drive).c_str(), device, 128) == 0) return {};
    return NarrowZ(device, 128);
}

}  // namespace velnor::platform::win32
