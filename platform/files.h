// The machine's file system as the program sees it: Windows path texts (drive letter,
// backslashes) in UTF-8, Windows attribute bits and drive types. win32 binds it to kernel32;
// posix maps drive letters to folders the way Wine's dosdevices does.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velnor::platform {

// A system file handle; 0 means that no file is open.
using FileHandle = std::intptr_t;

// Windows file attribute bits.
namespace attr {
inline constexpr std::uint32_t kReadOnly = 0x1;
inline constexpr std::uint32_t kHidden = 0x2;
inline constexpr std::uint32_t kSystem = 0x4;
inline constexpr std::uint32_t kDirectory = 0x10;
inline constexpr std::uint32_t kArchive = 0x20;
// Not a file that holds data: a FIFO, socket or device node (Linux). Windows lists none.
inline constexpr std::uint32_t kDevice = 0x40;
inline constexpr std::uint32_t kNormal = 0x80;
// A symbolic link (or another reparse point): the attributes are the link's own.
inline constexpr std::uint32_t kReparsePoint = 0x400;
inline constexpr std::uint32_t kInvalid = 0xFFFFFFFF;
}  // namespace attr

// Windows drive types (GetDriveType numbering).
enum class DriveType : int {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

// How a file is opened: the create and share options of the program's file class.
// Create: 1 existing for reading; 2 open-or-create for writing; 3 open-or-create for reading
// and writing; 4 existing for reading and writing; other values pass no access and no
// disposition. Share: 1 delete; 2 delete+write; 3 delete+read; 4 delete+read+write; other
// values no sharing.
struct OpenMode {
    int create = 1;
    int share = 4;
};

// One directory entry of a search: the name (at most 260 characters, cut at its first NUL)
// and the attribute word.
struct DirEntry {
    std::string name;
    std::uint32_t attributes = 0;
    bool IsFolder() const { return (attributes & attr::kDirectory) != 0; }
    bool IsDevice() const { return (attributes & attr::kDevice) != 0; }
};

// One state of an open file: which file it is on its volume, its size and the time of its last
// change. Two stamps of the same file differ once anyone has written to it in between (where the
// system keeps the time coarsely, a write that does not change the size may go unseen).
struct FileStamp {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::int64_t size = -1;
    std::uint64_t changeTime = 0;  // the system's own units; only compared
    bool operator==(const FileStamp&) const = default;
};

// An open directory search (find-first/find-next). Closing happens in the destructor.
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;
    // The next entry in find order; false when there is none (or on error).
    virtual bool Next(DirEntry& entry) = 0;
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // --- handles ---------------------------------------------------------------------
    // 0 when the file cannot be opened. Only a regular file opens, and opening never waits
    // (a FIFO, device or socket is refused at once).
    virtual FileHandle Open(std::string_view path, OpenMode mode) = 0;
    // Full size in bytes, or -1 when the size cannot be read.
    virtual std::int64_t Size(FileHandle handle) = 0;
    // Reads at a 0-based offset into the buffer; the number of bytes read, or -1 on error.
    virtual std::int64_t ReadAt(FileHandle handle, std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Writes at a 0-based offset; the number of bytes written, or -1 on error.
    virtual std::int64_t WriteAt(FileHandle handle, std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
    // Cuts or extends the file to the given size.
    virtual bool Truncate(FileHandle handle, std::uint64_t size) = 0;
    // Flushes written data to the device.
    virtual bool Flush(FileHandle handle) = 0;
    virtual bool Close(FileHandle handle) = 0;
    // The file's stamp as it is now; false when it cannot be read.
    virtual bool Stamp(FileHandle handle, FileStamp& stamp) = 0;

    // --- names -----------------------------------------------------------------------
    // Starts a search for every entry of a folder (the folder path ends with "\"); null when
    // the search cannot be started (missing folder, no access, path too long). Symbolic links
    // are not listed: a walk follows none.
    virtual std::unique_ptr<DirectorySearch> Search(std::string_view folderWithBackslash) = 0;
    // The same search for a caller that only tells folders from files: the attribute word of an
    // entry may carry nothing but the directory bit. Where attributes cost extra per entry
    // (posix), the walk of a scan need not pay for them.
    virtual std::unique_ptr<DirectorySearch> SearchNames(std::string_view folderWithBackslash) {
        return Search(folderWithBackslash);
    }
    // attr::kInvalid when the path names nothing. A symbolic link answers with its own
    // attributes (kReparsePoint set), whether or not its target exists.
    virtual std::uint32_t GetAttributes(std::string_view path) = 0;
    // A symbolic link's target is never changed through the link.
    virtual bool SetAttributes(std::string_view path, std::uint32_t attributes) = 0;
    virtual bool DeleteFile(std::string_view path) = 0;
    virtual bool CopyFile(std::string_view source, std::string_view target, bool overwrite) = 0;
    // Creates a file that did not exist before (fails when the name is taken); open for
    // reading and writing with no sharing. 0 on failure.
    virtual FileHandle CreateNew(std::string_view path) = 0;
    // Replaces target by source in one step (source disappears); the target may exist.
    virtual bool ReplaceFile(std::string_view source, std::string_view target) = 0;
    virtual bool CreateFolder(std::string_view path) = 0;
    virtual bool RemoveFolder(std::string_view path) = 0;

    // Why the last Open, Search or read failed, in the system's words ("Permission denied",
    // "not a regular file"); empty after a successful Open or Search, or when the binding
    // does not say.
    virtual std::string FailureText() const { return {}; }

    // --- drives ----------------------------------------------------------------------
    // root is "X:\".
    virtual DriveType GetDriveType(std::string_view root) = 0;
    // The volume label; empty when it cannot be read.
    virtual std::string VolumeLabel(std::string_view root) = 0;
    // The DOS device-name query for "X:" (e.g. "\Device\HarddiskVolume1"); empty when none.
    virtual std::string QueryDosDevice(std::string_view drive) = 0;
};

// The one owner of an open file: closed when the owner goes, whichever way the code leaves,
// so that an exception between the open and the close leaks no handle. Empty when the open
// failed.
class UniqueFile {
public:
    UniqueFile() = default;
    UniqueFile(IFileSystem& fs, FileHandle handle) : fs_(&fs), handle_(handle) {}
    ~UniqueFile() { Close(); }
    UniqueFile(UniqueFile&& other) noexcept : fs_(other.fs_), handle_(other.Release()) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        if (this != &other) {
            Close();
            fs_ = other.fs_;
            handle_ = other.Release();
        }
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;

    FileHandle Get() const { return handle_; }
    bool IsOpen() const { return handle_ != 0; }
    explicit operator bool() const { return IsOpen(); }

    // Closes now; true when a file was open and closed cleanly (a close can fail to write).
    bool Close() {
        const FileHandle handle = Release();
        return handle != 0 && fs_->Close(handle);
    }
    // Gives the handle up without closing it.
    FileHandle Release() {
        const FileHandle handle = handle_;
        handle_ = 0;
        return handle;
    }

private:
    IFileSystem* fs_ = nullptr;
    FileHandle handle_ = 0;
};

}  // namespace velnor::platform
