/*
 * Implements HeldFolders as a stack of levels that share one path string, path_, where each level
 * records where its folder's path ends. Hold pushes a level only when the folder is one name below
 * the innermost level, and Release pops released levels from the top. Open and Stat find the
 * deepest level that a path lies below with NearestLevel, get that level's descriptor with
 * LevelDescriptor (reopening it if it was closed), and resolve the rest through AtPath.
 * GiveUpDescriptorsOverBudget closes outer descriptors once more than the budget are open, and
 * first records the device and inode of each folder it closes.
 */
#include "platform/posix/posix_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velnor::platform::posix {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
// Upper and lower bounds for DefaultBudget; the upper bound is also the answer when the limit
// cannot be read or is unlimited.
constexpr std::size_t kMaxBudget = 64;
constexpr std::size_t kMinBudget = 4;

// Closes a descriptor without disturbing the errno of the failure being reported.
void CloseKeepingErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// Also false when fstat fails, so a folder that cannot be checked counts as a different folder.
bool SameFolder(int fd, dev_t dev, ino_t ino) {
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_dev == dev && info.st_ino == ino;
}

// Runs `op`(folder descriptor, name) on the last name of a path relative to `base` (an absolute
// path ignores `base`). A path the system would refuse as too long is gone down one folder at a
// time first. `base` stays open.
template <class Op>
int AtPath(int base, std::string_view path, Op op) {
    // PATH_MAX is 4096 on Linux, so only paths of that length or longer take the walk below.
    if (path.size() < PATH_MAX) return op(base, std::string(path).c_str());
    int current = base;
    // An absolute path starts from a freshly opened "/", and `base` plays no part.
    if (path.front() == '/') {
        current = open("/", kFolderFlags);
        if (current < 0) return -1;
    }
    for (;;) {
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        const auto slash = path.find('/');
        // The last name, or the last folder of a path that ends with "/".
        if (slash == std::string_view::npos || path.find_first_not_of('/', slash) == std::string_view::npos) {
            const int result = op(current, std::string(path).c_str());
            if (current != base) CloseKeepingErrno(current);
            return result;
        }
        // Middle names are opened as folders; a name that is not a folder fails here with errno
        // from openat.
        const int next = openat(current, std::string(path.substr(0, slash)).c_str(), kFolderFlags);
        if (current != base) CloseKeepingErrno(current);
        if (next < 0) return -1;
        current = next;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

// The innermost level and the level being kept are never given up, so a budget of 2 lets both stay
// open.
HeldFolders::HeldFolders(std::size_t budget) : budget_(std::max<std::size_t>(budget, 2)) {}

HeldFolders::~HeldFolders() {
    for (const Level& level : levels_) {
        if (level.fd >= 0) close(level.fd);
    }
}

std::size_t HeldFolders::DefaultBudget() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxBudget;
    // With a limit of 1024 this gives 64; with 256 it gives 16; with 32 it gives 2, raised to 4.
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 16), kMinBudget, kMaxBudget);
}

std::size_t HeldFolders::BelowStart(std::size_t i) const {
    const std::size_t end = levels_[i].end;
    // For the root "/" (end 1), names start right after it at 1; otherwise end + 1 skips the
    // separator, so "/home" (end 5) gives 6.
    return (end == 1 && path_[0] == '/') ? 1 : end + 1;
}

std::string_view HeldFolders::Below(const std::string& native, std::size_t i) const {
    const std::string_view below = std::string_view(native).substr(BelowStart(i));
    return below.empty() ? std::string_view(".") : below;  // the folder itself, named with a "/" after it
}

int HeldFolders::NearestLevel(const std::string& native) const {
    if (levels_.empty()) return -1;
    const std::size_t shorter = std::min(native.size(), path_.size());
    // The common prefix with the innermost path bounds which levels can match: only a level whose
    // whole path lies inside the prefix can qualify.
    const std::size_t common =
        static_cast<std::size_t>(std::mismatch(native.begin(), native.begin() + static_cast<std::ptrdiff_t>(shorter),
                                               path_.begin()).first - native.begin());
    for (std::size_t i = levels_.size(); i-- > 0;) {
        const std::size_t end = levels_[i].end;
        if (end > common || native.size() <= end) continue;
        // The next character must be "/", so with path_ "/a/bc" the path "/a/bcd" does not match
        // "/a/bc" (common prefix 5, 'd' follows) but does match "/a".
        if ((end == 1 && path_[0] == '/') || native[end] == '/') return static_cast<int>(i);
    }
    return -1;
}

int HeldFolders::Open(const std::string& native, int flags, mode_t mode) {
    const int level = NearestLevel(native);
    const auto openAt = [&](int folder, const char* name) { return openat(folder, name, flags, mode); };
    // With nothing held, the path is resolved from the current folder, or from "/" when it is
    // absolute.
    if (level < 0) return AtPath(AT_FDCWD, native, openAt);
    const int folder = LevelDescriptor(static_cast<std::size_t>(level));
    if (folder < 0) return -1;
    const std::string_view below = Below(native, static_cast<std::size_t>(level));
    if (below.find('/') == std::string_view::npos) flags |= O_NOFOLLOW;
    return AtPath(folder, below, openAt);
}

int HeldFolders::Stat(const std::string& native, struct stat& info, int flags) {
    const int level = NearestLevel(native);
    const auto statAt = [&](int folder, const char* name) { return fstatat(folder, name, &info, flags); };
    if (level < 0) return AtPath(AT_FDCWD, native, statAt);
    const int folder = LevelDescriptor(static_cast<std::size_t>(level));
    if (folder < 0) return -1;
    return AtPath(folder, Below(native, static_cast<std::size_t>(level)), statAt);
}

std::size_t HeldFolders::Hold(const std::string& native, int fd) {
    if (!levels_.empty()) {
        const std::size_t inner = levels_.size() - 1;
        const std::size_t start = BelowStart(inner);
        // A child is exactly one name deeper than the innermost level: innermost "/a" gives start
        // 3, so "/a/b" qualifies and "/a/b/c" does not, and its descriptor is closed with token 0.
        const bool child = NearestLevel(native) == static_cast<int>(inner) && native.size() > start &&
                           native.find('/', start) == std::string::npos;
        if (!child) {
            close(fd);
            return 0;
        }
    }
    path_ = native;
    levels_.push_back(Level{native.size(), fd});
    ++open_;
    GiveUpDescriptorsOverBudget(levels_.size() - 1);
    // The token is the level's index plus one, so 0 can mean that nothing was held.
    return levels_.size();
}

void HeldFolders::Release(std::size_t token) {
    if (token == 0 || token > levels_.size()) return;
    levels_[token - 1].released = true;
    while (!levels_.empty() && levels_.back().released) Pop();
}

void HeldFolders::Pop() {
    const Level gone = levels_.back();
    levels_.pop_back();
    if (!levels_.empty()) {
        Level& parent = levels_.back();
        // Climbing back: the parent, if it gave its descriptor up, is reached from its child.
        if (parent.fd < 0 && gone.fd >= 0) {
            const int up = openat(gone.fd, "..", kFolderFlags);
            // The descriptor from ".." is kept only if it is the recorded folder; otherwise the
            // parent stays at -1 and LevelDescriptor later reopens it from an ancestor.
            if (up >= 0 && SameFolder(up, parent.dev, parent.ino)) {
                parent.fd = up;
                ++open_;
            } else if (up >= 0) {
                close(up);
            }
        }
        // path_ shrinks to the parent's path, which keeps every remaining level's end valid.
        path_.resize(parent.end);
    } else {
        path_.clear();
    }
    if (gone.fd >= 0) {
        close(gone.fd);
        --open_;
    }
}

void HeldFolders::GiveUpDescriptorsOverBudget(std::size_t keep) {
    // The outermost go first: the walk is busy at the bottom and climbs back one folder at a time.
    for (std::size_t i = 0; open_ > budget_ && i + 1 < levels_.size(); ++i) {
        Level& level = levels_[i];
        if (level.fd < 0 || i == keep) continue;
        struct stat info {};
        // The identity recorded here is what a later reopen, through ".." or by name, must match.
        if (fstat(level.fd, &info) == 0) {
            level.dev = info.st_dev;
            level.ino = info.st_ino;
        }
        close(level.fd);
        level.fd = -1;
        --open_;
    }
}

int HeldFolders::LevelDescriptor(std::size_t i) {
    if (levels_[i].fd >= 0) return levels_[i].fd;
    // From the nearest ancestor that kept its descriptor, or from the outermost folder's path.
    std::size_t next = i;
    while (next > 0 && levels_[next - 1].fd < 0) --next;
    int current = -1;
    bool borrowed = false;
    if (next > 0) {
        current = levels_[next - 1].fd;
        borrowed = true;
    } else {
        // No ancestor is open, so level 0 is reopened by its path and must still be the folder it
        // was.
        current = AtPath(AT_FDCWD, std::string_view(path_).substr(0, levels_[0].end),
                         [](int folder, const char* name) { return openat(folder, name, kFolderFlags); });
        if (current < 0) return -1;
        if (!SameFolder(current, levels_[0].dev, levels_[0].ino)) {
            close(current);
            // A folder that was replaced is reported as missing.
            errno = ENOENT;
            return -1;
        }
        next = 1;
    }
    for (std::size_t k = next; k <= i; ++k) {
        const std::size_t start = BelowStart(k - 1);
        const std::string name = path_.substr(start, levels_[k].end - start);
        const int opened = openat(current, name.c_str(), kFolderFlags | O_NOFOLLOW);
        // Each temporary descriptor is closed after its child is opened; the borrowed ancestor's
        // descriptor is never closed.
        if (!borrowed) CloseKeepingErrno(current);
        borrowed = false;
        if (opened < 0) return -1;
        if (!SameFolder(opened, levels_[k].dev, levels_[k].ino)) {
            close(opened);
            errno = ENOENT;
            return -1;
        }
        current = opened;
    }
    levels_[i].fd = current;
    ++open_;
    // Reopening can push the count over budget, so outer levels are given up again, keeping level
    // i.
    GiveUpDescriptorsOverBudget(i);
    return current;
}

}  // namespace velnor::platform::posix
