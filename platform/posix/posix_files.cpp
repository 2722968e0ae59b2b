#include "platform/posix/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/posix_drives.h"
#include "platform/posix/posix_names.h"
#include "platform/text.h"
#include "text/drive_path.h"
#include "text/text.h"

namespace velnor::platform::posix {

namespace {

constexpr const char* kDosAttribXattr = "user.DOSATTRIB";
constexpr long kMsdosSuperMagic = 0x4d44;
// Larger values of the attribute are not read (the text form needs a dozen bytes).
constexpr std::size_t kMaxDosAttribBytes = 4096;
constexpr std::uint32_t kDosBits = attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive;
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
constexpr std::size_t kListBufferSize = 32 * 1024;
// The longest path Windows takes (in its long form), in characters.
constexpr std::size_t kMaxPathCharacters = 32'767;
// FAT keeps a folder's time to two seconds.
constexpr long kFolderTimeGranularitySeconds = 2;
// Folders whose names are kept for lookups without regard to case.
constexpr std::size_t kMaxFoldersKept = 256;


char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view StripDevicePrefix(std::string_view path) {
    if (path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '.' || path[2] == '?') && path[3] == '\\') {
        path.remove_prefix(4);
    }
    return path;
}

FileHandle ToHandle(int fd) { return fd < 0 ? 0 : static_cast<FileHandle>(fd) + 1; }
int ToFd(FileHandle handle) { return PosixFileSystem::Descriptor(handle); }

bool IsVfat(int fd) {
    struct statfs info {};
    return fstatfs(fd, &info) == 0 && info.f_type == kMsdosSuperMagic;
}

std::optional<std::uint32_t> ParseDosAttrib(const char* text, ssize_t length) {
    std::string value(text, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
    value = value.substr(0, value.find('\0'));
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        char* end = nullptr;
        const unsigned long bits = std::strtoul(value.c_str() + 2, &end, 16);
        if (end != value.c_str() + 2) return static_cast<std::uint32_t>(bits);
    }
    return std::nullopt;
}

struct SortableEntry {
    std::string key;  // the name upper-cased once, not at every comparison
    DirEntry entry;
};

// The entries of a folder, read whole when the search starts. The folder stays held while they
// are handed out, so that what lies in it is opened relative to it.
class PosixSearch : public DirectorySearch {
public:
    PosixSearch(HeldFolders& held, std::size_t token, std::vector<DirEntry> entries)
        : held_(held), token_(token), entries_(std::move(entries)) {}
    ~PosixSearch() override { held_.Release(token_); }
    PosixSearch(const PosixSearch&) = delete;
    PosixSearch& operator=(const PosixSearch&) = delete;
    bool Next(DirEntry& entry) override {
        if (next_ >= entries_.size()) return false;
        entry = std::move(entries_[next_++]);
        return true;
    }

private:
    HeldFolders& held_;
    std::size_t token_;
    std::vector<DirEntry> entries_;
    std::size_t next_ = 0;
};

// What a listing makes of an entry's type. Links are not followed, so they are not listed.
enum class EntryKind { Folder, File, Device, Skipped };

EntryKind KindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISLNK(mode)) return EntryKind::Skipped;
    return EntryKind::Device;
}

EntryKind KindOfEntry(int dirFd, const char* name, unsigned char type) {
    switch (type) {
        case DT_DIR: return EntryKind::Folder;
        case DT_REG: return EntryKind::File;
        case DT_LNK: return EntryKind::Skipped;
        case DT_UNKNOWN: {
            // File systems that do not keep the type in the folder: ask the entry itself.
            struct stat info {};
            if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Skipped;
            return KindOfMode(info.st_mode);
        }
        default: return EntryKind::Device;
    }
}

// The DOS attribute text of a name in an open folder. getxattrat (Linux 6.13) looks the name up
// in the folder alone; older systems walk the whole path.
ssize_t GetDosAttribAt(int dirFd, const char* name, const std::string& full, char* buffer, std::size_t size) {
#if defined(__linux__) && defined(__x86_64__)
    // Threads that list folders at once may all learn that the call is missing.
    static std::atomic<bool> haveAt = true;
    if (haveAt.load(std::memory_order_relaxed)) {
        struct XattrArgs {
            std::uint64_t value;
            std::uint32_t size;
            std::uint32_t flags;
        } args{reinterpret_cast<std::uintptr_t>(buffer), static_cast<std::uint32_t>(size), 0};
        constexpr long kGetxattrat = 464;
        const long got = syscall(kGetxattrat, dirFd, name, 0, kDosAttribXattr, &args, sizeof args);
        if (got >= 0 || errno != ENOSYS) return static_cast<ssize_t>(got);
        haveAt.store(false, std::memory_order_relaxed);
    }
#endif
    return getxattr(full.c_str(), kDosAttribXattr, buffer, size);
}

}  // namespace

// ------------------------------------------------------------------------ DOS attributes

namespace {

// The FAT attribute bits of a file of a vfat mount (the mount's own attribute byte); nullopt
// when the byte cannot be read.
std::optional<std::uint32_t> ReadFatAttributes(int fd) {
    __u32 fat = 0;
    if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) != 0) return std::nullopt;
    return fat & kDosBits;
}

bool NoUserXattrs(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

std::optional<std::uint32_t> StoredBits(const char* text, ssize_t length) {
    const auto bits = ParseDosAttrib(text, length);
    if (!bits) return std::nullopt;
    return *bits & kDosBits;
}

}  // namespace

namespace {

// The stored bits as one xattr getter (by path or by descriptor) reads them.
template <typename GetXattr>
std::optional<std::uint32_t> StoredDosBits(GetXattr getXattr, bool& fallBackToFat) {
    fallBackToFat = false;
    char buffer[64];
    ssize_t length = getXattr(buffer, sizeof buffer);
    if (length < 0 && errno == ERANGE) {
        // Samba's binary form is longer than the text form; only its leading "0x.." text counts.
        std::vector<char> large(kMaxDosAttribBytes);
        length = getXattr(large.data(), large.size());
        if (length > 0) return StoredBits(large.data(), length);
    }
    if (length > 0) return StoredBits(buffer, length);
    // A file system that keeps user attributes but has none for this file says so at once; only
    // one without them (vfat) can hold the bits elsewhere.
    fallBackToFat = length < 0 && NoUserXattrs(errno);
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> ReadDosAttributes(const std::string& nativePath) {
    bool fallBackToFat = false;
    const auto stored = StoredDosBits(
        [&](char* out, std::size_t size) { return getxattr(nativePath.c_str(), kDosAttribXattr, out, size); },
        fallBackToFat);
    if (!fallBackToFat) return stored;
    const int fd = open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto bits = IsVfat(fd) ? ReadFatAttributes(fd) : std::nullopt;
    close(fd);
    return bits;
}

namespace {
// A failed write of the bits counts as done only where the file system keeps no extended
// attributes at all (it then holds no hidden or system bits) and none were to be set. A file
// that cannot change (immutable, a read-only mount: EPERM, EROFS) keeps whatever it holds.
bool NothingToClear(std::uint32_t bits, int error) {
    return NoUserXattrs(error) && (bits & (attr::kHidden | attr::kSystem)) == 0;
}
}  // namespace

std::uint32_t ReportedDosBits(std::optional<std::uint32_t> stored, bool isFolder) {
    if (stored) return *stored;
    return isFolder ? 0 : attr::kArchive;
}

bool WriteDosAttributes(const std::string& nativePath, std::uint32_t attributes) {
    const std::uint32_t bits = attributes & kDosBits;
    const int fd = open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        if (IsVfat(fd)) {
            __u32 fat = bits;
            const bool ok = ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &fat) == 0;
            close(fd);
            return ok;
        }
        close(fd);
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", bits);
    if (setxattr(nativePath.c_str(), kDosAttribXattr, text, std::char_traits<char>::length(text), 0) == 0) return true;
    return NothingToClear(bits, errno);
}

std::optional<std::uint32_t> ReadDosAttributesOf(int fd) {
    bool fallBackToFat = false;
    const auto stored = StoredDosBits(
        [&](char* out, std::size_t size) { return fgetxattr(fd, kDosAttribXattr, out, size); }, fallBackToFat);
    if (!fallBackToFat) return stored;
    return IsVfat(fd) ? ReadFatAttributes(fd) : std::nullopt;
}

std::string CurrentPathOfDescriptor(int fd) {
    std::array<char, PATH_MAX + 1> buffer{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    if (path.ends_with(" (deleted)") || !path.starts_with("/")) return {};
    return path;
}

bool WriteDosAttributesOf(int fd, std::uint32_t attributes) {
    const std::uint32_t bits = attributes & kDosBits;
    if (IsVfat(fd)) {
        __u32 fat = bits;
        return ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &fat) == 0;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", bits);
    if (fsetxattr(fd, kDosAttribXattr, text, std::char_traits<char>::length(text), 0) == 0) return true;
    return NothingToClear(bits, errno);
}

bool CopyFileMetadata(int from, int to) {
    struct stat info {};
    if (fstat(from, &info) != 0) return false;
    // The owner first: changing it clears the set-id bits, which the mode then gives back.
    if (fchown(to, info.st_uid, info.st_gid) != 0 && errno != EPERM) return false;
    if (fchmod(to, info.st_mode & 07777) != 0) return false;
    if (IsVfat(from)) {
        const auto bits = ReadFatAttributes(from);
        if (!bits) return true;
        __u32 fat = *bits;
        return ioctl(to, FAT_IOCTL_SET_ATTRIBUTES, &fat) == 0;
    }
    std::vector<char> value(kMaxDosAttribBytes);
    const ssize_t length = fgetxattr(from, kDosAttribXattr, value.data(), value.size());
    if (length < 0) return errno == ENODATA || NoUserXattrs(errno);
    return fsetxattr(to, kDosAttribXattr, value.data(), static_cast<std::size_t>(length), 0) == 0;
}

// ------------------------------------------------------------------------ DriveMap

DriveMap::DriveMap() { drives_['Z'] = DriveMapping{"/", DriveType::Fixed, ""}; }

void DriveMap::Set(char letter, DriveMapping mapping) {
    while (mapping.folder.size() > 1 && mapping.folder.back() == '/') mapping.folder.pop_back();
    drives_[UpperLetter(letter)] = std::move(mapping);
}

void DriveMap::Remove(char letter) { drives_.erase(UpperLetter(letter)); }

const DriveMapping* DriveMap::Find(char letter) const {
    const auto it = drives_.find(UpperLetter(letter));
    return it == drives_.end() ? nullptr : &it->second;
}

std::optional<std::string> DriveMap::ToNative(std::string_view drivePath) const {
    // Made whole first: no ".." of the text reaches the native path, so nothing it names lies
    // outside the drive's folder (links aside, which the opens of the fixes do not follow).
    std::optional<std::string> made;
    if (!IsWholeDrivePath(drivePath)) {
        made = WholeDrivePath(drivePath);
        if (!made) return std::nullopt;
        drivePath = *made;
    }
    const DriveMapping* drive = Find(drivePath[0]);
    if (drive == nullptr) return std::nullopt;
    const std::string_view rest = drivePath.substr(3);
    if (rest.empty()) return drive->folder;
    std::string native = drive->folder == "/" ? std::string() : drive->folder;
    native.reserve(native.size() + rest.size() + 1);
    native += '/';
    // Each name between the separators back to the bytes it came from.
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find('\\', start), rest.size());
        AppendNameToNative(native, rest.substr(start, end - start));
        if (end < rest.size()) native += '/';
        start = end + 1;
    }
    return native;
}

std::optional<std::string> DriveMap::ToDrive(std::string_view nativePath) const {
    const std::pair<const char, DriveMapping>* best = nullptr;
    for (const auto& entry : drives_) {
        const std::string& folder = entry.second.folder;
        const bool inside = folder == "/" ? (!nativePath.empty() && nativePath[0] == '/')
                                          : (nativePath.substr(0, folder.size()) == folder &&
                                             (nativePath.size() == folder.size() || nativePath[folder.size()] == '/'));
        if (inside && (best == nullptr || folder.size() > best->second.folder.size())) best = &entry;
    }
    if (best == nullptr) return std::nullopt;
    const std::string& folder = best->second.folder;
    std::string_view rest = nativePath.substr(folder == "/" ? 1 : folder.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::string drive{best->first, ':', '\\'};
    drive.reserve(drive.size() + rest.size());
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t slash = std::min(rest.find('/', start), rest.size());
        AppendNameToDrive(drive, rest.substr(start, slash - start));
        if (slash < rest.size()) drive += '\\';
        start = slash + 1;
    }
    return drive;
}

// ------------------------------------------------------------------------ PosixFileSystem

std::optional<std::string> PosixFileSystem::Resolve(std::string_view drivePath) {
    auto native = map_.ToNative(drivePath);
    if (!native) return native;
    struct stat info {};
    if (held_.Stat(*native, info, AT_SYMLINK_NOFOLLOW) == 0) return native;

    // Walk the components, matching each one that is missing case-insensitively.
    const DriveMapping* drive = map_.Find(StripDevicePrefix(drivePath)[0]);
    std::string resolved = drive->folder;
    std::string_view rest = std::string_view(*native).substr(drive->folder == "/" ? 1 : drive->folder.size());
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        if (rest.empty()) break;
        const auto slash = rest.find('/');
        const std::string component(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        const std::string exact = resolved == "/" ? "/" + component : resolved + "/" + component;
        // The whole path as written was asked for above.
        if (exact != *native && held_.Stat(exact, info, AT_SYMLINK_NOFOLLOW) == 0) {
            resolved = exact;
            continue;
        }
        const std::string match = NameNoCase(resolved, component);
        resolved = resolved == "/" ? "/" + (match.empty() ? component : match)
                                   : resolved + "/" + (match.empty() ? component : match);
    }
    return resolved;
}

std::string PosixFileSystem::NameNoCase(const std::string& folder, std::string_view name) {
    struct stat info {};
    if (held_.Stat(folder, info) != 0 || !S_ISDIR(info.st_mode)) return {};
    // Names are compared as the engine sees them: bytes that are not UTF-8 stay distinct.
    const std::string upper = UpperCase(NameToDrive(name));
    const auto kept = namesNoCase_.find(folder);
    if (kept != namesNoCase_.end() && kept->second.Describes(info)) {
        const auto found = kept->second.byUpper.find(upper);
        return found == kept->second.byUpper.end() ? std::string() : found->second;
    }
    FolderNames names;
    names.device = info.st_dev;
    names.inode = info.st_ino;
    names.modified = info.st_mtim;
    const int fd = held_.Open(folder, kFolderOpenFlags);
    if (fd < 0) return {};
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return {};
    }
    while (const dirent* entry = readdir(dir)) names.byUpper.emplace(UpperCase(NameToDrive(entry->d_name)), entry->d_name);
    closedir(dir);
    const auto found = names.byUpper.find(upper);
    std::string match = found == names.byUpper.end() ? std::string() : found->second;
    // A change within the file system's time granularity of the listing could leave the folder's
    // time as it was: only a folder unchanged for longer than that is kept.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - info.st_mtim.tv_sec > kFolderTimeGranularitySeconds) {
        if (namesNoCase_.size() >= kMaxFoldersKept) namesNoCase_.clear();
        namesNoCase_[folder] = std::move(names);
    } else if (kept != namesNoCase_.end()) {
        namesNoCase_.erase(kept);
    }
    return match;
}

bool PosixFileSystem::FolderNames::Describes(const struct stat& info) const {
    return device == info.st_dev && inode == info.st_ino && modified.tv_sec == info.st_mtim.tv_sec &&
           modified.tv_nsec == info.st_mtim.tv_nsec;
}

FileHandle PosixFileSystem::Open(std::string_view path, OpenMode mode) {
    // Never waits: a FIFO without a writer would block a plain open for ever, and a terminal
    // must not become the program's own.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (mode.create) {
        case 1: flags |= O_RDONLY; break;
        case 2: flags |= O_WRONLY | O_CREAT; break;
        case 3: flags |= O_RDWR | O_CREAT; break;
        case 4: flags |= O_RDWR; break;
        default: return 0;  // no access and no disposition: the system refuses
    }
    // An existing file is tried by the name as written first: only a name that is missing needs
    // the case-insensitive lookup. A create must find a file named in another case first.
    const bool creates = (flags & O_CREAT) != 0;
    auto native = NativeOf(path, creates);
    if (!native) return 0;
    int fd = held_.Open(*native, flags, 0666);
    if (fd < 0 && errno == ENOENT && !creates && (native = NativeOf(path, true))) fd = held_.Open(*native, flags, 0666);
    if (fd < 0) {
        FailWithErrno();
        return 0;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Fail(S_ISDIR(info.st_mode) ? "is a folder" : "not a regular file");
        close(fd);
        return 0;
    }
    sizedHandle_ = ToHandle(fd);
    sizedSize_ = info.st_size;
    failure_.clear();
    return sizedHandle_;
}

std::optional<std::string> PosixFileSystem::NativeOf(std::string_view drivePath, bool retry) {
    // Windows takes no longer path either; it also bounds what a walk of any depth holds.
    if (drivePath.size() > kMaxPathCharacters && CodePointCount(drivePath) > kMaxPathCharacters) {
        Fail("path too long");
        return std::nullopt;
    }
    auto native = retry ? Resolve(drivePath) : map_.ToNative(drivePath);
    if (!native) Fail("lies on no drive");
    return native;
}

void PosixFileSystem::FailWithErrno() { Fail(std::strerror(errno)); }

std::int64_t PosixFileSystem::Size(FileHandle handle) {
    if (handle != 0 && handle == sizedHandle_) return sizedSize_;
    struct stat info {};
    if (handle == 0 || fstat(ToFd(handle), &info) != 0) return -1;
    return info.st_size;
}

std::int64_t PosixFileSystem::ReadAt(FileHandle handle, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (handle == 0) return -1;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = pread(ToFd(handle), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            FailWithErrno();
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t PosixFileSystem::WriteAt(FileHandle handle, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (handle == 0) return -1;
    sizedHandle_ = 0;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = pwrite(ToFd(handle), data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<std::int64_t>(done);
}

bool PosixFileSystem::Truncate(FileHandle handle, std::uint64_t size) {
    sizedHandle_ = 0;
    return handle != 0 && ftruncate(ToFd(handle), static_cast<off_t>(size)) == 0;
}

bool PosixFileSystem::Flush(FileHandle handle) { return handle != 0 && fsync(ToFd(handle)) == 0; }

bool PosixFileSystem::Stamp(FileHandle handle, FileStamp& stamp) {
    struct stat info {};
    if (handle == 0 || fstat(ToFd(handle), &info) != 0) return false;
    stamp.volume = static_cast<std::uint64_t>(info.st_dev);
    stamp.index = static_cast<std::uint64_t>(info.st_ino);
    stamp.size = info.st_size;
    // Every write moves the change time, in nanoseconds where the file system keeps them.
    stamp.changeTime = static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1'000'000'000u +
                       static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
    return true;
}

bool PosixFileSystem::Close(FileHandle handle) {
    if (handle == sizedHandle_) sizedHandle_ = 0;
    return handle != 0 && close(ToFd(handle)) == 0;
}

std::unique_ptr<DirectorySearch> PosixFileSystem::Search(std::string_view folderWithBackslash) {
    return List(folderWithBackslash, true);
}

std::unique_ptr<DirectorySearch> PosixFileSystem::SearchNames(std::string_view folderWithBackslash) {
    return List(folderWithBackslash, false);
}

std::unique_ptr<DirectorySearch> PosixFileSystem::List(std::string_view folderWithBackslash, bool dosBits) {
    std::string_view folder = folderWithBackslash;
    if (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
    auto native = NativeOf(folder, false);
    if (!native) return nullptr;
    int dirFd = held_.Open(*native, kFolderOpenFlags);
    if (dirFd < 0 && errno == ENOENT && (native = NativeOf(folder, true))) dirFd = held_.Open(*native, kFolderOpenFlags);
    if (dirFd < 0) {
        FailWithErrno();
        return nullptr;
    }
    const bool driveRoot = StripDevicePrefix(folder).size() <= 2;
    // One question per folder instead of one per entry: which place keeps the DOS bits.
    const bool vfat = dosBits && IsVfat(dirFd);
    bool xattrs = dosBits && !vfat;
    std::vector<SortableEntry> entries;
    const std::string base = *native == "/" ? std::string() : *native;
    std::string full;
    if (listBuffer_.empty()) listBuffer_.resize(kListBufferSize);
    for (;;) {
        const ssize_t got = getdents64(dirFd, listBuffer_.data(), listBuffer_.size());
        if (got < 0) {
            FailWithErrno();
            close(dirFd);
            return nullptr;
        }
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* item = reinterpret_cast<const dirent64*>(listBuffer_.data() + at);
            at += item->d_reclen;
            const std::string_view rawName = item->d_name;
            const bool dot = rawName == "." || rawName == "..";
            if (dot && driveRoot) continue;  // drive roots list no "." and ".."
            const EntryKind kind = dot ? EntryKind::Folder : KindOfEntry(dirFd, item->d_name, item->d_type);
            if (kind == EntryKind::Skipped) continue;
            DirEntry entry;
            entry.name = NameToDrive(rawName);
            std::optional<std::uint32_t> stored;
            if (kind == EntryKind::Device || dot) {
                // No DOS bits: nothing of the kind is kept for a device node.
            } else if (vfat) {
                const int fd = openat(dirFd, item->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
                if (fd >= 0) {
                    stored = ReadFatAttributes(fd);
                    close(fd);
                }
            } else if (xattrs) {
                full.assign(base).append("/").append(rawName);
                char buffer[64];
                const ssize_t length = GetDosAttribAt(dirFd, item->d_name, full, buffer, sizeof buffer);
                if (length > 0) {
                    stored = StoredBits(buffer, length);
                } else if (length < 0 && errno == ERANGE) {
                    stored = ReadDosAttributes(full);
                } else if (length < 0 && NoUserXattrs(errno)) {
                    xattrs = false;  // the whole folder lies on a file system without them
                }
            }
            switch (kind) {
                case EntryKind::Folder: entry.attributes = ReportedDosBits(stored, true) | attr::kDirectory; break;
                case EntryKind::Device: entry.attributes = attr::kDevice; break;
                default: entry.attributes = ReportedDosBits(stored, false); break;
            }
            entries.push_back(SortableEntry{UpperCase(entry.name), std::move(entry)});
        }
    }
    // The order of an NTFS listing (by upper-cased name) keeps runs reproducible.
    std::sort(entries.begin(), entries.end(), [](const SortableEntry& a, const SortableEntry& b) {
        return a.key != b.key ? a.key < b.key : a.entry.name < b.entry.name;
    });
    std::vector<DirEntry> ordered;
    ordered.reserve(entries.size());
    for (SortableEntry& e : entries) ordered.push_back(std::move(e.entry));
    const std::size_t token = held_.Hold(*native, dirFd);
    failure_.clear();
    return std::make_unique<PosixSearch>(held_, token, std::move(ordered));
}

std::uint32_t PosixFileSystem::GetAttributes(std::string_view path) {
    const auto native = Resolve(path);
    struct stat info {};
    if (!native || held_.Stat(*native, info, AT_SYMLINK_NOFOLLOW) != 0) return attr::kInvalid;
    // A link keeps no DOS bits of its own; what it points at is described, marked as a link.
    if (S_ISLNK(info.st_mode)) {
        if (held_.Stat(*native, info) != 0) return attr::kReparsePoint | attr::kArchive;  // dangling
        return attr::kReparsePoint | (S_ISDIR(info.st_mode) ? attr::kDirectory : attr::kArchive);
    }
    const bool folder = S_ISDIR(info.st_mode);
    std::uint32_t bits = ReportedDosBits(ReadDosAttributes(*native), folder);
    if (folder) {
        bits |= attr::kDirectory;
    } else if ((info.st_mode & S_IWUSR) == 0) {
        bits |= attr::kReadOnly;
    }
    return bits;
}

bool PosixFileSystem::SetAttributes(std::string_view path, std::uint32_t attributes) {
    const auto native = Resolve(path);
    struct stat info {};
    if (!native || lstat(native->c_str(), &info) != 0) return false;
    if ((attributes & attr::kNormal) != 0) attributes = 0;
    // chmod and the attribute calls would reach through a link to its target; the link itself
    // has nothing to set, so only clearing succeeds.
    if (S_ISLNK(info.st_mode)) return (attributes & kDosBits) == 0;
    if (!S_ISDIR(info.st_mode)) {
        const mode_t mode = (attributes & attr::kReadOnly) ? (info.st_mode & ~S_IWUSR & ~S_IWGRP & ~S_IWOTH)
                                                           : (info.st_mode | S_IWUSR);
        if (mode != info.st_mode && chmod(native->c_str(), mode & 07777) != 0) return false;
    }
    return WriteDosAttributes(*native, attributes);
}

bool PosixFileSystem::DeleteFile(std::string_view path) {
    const auto native = Resolve(path);
    struct stat info {};
    if (!native || lstat(native->c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return unlink(native->c_str()) == 0;
}

bool PosixFileSystem::CopyFile(std::string_view source, std::string_view target, bool overwrite) {
    const auto from = Resolve(source);
    const auto to = Resolve(target);
    if (!from || !to) return false;
    const int in = open(from->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return false;
    struct stat info {};
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(in);
        return false;
    }
    const int out = open(to->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (overwrite ? 0 : O_EXCL),
                         info.st_mode & 0777);
    struct stat written {};
    if (out < 0 || fstat(out, &written) != 0 || !S_ISREG(written.st_mode)) {
        if (out >= 0) close(out);
        close(in);
        return false;
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t offset = 0;
    bool ok = true;
    for (;;) {
        const std::int64_t got = ReadAt(ToHandle(in), offset, buffer);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        const auto chunk = std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got));
        if (WriteAt(ToHandle(out), offset, chunk) != got) {
            ok = false;
            break;
        }
        offset += static_cast<std::uint64_t>(got);
    }
    close(in);
    ok = close(out) == 0 && ok;
    return ok;
}

FileHandle PosixFileSystem::CreateNew(std::string_view path) {
    const auto native = Resolve(path);
    if (!native) return 0;
    return ToHandle(open(native->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

bool PosixFileSystem::ReplaceFile(std::string_view source, std::string_view target) {
    const auto from = Resolve(source);
    const auto to = Resolve(target);
    return from && to && rename(from->c_str(), to->c_str()) == 0;
}

bool PosixFileSystem::CreateFolder(std::string_view path) {
    const auto native = Resolve(path);
    return native && mkdir(native->c_str(), 0777) == 0;
}

bool PosixFileSystem::RemoveFolder(std::string_view path) {
    const auto native = Resolve(path);
    return native && rmdir(native->c_str()) == 0;
}

DriveType PosixFileSystem::GetDriveType(std::string_view root) {
    root = StripDevicePrefix(root);
    if (root.size() < 2 || root[1] != ':') return DriveType::NoRootDir;
    const DriveMapping* drive = map_.Find(root[0]);
    return drive == nullptr ? DriveType::NoRootDir : drive->type;
}

std::string PosixFileSystem::VolumeLabel(std::string_view root) {
    root = StripDevicePrefix(root);
    if (root.size() < 2 || root[1] != ':') return {};
    const DriveMapping* drive = map_.Find(root[0]);
    if (drive == nullptr) return {};
    if (!drive->label.empty()) return drive->label;
    // A drive given without a label shows the label of the volume its folder lies on.
    const auto cached = labelCache_.find(drive->folder);
    if (cached != labelCache_.end()) return cached->second;
    return labelCache_[drive->folder] = VolumeLabelOf(drive->folder, ReadMountInfo());
}

std::string PosixFileSystem::QueryDosDevice(std::string_view) { return {}; }

}  // namespace velnor::platform::posix
