// The program's file system on Linux: drive letters mapped to folders the way Wine's dosdevices
// does (by default Z: is "/"), DOS attributes kept in the extended attribute user.DOSATTRIB (the
// "0x22" text form Wine and Samba write) or, on vfat, in the FAT attribute bits.
#pragma once

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/posix/posix_folders.h"

namespace velnor::platform::posix {

struct DriveMapping {
    std::string folder;  // native folder, no trailing "/" (except "/")
    DriveType type = DriveType::Fixed;
    std::string label;
};

class DriveMap {
public:
    DriveMap();  // Z: = "/"
    void Set(char letter, DriveMapping mapping);
    void Remove(char letter);
    const DriveMapping* Find(char letter) const;
    const std::map<char, DriveMapping>& All() const { return drives_; }

    // "E:\a\b" -> "<folder of E>/a/b"; nullopt when the drive is not mapped or the text is no
    // drive path. "\\.\" and "\\?\" prefixes are accepted.
    std::optional<std::string> ToNative(std::string_view drivePath) const;
    // The longest mapped folder that contains the native path gives the drive text; nullopt
    // when no drive holds it.
    std::optional<std::string> ToDrive(std::string_view nativePath) const;

private:
    std::map<char, DriveMapping> drives_;
};

class PosixFileSystem : public IFileSystem {
public:
    explicit PosixFileSystem(DriveMap map = DriveMap()) : map_(std::move(map)) {}
    DriveMap& Drives() { return map_; }
    const DriveMap& Drives() const { return map_; }

    // The native path of a drive path; a name that does not exist as written is looked up
    // case-insensitively, component by component, as Windows would find it.
    std::optional<std::string> Resolve(std::string_view drivePath);

    FileHandle Open(std::string_view path, OpenMode mode) override;
    std::int64_t Size(FileHandle handle) override;
    std::int64_t ReadAt(FileHandle handle, std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::int64_t WriteAt(FileHandle handle, std::uint64_t offset, std::span<const std::uint8_t> data) override;
    bool Truncate(FileHandle handle, std::uint64_t size) override;
    bool Flush(FileHandle handle) override;
    bool Close(FileHandle handle) override;
    bool Stamp(FileHandle handle, FileStamp& stamp) override;
    std::unique_ptr<DirectorySearch> Search(std::string_view folderWithBackslash) override;
    // Without the DOS bits: they cost a look-up per entry.
    std::unique_ptr<DirectorySearch> SearchNames(std::string_view folderWithBackslash) override;
    std::uint32_t GetAttributes(std::string_view path) override;
    bool SetAttributes(std::string_view path, std::uint32_t attributes) override;
    bool DeleteFile(std::string_view path) override;
    bool CopyFile(std::string_view source, std::string_view target, bool overwrite) override;
    FileHandle CreateNew(std::string_view path) override;
    bool ReplaceFile(std::string_view source, std::string_view target) override;
    bool CreateFolder(std::string_view path) override;
    bool RemoveFolder(std::string_view path) override;
    std::unique_ptr<FileObject> OpenBeneath(std::string_view root, std::string_view path, ObjectAccess access) override;
    DriveType GetDriveType(std::string_view root) override;
    std::string VolumeLabel(std::string_view root) override;
    std::string QueryDosDevice(std::string_view drive) override;

    std::string FailureText() const override { return failure_; }
    // The descriptor behind a handle of this binding.
    static int Descriptor(FileHandle handle) { return static_cast<int>(handle - 1); }

    // The folders of the listings in progress (a walk holds one per level): what lies below
    // them is opened relative to the nearest, which spares the system the lookup of every
    // folder above and lets a walk go deeper than any path the system would take whole.
    HeldFolders& Held() { return held_; }

private:
    std::unique_ptr<DirectorySearch> List(std::string_view folderWithBackslash, bool dosBits);
    // The native path of a drive path for an open or a listing: as written, or found without
    // regard to case when `retry` (the first try said ENOENT). Sets the failure text when there
    // is none.
    std::optional<std::string> NativeOf(std::string_view drivePath, bool retry);
    void Fail(std::string text) { failure_ = std::move(text); }
    void FailWithErrno();
    // The name in the native folder that equals `name` without regard to case (the first one
    // listed); empty when there is none. The engine asks for names it did not list (a drive
    // root's Autorun.Inf for every file of a drive), so a folder's names are kept while its
    // identity and modification time say that nothing was added, removed or renamed since.
    std::string NameNoCase(const std::string& folder, std::string_view name);

    struct FolderNames {
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified{};
        std::unordered_map<std::string, std::string> byUpper;  // upper-cased name -> name
        bool Describes(const struct stat& info) const;
    };

    DriveMap map_;
    std::map<std::string, std::string> labelCache_;  // folder -> label of its volume
    std::map<std::string, FolderNames> namesNoCase_;
    HeldFolders held_;
    std::string failure_;
    std::vector<char> listBuffer_;
    // The size fstat gave when the last file was opened: the check asks for it right away.
    FileHandle sizedHandle_ = 0;
    std::int64_t sizedSize_ = -1;
};

// The DOS attribute bits (hidden, system, read-only, archive) stored for a native path:
// user.DOSATTRIB, else the vfat attribute byte; nullopt where nothing is stored.
std::optional<std::uint32_t> ReadDosAttributes(const std::string& nativePath);
// The bits a path reports: exactly the stored ones; where nothing is stored, the archive bit for
// a file (what Windows shows for a file nobody marked) and nothing for a folder. The directory
// bit and the Unix write bit are added by the caller from stat.
std::uint32_t ReportedDosBits(std::optional<std::uint32_t> stored, bool isFolder);
bool WriteDosAttributes(const std::string& nativePath, std::uint32_t attributes);
// The same on an open descriptor (a file's or a folder's): nothing is looked up by name.
std::optional<std::uint32_t> ReadDosAttributesOf(int fd);
// Where an open descriptor's object is now; empty when it has no name on a disk (deleted, a memory
// file, a pipe) or it cannot be told.
std::string CurrentPathOfDescriptor(int fd);
bool WriteDosAttributesOf(int fd, std::uint32_t attributes);
// Gives the file `to` what the file `from` carries besides its content: owner, group, permission
// bits and the stored DOS attributes (the extended attribute as it is stored, or a vfat medium's
// attribute byte). False when the permission bits or the stored attributes could not be given; an
// owner that cannot be given (no right to) is left as it is.
bool CopyFileMetadata(int from, int to);

}  // namespace velnor::platform::posix
