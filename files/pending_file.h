// New content for files that must never be seen half-written: whatever goes wrong while it is
// written (a full disk, a refused flush, a crash), the file that was there stays as it was and
// nothing is left behind. Every whole-file write of the program goes through here: the settings,
// the trust lists, released quarantine files and quarantine records, the database files, and
// downloaded database parts.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace velnor {

class basFile;

class PendingFile {
public:
    enum class Mode {
        // Written under a unique temporary name beside the target (same folder, so the same
        // volume); Commit puts it in the target's place in one step, replacing what was there.
        Replace,
        // The target itself is created, exclusively: it fails when the name is taken. Commit
        // keeps it, anything else deletes it. For names that are claimed, not replaced.
        CreateNew,
    };

    PendingFile(basFile& files, std::string_view target, Mode mode = Mode::Replace);
    // The same inside a folder opened to act in (FileObject): the file is created, renamed and
    // removed there by its name alone, never through a path text again. `name` is a single
    // component; Target() is then that name.
    PendingFile(basFile& files, platform::FileObject& folder, std::string_view name, Mode mode);
    // Discards the file unless it was committed.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The file was created and every write so far went through.
    bool Good() const { return file_.IsOpen() && !spoiled_; }
    const std::string& Target() const { return target_; }
    // Bytes appended so far.
    std::uint64_t Size() const { return size_; }
    // The new file, open for reading what was written before it is committed; 0 once finished.
    platform::FileHandle Handle() const { return file_.Get(); }

    // Appends the bytes; false when they did not all go through, after which Commit refuses.
    bool Append(std::span<const std::uint8_t> data);
    // Whether the file, read back from its start, holds exactly these bytes (before Commit).
    bool ReadsBack(std::span<const std::uint8_t> expected);

    // Flushes and closes the file, then (Replace) puts it in the target's place, clearing a
    // read-only target first and putting its attributes back if the replace fails. False when
    // any step failed: the target is then as it was and the new file is gone.
    bool Commit();
    // Removes the new file; the target stays as it was.
    void Discard();

private:
    friend class PendingFileSet;
    // Flushes and closes without putting the file in place; false (file discarded) on failure.
    bool Finish();

    bool ReplaceTarget();
    void RemoveWritten();

    basFile& files_;
    platform::IFileSystem& fs_;
    platform::FileObject* folder_ = nullptr;  // set: target_ and written_ are names in it
    std::string target_;
    std::string written_;  // the temporary (Replace) or the target itself (CreateNew)
    Mode mode_;
    platform::UniqueFile file_;
    std::uint64_t size_ = 0;
    bool spoiled_ = false;
    bool finished_ = false;
    bool committed_ = false;
};

// The n-th name of a series of copies: " (n)" before the extension (from the last "."), the
// name itself for n = 1: "index.htm.html", "index.htm (2).html", "index.htm (3).html".
std::string NumberedName(std::string_view name, int n);
// How many names of a series are tried before a fix reports that it could not write.
inline constexpr int kMaxNumberedNames = 100;
// A new file in the folder under the first free name of the series of `name` (NumberedName),
// created exclusively: nothing there is ever replaced. Null when none could be created.
std::unique_ptr<PendingFile> CreateUnderFreeName(basFile& files, platform::FileObject& folder, std::string_view name);

// New content for several files that replace their targets together, such as the sixteen files
// of the signature database: each is written under a temporary name, and only when every one is
// complete are they put in place. A target that is replaced keeps a copy until all are in place,
// so that a replace refused halfway puts back the ones already replaced. Either all targets
// change or none does.
class PendingFileSet {
public:
    explicit PendingFileSet(basFile& files) : files_(files) {}

    // A new member (Replace mode); the reference stays valid while the set lives.
    PendingFile& Add(std::string_view target);
    // True when every target now holds its new content; false when none changed (nothing of
    // the new files or of the copies is left behind).
    bool CommitAll();
    void DiscardAll();

private:
    basFile& files_;
    std::vector<std::unique_ptr<PendingFile>> members_;
};

}  // namespace velnor
