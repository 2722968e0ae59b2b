// Objects opened again below a root to be acted on (IFileSystem::OpenBeneath): every folder
// below the root is opened relative to the one above it and never through a link, with
// openat2's RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH where the kernel has it, else one openat with
// O_NOFOLLOW | O_DIRECTORY per folder. What is then done is done through the descriptors: a
// delete is an unlinkat in the folder that was opened, attributes are set on the open file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/posix_files.h"
#include "platform/posix/posix_names.h"
#include "text/drive_path.h"

namespace velnor::platform::posix {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
constexpr int kFileFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
constexpr std::uint32_t kDosBits = attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive;

#ifndef SYS_openat2
#define SYS_openat2 437
#endif

// The kernel's struct open_how and its resolve flags (linux/openat2.h, Linux 5.6).
struct OpenHow {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
constexpr std::uint64_t kResolveNoMagicLinks = 0x02;
constexpr std::uint64_t kResolveNoSymlinks = 0x04;
constexpr std::uint64_t kResolveBeneath = 0x08;

class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd() { Reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A single component of the program's text as a Linux name; empty when it is no single name.
std::string NativeName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return {};
    }
    return NameToNative(name);
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder the names lead to from `root`, no link followed on the way; -1 with errno set.
int OpenFolderBelow(int root, const std::vector<std::string>& names) {
    if (names.empty()) return fcntl(root, F_DUPFD_CLOEXEC, 0);
    // Fixes run on the guard's and the scan's threads alike.
    static std::atomic<bool> haveOpenat2{true};
    if (haveOpenat2.load(std::memory_order_relaxed)) {
        std::string relative;
        for (const std::string& name : names) relative.append(relative.empty() ? "" : "/").append(name);
        OpenHow how{static_cast<std::uint64_t>(O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0,
                    kResolveNoSymlinks | kResolveBeneath | kResolveNoMagicLinks};
        const long fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // Without the call (an old kernel, a filter that refuses it) or for a path too long for
        // one call, the folders are opened one by one.
        if (errno == ENOSYS || errno == EPERM) {
            haveOpenat2.store(false, std::memory_order_relaxed);
        } else if (errno != ENAMETOOLONG) {
            return -1;
        }
    }
    OwnedFd current(fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : names) {
        if (!current.Valid()) return -1;
        current = OwnedFd(openat(current.Get(), name.c_str(), kFolderFlags));
    }
    return current.Release();
}

class PosixObject : public FileObject {
public:
    PosixObject(OwnedFd parent, std::string name, OwnedFd self, bool folder)
        : parent_(std::move(parent)), name_(std::move(name)), self_(std::move(self)), folder_(folder) {}

    FileHandle Handle() const override { return self_.Valid() ? static_cast<FileHandle>(self_.Get()) + 1 : 0; }
    bool IsFolder() const override { return folder_; }
    bool HeldAgainstWriters() const override { return true; }

    std::uint32_t Attributes() override {
        struct stat info {};
        if (!self_.Valid() || fstat(self_.Get(), &info) != 0) return attr::kInvalid;
        std::uint32_t bits = ReportedDosBits(ReadDosAttributesOf(self_.Get()), folder_);
        if (folder_) return bits | attr::kDirectory;
        if ((info.st_mode & S_IWUSR) == 0) bits |= attr::kReadOnly;
        return bits;
    }

    bool SetAttributes(std::uint32_t attributes) override {
        struct stat info {};
        if (!self_.Valid() || fstat(self_.Get(), &info) != 0) return false;
        if ((attributes & attr::kNormal) != 0) attributes = 0;
        if (!folder_) {
            const mode_t mode = (attributes & attr::kReadOnly) ? (info.st_mode & ~S_IWUSR & ~S_IWGRP & ~S_IWOTH)
                                                               : (info.st_mode | S_IWUSR);
            if (mode != info.st_mode && fchmod(self_.Get(), mode & 07777) != 0) return false;
        }
        return WriteDosAttributesOf(self_.Get(), attributes & kDosBits);
    }

    bool Delete() override {
        // The root itself is no object of a folder here; and the name must still be this object.
        struct stat self {}, entry {};
        if (!parent_.Valid() || !self_.Valid() || fstat(self_.Get(), &self) != 0 ||
            fstatat(parent_.Get(), name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(self, entry)) {
            return false;
        }
        if (unlinkat(parent_.Get(), name_.c_str(), folder_ ? AT_REMOVEDIR : 0) != 0) return false;
        self_.Reset();
        return true;
    }

    FileHandle CreateNewIn(std::string_view name) override {
        const std::string native = NativeName(name);
        if (!folder_ || native.empty()) return 0;
        const int fd = openat(self_.Get(), native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        return fd < 0 ? 0 : static_cast<FileHandle>(fd) + 1;
    }

    std::unique_ptr<FileObject> FolderIn(std::string_view name, bool create) override {
        const std::string native = NativeName(name);
        if (!folder_ || native.empty()) return nullptr;
        if (create) mkdirat(self_.Get(), native.c_str(), 0777);
        OwnedFd child(openat(self_.Get(), native.c_str(), kFolderFlags));
        OwnedFd parent(fcntl(self_.Get(), F_DUPFD_CLOEXEC, 0));
        if (!child.Valid() || !parent.Valid()) return nullptr;
        return std::make_unique<PosixObject>(std::move(parent), native, std::move(child), true);
    }

    bool RenameIn(std::string_view from, std::string_view to) override {
        const std::string source = NativeName(from);
        const std::string target = NativeName(to);
        if (!folder_ || source.empty() || target.empty() || !KeepTargetMetadata(source, target)) return false;
        return renameat(self_.Get(), source.c_str(), self_.Get(), target.c_str()) == 0;
    }

    bool DeleteIn(std::string_view name) override {
        const std::string native = NativeName(name);
        return folder_ && !native.empty() && unlinkat(self_.Get(), native.c_str(), 0) == 0;
    }

    bool HasName(std::string_view name) override {
        const std::string native = NativeName(name);
        struct stat info {};
        return folder_ && !native.empty() && fstatat(self_.Get(), native.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    }

private:
    // The new file takes on what the plain file it replaces carries (owner, mode, DOS attributes),
    // as a file rewritten in place would keep them. Nothing to keep when the name is free or
    // names anything but a plain file (a link is replaced, never read through).
    bool KeepTargetMetadata(const std::string& source, const std::string& target) {
        struct stat old {};
        if (fstatat(self_.Get(), target.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISREG(old.st_mode)) return true;
        const OwnedFd from(openat(self_.Get(), target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const OwnedFd to(openat(self_.Get(), source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!from.Valid() || !to.Valid() || fstat(from.Get(), &opened) != 0 || !SameInode(old, opened)) return false;
        return CopyFileMetadata(from.Get(), to.Get());
    }

    OwnedFd parent_;  // the folder the object was found in; none for a root
    std::string name_;   // its Linux name there
    OwnedFd self_;
    bool folder_;
};

}  // namespace

std::unique_ptr<FileObject> PosixFileSystem::OpenBeneath(std::string_view rootText, std::string_view pathText,
                                                         ObjectAccess access) {
    const auto steps = StepsBelow(rootText, pathText);
    if (!steps) {
        Fail(kFailureOutside);
        return nullptr;
    }
    const auto rootNative = map_.ToNative(steps->root);
    if (!rootNative) {
        Fail("lies on no drive");
        return nullptr;
    }
    // The root as it was named (a link named on the command line is followed there).
    OwnedFd rootFd(open(rootNative->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.Valid()) {
        FailWithErrno();
        return nullptr;
    }
    std::vector<std::string> names;
    for (const std::string& name : steps->names) names.push_back(NameToNative(name));
    if (names.empty()) return std::make_unique<PosixObject>(OwnedFd(), std::string(), std::move(rootFd), true);

    const std::string last = names.back();
    names.pop_back();
    OwnedFd parent(OpenFolderBelow(rootFd.Get(), names));
    if (!parent.Valid()) {
        if (errno == ELOOP || errno == EXDEV) {
            Fail(kFailureLink);
        } else {
            FailWithErrno();
        }
        return nullptr;
    }
    struct stat entry {};
    if (fstatat(parent.Get(), last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        FailWithErrno();
        return nullptr;
    }
    if (S_ISLNK(entry.st_mode)) {
        Fail(kFailureLink);
        return nullptr;
    }
    const bool folder = S_ISDIR(entry.st_mode);
    if (!folder && !S_ISREG(entry.st_mode)) {
        Fail("not a regular file");
        return nullptr;
    }
    const int flags = folder ? kFolderFlags : (kFileFlags | (access == ObjectAccess::ReadWrite ? O_RDWR : O_RDONLY));
    OwnedFd self(openat(parent.Get(), last.c_str(), flags));
    struct stat opened {};
    if (!self.Valid() || fstat(self.Get(), &opened) != 0) {
        if (errno == ELOOP) {
            Fail(kFailureLink);
        } else {
            FailWithErrno();
        }
        return nullptr;
    }
    // Swapped between the look and the open: not the object that was looked at.
    if (!SameInode(entry, opened)) {
        Fail("changed while it was opened");
        return nullptr;
    }
    failure_.clear();
    return std::make_unique<PosixObject>(std::move(parent), last, std::move(self), folder);
}

}  // namespace velnor::platform::posix
