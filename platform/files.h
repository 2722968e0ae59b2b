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

// FailureText of an OpenBeneath that met a link below the root, or a path that leaves the root.
inline constexpr const char* kFailureLink = "a link lies on the way";
inline constexpr const char* kFailureOutside = "lies outside the folder it was found in";

// What an object is opened again for: reading it (and deleting it or setting its attributes), or
// also writing it.
enum class ObjectAccess { Read, ReadWrite };

// A file or folder opened again to be acted on: reached from a root folder without following any
// link below the root, and then acted on through what was opened, never through its path text
// again. A swap of a folder for a link, or of the file for another, after the object was opened
// changes nothing of what these calls reach.
class FileObject {
public:
    virtual ~FileObject() = default;
    // The open object: reads (and writes, when opened for writing), Size and Stamp. A folder's
    // handle answers Stamp only. 0 after Delete.
    virtual FileHandle Handle() const = 0;
    virtual bool IsFolder() const = 0;
    // Whether others were kept from writing the file while it is open (Windows share modes); where
    // the system has no such modes this is true, and only the stamp tells a change.
    virtual bool HeldAgainstWriters() const = 0;
    // The attribute word as GetAttributes gives it; attr::kInvalid when it cannot be read.
    virtual std::uint32_t Attributes() = 0;
    // Sets the attributes of the open object itself (attr::kNormal or 0: none).
    virtual bool SetAttributes(std::uint32_t attributes) = 0;
    // Removes the object from the folder it was found in, only while that name still names it
    // (a folder only when it is empty). Nothing else about the object changes where the system
    // does not need it; where it refuses to delete a read-only file, the bit is cleared for the
    // delete and given back when the delete fails.
    virtual bool Delete() = 0;

    // --- folders (a file answers with failure) ---------------------------------------
    // Names are single components (no separator, not "." or ".."), in the program's text.
    // A new file of that name, created exclusively (never over anything there, a link
    // included), open for reading and writing; 0 when the name is taken or on failure.
    virtual FileHandle CreateNewIn(std::string_view name) = 0;
    // The folder of that name in this folder, made first when `create` and missing; null when
    // the name is taken by anything but a plain folder (a link, a file).
    virtual std::unique_ptr<FileObject> FolderIn(std::string_view name, bool create) = 0;
    // Puts the file `from` of this folder in the place of `to` in one step (what was there as
    // `to`, a link included, is replaced, never followed). A plain file it replaces hands on what
    // it carries besides its content (attributes, owner and permissions, creation time where the
    // system keeps them), as a file rewritten in place would keep them; false, nothing replaced,
    // when that cannot be given.
    virtual bool RenameIn(std::string_view from, std::string_view to) = 0;
    // Removes the name from this folder (a file or a link itself, never what a link names).
    virtual bool DeleteIn(std::string_view name) = 0;
    // Whether anything (a link included) holds the name in this folder.
    virtual bool HasName(std::string_view name) = 0;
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

    // --- acting on objects ---------------------------------------------------------------
    // Opens the object a path names, at or below `root` (both drive paths; they are made whole
    // first): the root as named, each component below it without following links (a link
    // there, or a path outside the root, is refused); the final object must be a plain file or
    // folder. Null on any failure, with FailureText telling why.
    virtual std::unique_ptr<FileObject> OpenBeneath(std::string_view root, std::string_view path,
                                                    ObjectAccess access) = 0;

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
