// The file helpers every module uses: the handle class with its classic result codes, whole-file
// text reads and safe writes, deletion with retry, the lock table of held files, and the paths of
// the program and of special folders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "text/text.h"

namespace velnor {

using platform::FileHandle;

// Handle operations with 1-based positions and the program's result codes.
class classFile {
public:
    explicit classFile(platform::IFileSystem& fs) : fs_(fs) {}

    // create: 1 existing/read, 2 open-or-create/write, 3 open-or-create/read+write,
    // 4 existing/read+write. share: 1 delete, 2 delete+write, 3 delete+read, 4 all.
    FileHandle VbOpenFile(std::string_view path, int create, int share);
    // The same open, the handle given to its owner.
    platform::UniqueFile Open(std::string_view path, int create, int share) {
        return platform::UniqueFile(fs_, VbOpenFile(path, create, share));
    }
    // The low 32 bits of the size as a signed number; 0 on error.
    std::int32_t VbFileLen(FileHandle handle);
    // The whole size in 64 bits; -1 on error. What a file is judged by where the low 32 bits
    // would skip it (2 to 4 GiB read as negative) or misread it (4 GiB + 68 bytes as 68).
    std::int64_t FullSize(FileHandle handle) { return handle == 0 ? -1 : fs_.Size(handle); }
    // Bytes read, or: -1 size query failed (or size negative as 32 bits), -2 empty file,
    // -3 size < start, -4 start <= 0, -5 length <= 0, -6 size < length (the whole size, not
    // the rest after start). The array is erased first and shrunk to what was read.
    std::int32_t VbReadFileB(FileHandle handle, std::int32_t start, std::int32_t length, Bytes& out);
    // The same codes, reading into a caller buffer of at least `length` bytes (no allocation).
    std::int32_t ReadInto(FileHandle handle, std::int32_t start, std::int32_t length, std::uint8_t* out);
    // Bytes read at a 0-based offset (fewer at the end of the file), -1 on failure. No size
    // query and no codes: for readers that hold the size and bound every read by it themselves.
    std::int64_t ReadAt(FileHandle handle, std::uint64_t offset, std::span<std::uint8_t> out) {
        return handle == 0 ? -1 : fs_.ReadAt(handle, offset, out);
    }
    // Bytes written, or -1 start <= 0, -2 length <= 0, -3 array shorter than length.
    std::int32_t VbWriteFileB(FileHandle handle, std::int32_t start, std::int32_t length, const Bytes& data);
    bool VbCloseFile(FileHandle handle);

private:
    platform::IFileSystem& fs_;
};

// Whole-file reads stop here: larger files read as empty text.
inline constexpr std::int64_t kMaxTextFileSize = 140'000'000;

// Exactly out.size() bytes at a 0-based offset, asking again after a read that came back short;
// false when the file ends or a read fails before all of them came. Every read whose caller
// relies on having the whole stretch goes through here: a cut read must never pass for the file.
bool ReadExactAt(platform::IFileSystem& fs, FileHandle handle, std::uint64_t offset, std::span<std::uint8_t> out);
// The whole open file, one character per byte; nullopt when it could not be read whole (a read
// that failed or came back short, a size that cannot be read or exceeds kMaxTextFileSize).
std::optional<std::string> ReadWholeOpenFile(platform::IFileSystem& fs, FileHandle handle);

// A flat listing holds at most this many files; a folder with more lists as empty.
inline constexpr std::size_t kMaxListedFiles = 1001;

class basFile {
public:
    explicit basFile(const platform::Platform& platform);

    classFile& Handles() { return file_; }
    platform::IFileSystem& FileSystem() { return fs_; }

    platform::UniqueFile OpenForRead(std::string_view path) { return file_.Open(path, 1, 4); }
    std::int32_t FileLength(FileHandle handle) { return file_.VbFileLen(handle); }
    std::int32_t ReadBytes(FileHandle handle, std::int32_t start, std::int32_t length, Bytes& out) {
        return file_.VbReadFileB(handle, start, length, out);
    }
    // Writes the whole array at a 1-based position without shortening the file.
    bool WriteBytesAt(std::string_view path, std::int32_t start, const Bytes& data);

    // The whole file, one character per byte (the bytes unchanged); empty when the file is
    // missing, unreadable, larger than kMaxTextFileSize, or could not be read to its end.
    std::string ReadFileText(std::string_view path);
    // Writes the bytes of `text` as the whole new content of the file through a PendingFile
    // (files/pending_file.h): the target is replaced only when the new content is complete on
    // disk. False when nothing was replaced.
    bool WriteFileText(std::string_view path, std::string_view text);
    bool WriteFileBytes(std::string_view path, std::span<const std::uint8_t> data);
    // A name beside the target (the target's name with a unique suffix) for a file that is
    // written before it takes the target's place.
    std::string TemporaryNameBeside(std::string_view target);
    // Clears the attributes and deletes; retries through "\\.\" + path. True when a delete
    // reported success and the path no longer names an existing file.
    bool ForceDeleteFile(std::string_view path);
    // Clears every attribute (hidden, system, read-only...); false when the system refused.
    bool ClearAttributes(std::string_view path);
    // The path exists and is not a folder.
    bool IsExistingFile(std::string_view path);
    bool IsExistingFolder(std::string_view path);
    // The files (not folders, devices or pipes) lying directly in the folder, as full paths in
    // find order; the count. 0 (and an empty table) when the folder cannot be listed or holds
    // more than kMaxListedFiles. Yields to the message loop after every entry.
    int ListFolderFiles(std::string_view folder, std::vector<std::string>& table);

    // Opens the file for reading while letting others only delete it, so nobody else can read,
    // run or rewrite it, and keeps the handle until ReleaseLockedFiles. Deletion stays open to
    // others: removing a held file is what fixing it may mean.
    bool LockFile(std::string_view path);
    void ReleaseLockedFiles();
    std::size_t LockedFileCount() const { return locked_.size(); }

    void CreateFolder(std::string_view path);
    // The target of a shortcut file; with `resolve`, the script a "//E:VBSCRIPT" shortcut runs.
    std::string ShortcutTarget(std::string_view shortcutFile, bool resolve);
    std::string SpecialFolderPath(int csidl);
    // A leading device name (\Device\HarddiskVolume1) replaced by its drive letter; the
    // native prefix "\??\" before a drive letter is dropped; otherwise unchanged.
    std::string DeviceToDrivePath(std::string_view path);
    std::string OwnExecutablePath();
    // The folder of the running executable, without a trailing backslash.
    const std::string& ProgramFolder();

private:
    const platform::Platform& platform_;
    platform::IFileSystem& fs_;
    classFile file_;
    std::vector<platform::UniqueFile> locked_;
    std::string programFolder_;
    std::uint32_t tempCounter_ = 0;
};

}  // namespace velnor
