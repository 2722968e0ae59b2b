// The program's file system over kernel32's wide-character calls.
#pragma once

#include "platform/win32/win32_handles.h"

#include "platform/files.h"

namespace velnor::platform::win32 {

// Each method turns UTF-8 paths into UTF-16 with Wide and makes one kernel32 call. A FileHandle is
// the system HANDLE itself, with 0 standing for no file. Failures come back as false, -1, 0 or an
// empty string, without the system's error code.
class Win32FileSystem : public IFileSystem {
public:
    // mode.create 1 to 4 and mode.share 1 to 4 choose access and sharing. When the wide-name open
    // fails, it is tried once more with the ANSI name.
    FileHandle Open(std::string_view path, OpenMode mode) override;
    std::int64_t Size(FileHandle handle) override;
    // Seeks to offset and then moves at most 4294967295 bytes in one call, so the returned count
    // can be shorter than the span and callers loop.
    std::int64_t ReadAt(FileHandle handle, std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::int64_t WriteAt(FileHandle handle, std::uint64_t offset, std::span<const std::uint8_t> data) override;
    bool Truncate(FileHandle handle, std::uint64_t size) override;
    bool Flush(FileHandle handle) override;
    bool Close(FileHandle handle) override;
    bool Stamp(FileHandle handle, FileStamp& stamp) override;
    // The argument must already end in a separator, because "*" is appended directly. Returns null
    // when the search cannot start.
    std::unique_ptr<DirectorySearch> Search(std::string_view folderWithBackslash) override;
    std::uint32_t GetAttributes(std::string_view path) override;
    bool SetAttributes(std::string_view path, std::uint32_t attributes) override;
    bool DeleteFile(std::string_view path) override;
    bool CopyFile(std::string_view source, std::string_view target, bool overwrite) override;
    FileHandle CreateNew(std::string_view path) override;
    bool ReplaceFile(std::string_view source, std::string_view target) override;
    bool CreateFolder(std::string_view path) override;
    bool RemoveFolder(std::string_view path) override;
    std::unique_ptr<FileObject> OpenBeneath(std::string_view root, std::string_view path, ObjectAccess access) override;
    std::string FailureText() const override { return failure_; }
    DriveType GetDriveType(std::string_view root) override;
    std::string VolumeLabel(std::string_view root) override;
    std::string QueryDosDevice(std::string_view drive) override;

private:
    std::string failure_;
};

}  // namespace velnor::platform::win32
