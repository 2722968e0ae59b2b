#include "scan/walker.h"

#include <algorithm>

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
        ScanFile(ctx, full);
    } else {
        ++n.FilesIgnored;
        f.lbBypass->SetCaption(FileCounterText(n.FilesIgnored));
    }
}

// The hidden check of a walked entry under ScanHidden. A listing made with the DOS bits carries
// the entry's attribute value; one made without them (the option was off when the folder was
// listed) leaves the check to read the path's own.
void CheckHiddenEntry(Context& ctx, const std::string& full, const DirEntry& entry, bool listedAttributes) {
    if (!Settings(*ctx.main).ScanHidden()) return;
    if (listedAttributes) {
        CheckHiddenObject(ctx, full, entry.IsFolder(), entry.attributes);
    } else {
        CheckHiddenObject(ctx, full, entry.IsFolder());
    }
}

}  // namespace

void WalkFolder(Context& ctx, std::string_view folderPath, ui::Label& label, bool progress, bool top) {
    SharedFlags& flags = ctx.flags;
    if (top) flags.WalkActive = true;
    if (!flags.WalkActive) return;
    const std::string folder = AddBackslash(folderPath);
    // The hidden checks need every entry's attributes; without them the listing is spared the
    // look-up per entry.
    const bool withAttributes = Settings(*ctx.main).ScanHidden();
    const auto search = withAttributes ? ctx.platform.files.Search(folder) : ctx.platform.files.SearchNames(folder);
    if (!search) return;

    DirEntry entry;
    bool more = search->Next(entry);
    while (more && flags.WalkActive) {
        const std::string name = TrimAtNul(entry.name);
        if (!IsDotEntry(name)) {
            const std::string full = folder + name;
            if (entry.IsFolder()) {
                CheckHiddenEntry(ctx, full, entry, withAttributes);
                ProgressStep(ctx, progress);
                if (!flags.WalkActive) break;
                label.SetCaption(full + "\\*.*");
                WalkFolder(ctx, full, label, progress, false);
            } else {
                WalkFile(ctx, full);
                if (!ctx.flags.LastFileDetected) CheckHiddenEntry(ctx, full, entry, withAttributes);
                ProgressStep(ctx, progress);
            }
        }
        more = search->Next(entry);
        ctx.platform.loop.Yield();
    }
}

void PreCount(Context& ctx, std::string_view pathText, bool top) {
    SharedFlags& flags = ctx.flags;
    ScanCounters& n = ctx.counters;
    if (top) flags.WalkActive = true;
    if (!flags.WalkActive) return;
    const std::string path = AddBackslash(pathText);
    const auto search = ctx.platform.files.SearchNames(path);
    if (!search) return;

    DirEntry entry;
    while (search->Next(entry)) {
        if (!flags.WalkActive) {
            flags.PreCountActive = false;
            return;
        }
        const std::string name = TrimAtNul(entry.name);
        if (entry.IsFolder()) {
            if (!IsDotEntry(name)) {
                ++n.PreCountFolders;
                PreCount(ctx, path + name, false);
            }
        } else {
            // The entry's own attribute word answers the directory test without asking the
            // file system once more per file.
            ++n.PreCountFiles;
        }
        ctx.platform.loop.Yield();
    }
    ctx.main->lbStatus->SetCaption("Buffering [ " + std::to_string(n.PreCountFolders) + " folder(s), " +
                                   std::to_string(n.PreCountFiles) + " File(s) & ");
}

void StopWalk(Context& ctx) { ctx.flags.WalkActive = false; }

void ScanRoots(Context& ctx, ui::Label& label) {
    std::vector<std::string> roots, files;
    ListFixedDrives(ctx, roots);
    for (const std::string& root : roots) {
        ListFolderFiles(ctx, root, files);
        for (const std::string& path : files) {
            if (ctx.flags.ScanStopped) return;
            if (ctx.files.IsExistingFile(path)) {
                ++ctx.counters.FilesFound;
                ++ctx.counters.FilesChecked;
                label.SetCaption(path);
                if (!CheckAutorunFile(ctx, path)) ScanFile(ctx, path);
            }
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
    DirEntry entry;
    while (search->Next(entry)) {
        const std::string name = TrimAtNul(entry.name);
        if (!IsDotEntry(name) && !entry.IsFolder()) GuardScanFile(ctx, folder + name);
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
