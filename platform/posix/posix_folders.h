// The folders a walk is inside of, innermost last. A file or folder below them is opened relative
// to the nearest one, so the system looks up only the names below it and no length of the whole
// path matters. Only a bounded number of them keep a descriptor, however deep the walk goes; a
// folder that gave its descriptor up is opened again when it is needed, from its child (by "..")
// when the walk climbs back to it or from its nearest open ancestor otherwise, and must then be
// the very folder it was (same device and inode), or nothing below it opens.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::platform::posix {

class HeldFolders {
public:
    // `budget`: how many descriptors the held folders may keep at most (at least 2).
    explicit HeldFolders(std::size_t budget = DefaultBudget());
    ~HeldFolders();
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;

    // A sixteenth of the process's descriptor limit, between 4 and 64.
    static std::size_t DefaultBudget();

    // open(2) of a native path, relative to the nearest held folder above it (directly when none
    // is). A name opened right inside a held folder is never followed when it is a symbolic link:
    // the walk lists no link, and one put there since is not what it listed. -1 with errno set
    // on failure.
    int Open(const std::string& native, int flags, mode_t mode = 0);
    // fstatat(2) of a native path the same way (links are followed unless `flags` says not).
    int Stat(const std::string& native, struct stat& info, int flags = 0);

    // Takes the descriptor of a folder just opened for listing. It is held when nothing is held
    // or it lies right inside the innermost held folder (the walk going down); otherwise it is
    // closed at once. The answer is a token for Release (0: not held).
    std::size_t Hold(const std::string& native, int fd);
    // The listing of a held folder is done. Folders are let go innermost first; one released
    // while deeper ones are still held goes when they do.
    void Release(std::size_t token);

    std::size_t Depth() const { return levels_.size(); }
    std::size_t OpenDescriptors() const { return open_; }

private:
    struct Level {
        std::size_t end = 0;  // its path is path_[0, end)
        int fd = -1;          // -1: given up (dev and ino then say which folder it was)
        dev_t dev = 0;
        ino_t ino = 0;
        bool released = false;
    };

    // The deepest held folder that the path lies below; -1 when none.
    int NearestLevel(const std::string& native) const;
    // Where the names below level i begin in a path below it.
    std::size_t BelowStart(std::size_t i) const;
    // The part of a path below level i, relative to it.
    std::string_view Below(const std::string& native, std::size_t i) const;
    // The descriptor of level i, opened again if it was given up; -1 when that fails.
    int LevelDescriptor(std::size_t i);
    void GiveUpDescriptorsOverBudget(std::size_t keep);
    void Pop();

    std::size_t budget_;
    std::size_t open_ = 0;
    std::string path_;  // the innermost held folder's path
    std::vector<Level> levels_;
};

}  // namespace velnor::platform::posix
