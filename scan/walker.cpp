#include "scan/walker.h"

#include <algorithm>
#include <memory>

#include "engine/removable_media.h"
#include "engine/scan_file.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/settings.h"
#include "platform/text.h"
#include "text/text.h"

namespace velnor {

using platform::DirEntry;

namespace {

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// The progress bar follows FilesFound only while the pre-count's total is meaningful. Root files
// and system objects count into FilesFound too, so the value may pass the maximum: it is held
// at the maximum rather than refused.
void ProgressStep(Context& ctx, bool progress) {
    if (!progress || !ctx.flags.PreCountActive) return;
    ui::ProgressBar& bar = *ctx.main->PB1;
    bar.SetValue(std::min(ctx.counters.FilesFound, static_cast<std::int32_t>(bar.Max())));
}

// One file met by the walk: counted, then checked unless the quick-scan filter passes it over.
void WalkFile(Context& ctx, const std::string& full) {
    frmMain& f = *ctx.main;
    ScanCounters& n = ctx.counters;
    ctx.flags.LastFileDetected = false;
    ++n.FilesFound;
    f.lbFileFound->SetCaption(FileCounterText(n.FilesFound));
    if (!Settings(f).QuickScan() || HasListedExtension(full, QuickScanExtensions)) {
        ++n.FilesChecked;
        f.lbFileCheck->SetCaption(FileCounterText(n.FilesChecked));
        if (ctx.checkWalkedFile) {
            ctx.checkWalkedFile(full);
        } else {
            ScanFile(ctx, full);
        }
        if (ctx.flags.LastFileUnreadable) ReportScanTrouble(ctx, ScanTrouble::UnreadableFile, full);
    } else {
        ++n.FilesIgnored;
        f.lbBypass->SetCaption(FileCounterText(n.FilesIgnored));
    }
}

// The folders a walk or a count is inside of, innermost last, over one path text: each level
// keeps its search and where its folder's path ends, so that a walk of any depth holds each
// name once and never more than one level of the machine's stack.
class FolderStack {
public:
    // `withAttributes`: the listings carry every entry's DOS bits (they cost a look-up each).
    explicit FolderStack(Context& ctx, bool withAttributes = false) : ctx_(ctx), withAttributes_(withAttributes) {}
    FolderStack(const FolderStack&) = delete;
    FolderStack& operator=(const FolderStack&) = delete;
    // Searches are closed innermost first, as a walk climbs out.
    ~FolderStack() {
        while (!Empty()) Leave();
    }

    // Starts listing a folder below the current one (or the first); false when it cannot be
    // listed, and nothing changes then.
    bool Enter(std::string_view folder) {
        const std::size_t mark = path_.size();
        path_.append(folder);
        if (path_.empty() || path_.back() != '\\') path_ += '\\';
        auto search = withAttributes_ ? ctx_.platform.files.Search(path_) : ctx_.platform.files.SearchNames(path_);
        if (!search) {
            path_.resize(mark);
            return false;
        }
        levels_.push_back(Level{std::move(search), path_.size()});
        return true;
    }
    void Leave() {
        levels_.pop_back();
        path_.resize(levels_.empty() ? 0 : levels_.back().end);
    }
    bool Empty() const { return levels_.empty(); }
    // The next entry of the innermost folder; false when it has none.
    bool Next(platform::DirEntry& entry) { return levels_.back().search->Next(entry); }
    // The innermost folder's path, with its backslash.
    const std::string& Folder() const { return path_; }

private:
    struct Level {
        std::unique_ptr<platform::DirectorySearch> search;
        std::size_t end;
    };
    Context& ctx_;
    bool withAttributes_;
    std::string path_;
    std::vector<Level> levels_;
};

// A walk's place in one folder: the entry it stands at, if any.
struct WalkLevel {
    DirEntry entry;
    bool more = false;
};

// The hidden check of a walked entry under ScanHidden. A listing made with the DOS bits carries
// the entry's attribute value; one made without them (the option was off when the
// walk began) leaves the check to read the path's own.
void CheckHiddenEntry(Context& ctx, const std::string& full, const DirEntry& entry, bool listedAttributes) {
    if (!Settings(*ctx.main).ScanHidden()) return;
    if (listedAttributes) {
        CheckHiddenObject(ctx, full, entry.IsFolder(), entry.attributes);
    } else {
        CheckHiddenObject(ctx, full, entry.IsFolder());
    }
}

// A file of a drive root as the drive-root phase checks it: counted as found and checked, shown
// in the label, its autorun check first and the per-file check only when that did not report it.
void CheckRootFile(Context& ctx, const std::string& path, ui::Label& label) {
    ctx.flags.LastFileDetected = false;
    ctx.flags.LastFileUnreadable = false;
    ++ctx.counters.FilesFound;
    ++ctx.counters.FilesChecked;
    label.SetCaption(path);
    if (!CheckAutorunFile(ctx, path)) ScanFile(ctx, path);
}

// Which files a walk hands to which check: every file to WalkFile, or those lying directly in
// the walked folder (a drive root) to CheckRootFile.
enum class TopFiles { Walked, AsRootFiles };

void Walk(Context& ctx, std::string_view folderPath, ui::Label& label, bool progress, bool top, TopFiles topFiles) {
    SharedFlags& flags = ctx.flags;
    if (top) flags.WalkActive = true;
    if (!flags.WalkActive) return;
    const WalkRootScope rootScope(ctx, top ? folderPath : std::string_view(ctx.walkRoot));
    // The hidden checks need every entry's attributes; without them the listings are spared the
    // look-up per entry.
    const bool withAttributes = Settings(*ctx.main).ScanHidden();
    FolderStack folders(ctx, withAttributes);
    if (!folders.Enter(folderPath)) {
        ReportScanTrouble(ctx, ScanTrouble::UnreadableFolder, folderPath);
        return;
    }
    // Each folder's entries in turn; after each entry (after a folder's entry: once everything
    // below it is done) the walk yields. A folder entry met once the walk was stopped ends its
    // folder at once; every folder climbed out of still takes its own next entry and yield.
    std::vector<WalkLevel> levels(1);
    levels.back().more = folders.Next(levels.back().entry);
    const auto advance = [&] {
        levels.back().more = folders.Next(levels.back().entry);
        ctx.platform.loop.Yield();
    };
    const auto leave = [&] {
        folders.Leave();
        levels.pop_back();
        if (!levels.empty()) advance();
    };
    while (!levels.empty()) {
        WalkLevel& level = levels.back();
        if (!level.more || !flags.WalkActive) {
            leave();
            continue;
        }
        const std::string name = TrimAtNul(level.entry.name);
        if (IsDotEntry(name)) {
            advance();
            continue;
        }
        const std::string full = folders.Folder() + name;
        if (level.entry.IsFolder()) {
            CheckHiddenEntry(ctx, full, level.entry, withAttributes);
            ProgressStep(ctx, progress);
            if (!flags.WalkActive) {
                leave();
                continue;
            }
            label.SetCaption(full + "\\*.*");
            if (folders.Enter(name)) {
                levels.emplace_back();
                levels.back().more = folders.Next(levels.back().entry);
            } else {
                ReportScanTrouble(ctx, ScanTrouble::UnreadableFolder, full);
                advance();
            }
        } else if (level.entry.IsDevice()) {
            ReportScanTrouble(ctx, ScanTrouble::NotAFile, full);
            advance();
        } else {
            if (topFiles == TopFiles::AsRootFiles && levels.size() == 1) {
                CheckRootFile(ctx, full, label);
                if (ctx.flags.LastFileUnreadable) ReportScanTrouble(ctx, ScanTrouble::UnreadableFile, full);
            } else {
                WalkFile(ctx, full);
            }
            if (!ctx.flags.LastFileDetected) CheckHiddenEntry(ctx, full, level.entry, withAttributes);
            ProgressStep(ctx, progress);
            advance();
        }
    }
}

}  // namespace

void WalkFolder(Context& ctx, std::string_view folderPath, ui::Label& label, bool progress, bool top) {
    Walk(ctx, folderPath, label, progress, top, TopFiles::Walked);
}

void WalkDriveRoot(Context& ctx, std::string_view root, ui::Label& label, bool progress) {
    Walk(ctx, root, label, progress, true, TopFiles::AsRootFiles);
}

void PreCount(Context& ctx, std::string_view pathText, bool top) {
    SharedFlags& flags = ctx.flags;
    ScanCounters& n = ctx.counters;
    if (top) flags.WalkActive = true;
    if (!flags.WalkActive) return;
    FolderStack folders(ctx);
    if (!folders.Enter(pathText)) return;
    // A folder counted to its end shows the totals; one left because the walk was stopped does
    // not. The folder above then yields, as after any entry.
    const auto leave = [&](bool counted) {
        if (counted) {
            ctx.main->lbStatus->SetCaption("Buffering [ " + std::to_string(n.PreCountFolders) + " folder(s), " +
                                           std::to_string(n.PreCountFiles) + " File(s) & ");
        }
        folders.Leave();
        if (!folders.Empty()) ctx.platform.loop.Yield();
    };
    DirEntry entry;
    while (!folders.Empty()) {
        if (!folders.Next(entry)) {
            leave(true);
            continue;
        }
        if (!flags.WalkActive) {
            flags.PreCountActive = false;
            leave(false);
            continue;
        }
        const std::string name = TrimAtNul(entry.name);
        if (entry.IsFolder()) {
            if (!IsDotEntry(name)) {
                ++n.PreCountFolders;
                if (folders.Enter(name)) continue;
            }
        } else if (!entry.IsDevice()) {
            // The entry's own attribute word answers the directory test without asking the
            // file system once more per file.
            ++n.PreCountFiles;
        }
        ctx.platform.loop.Yield();
    }
}

void StopWalk(Context& ctx) { ctx.flags.WalkActive = false; }

void ScanRoots(Context& ctx, ui::Label& label) {
    std::vector<std::string> roots, files;
    ListFixedDrives(ctx, roots);
    for (const std::string& root : roots) {
        const WalkRootScope rootScope(ctx, root);
        ListFolderFiles(ctx, root, files);
        for (const std::string& path : files) {
            if (ctx.flags.ScanStopped) return;
            if (ctx.files.IsExistingFile(path)) CheckRootFile(ctx, path, label);
            ctx.platform.loop.Yield();
        }
    }
}

int ListFolderFiles(Context& ctx, std::string_view folder, std::vector<std::string>& table) {
    return ctx.files.ListFolderFiles(folder, table);
}

void ScanFolderFiles(Context& ctx, std::string_view folderPath) {
    const std::string folder = AddBackslash(folderPath);
    const auto search = ctx.platform.files.SearchNames(folder);
    if (!search) return;
    const WalkRootScope rootScope(ctx, folderPath);
    DirEntry entry;
    while (search->Next(entry)) {
        const std::string name = TrimAtNul(entry.name);
        if (!IsDotEntry(name) && !entry.IsFolder() && !entry.IsDevice()) GuardScanFile(ctx, folder + name);
        ctx.platform.loop.Yield();
    }
}

bool HasListedExtension(std::string_view path, std::string_view list) {
    const std::string tail = platform::UpperCase(LastChars(path, 3));
    return platform::UpperCase(list).find(tail) != std::string::npos;
}

int ListFixedDrives(Context& ctx, std::vector<std::string>& roots) {
    roots.clear();
    for (char letter = 'C'; letter <= 'K'; ++letter) {
        const std::string root{letter, ':', '\\'};
        const platform::DriveType type = ctx.platform.files.GetDriveType(root);
        if (type == platform::DriveType::Removable || type == platform::DriveType::Fixed) roots.push_back(root);
    }
    return static_cast<int>(roots.size());
}

}  // namespace velnor
