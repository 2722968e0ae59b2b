/*
 * Heuristics for files on removable drives, each reported as a row in a list view. They test
 * whether a file is named by the drive root's autorun file or is the target of a shortcut at the
 * root. They also catch shortcuts that start a listed runner program, autorun files that look
 * misused and objects with a hidden attribute set. The per-drive caches in HeuristicCaches hold
 * the autorun text, or only name beginnings when that text is too long, and the root shortcut
 * target. FollowDriveRoot drops either cache when the tested root changes, so CheckRemovableTarget
 * calls it before using them.
 */
#include "engine/removable_media.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/checksum.h"
#include "engine/heuristics.h"
#include "engine/scan_file.h"
#include "engine/user_samples.h"
#include "model/context.h"
#include "model/counters.h"
#include "model/finding_objects.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "model/trust_store.h"
#include "platform/text.h"
#include "text/text.h"

namespace velnor {

using platform::DriveType;

namespace {

constexpr std::string_view kAutorunName = "Autorun.Inf";
constexpr std::string_view kScriptHost = "WSCRIPT.EXE";
// Size column text for rows that have no file size: shortcut runner rows and hidden folders.
constexpr std::string_view kNoSize = "N/A";
// What ShortcutTargetCache holds when the root was searched and nothing was found.
constexpr std::string_view kNoShortcutTarget = "XX";

bool IsRemovableRoot(Context& ctx, std::string_view root) {
    return ctx.platform.files.GetDriveType(root) == DriveType::Removable;
}

// Remembers the file's content under the heuristic's name; a full list stays as it is.
void RememberAsSample(Context& ctx, std::string_view path) {
    const platform::UniqueFile file = ctx.files.OpenForRead(path);
    if (!file) return;
    FileBytes bytes(ctx.files.Handles(), file.Get());
    std::string checksum = TextChecksum(bytes);
    // A checksum that IsZeroChecksum accepts is not stored as a sample.
    if (!IsZeroChecksum(checksum)) AppendSample(ctx, bytes, std::move(checksum), kFsdName);
}

}  // namespace

void FollowDriveRoot(HeuristicCaches& caches, std::string_view root) {
    caches.lastTestedRoot = root;
    // Each cache is dropped only when it holds another root, compared without case; an empty cache
    // root is left alone, while lastTestedRoot follows every call.
    if (!caches.autorunRoot.empty() && !platform::EqualsNoCase(caches.autorunRoot, root)) {
        caches.autorunRoot.clear();
        caches.AutorunCache.clear();
        caches.autorunUnusable = false;
        caches.autorunTooLong = false;
        caches.autorunNameBeginnings = {};
    }
    if (!caches.shortcutRoot.empty() && !platform::EqualsNoCase(caches.shortcutRoot, root)) {
        caches.shortcutRoot.clear();
        caches.ShortcutTargetCache.clear();
    }
}

namespace {

// Reads the part of the root's autorun file that names files into the cache, unless it holds
// this root's already. A part longer than kAutorunCacheBytes is not kept: the beginnings of the
// names it may hold are, and a name is then looked up in the file itself. False when the text is
// too long and names no "OPEN": then no file of the drive is looked up.
bool LoadAutorunCache(Context& ctx, HeuristicCaches& caches, const std::string& root, const std::string& autorun) {
    // The file is read once per root: a repeat call returns the stored verdict without reading
    // again.
    if (caches.autorunRoot == root) return !caches.autorunUnusable;
    caches.autorunRoot = root;
    caches.AutorunCache.clear();
    caches.autorunTooLong = false;
    caches.autorunNameBeginnings = {};
    AutorunTextReader reader(ctx.files.Handles(), autorun);
    AutorunNamingText naming(reader);
    std::optional<NameBeginnings> beginnings;
    for (std::string piece; naming.Next(piece);) {
        // Pieces accumulate while the total fits in kAutorunCacheBytes. The first piece that would
        // pass it switches to name beginnings. Those are fed the text kept so far before that
        // piece, so they cover the whole naming text in order.
        if (!beginnings && caches.AutorunCache.size() + piece.size() <= kAutorunCacheBytes) {
            caches.AutorunCache += piece;
            continue;
        }
        if (!beginnings) {
            beginnings.emplace(caches.autorunNameBeginnings);
            beginnings->Feed(caches.AutorunCache);
            // Swapping with an empty string gives up the cache's storage, which clear would keep.
            std::string().swap(caches.AutorunCache);
            caches.autorunTooLong = true;
        }
        beginnings->Feed(piece);
    }
    if (beginnings) beginnings->Finish();
    caches.autorunUnusable = naming.Unusable();
    return !caches.autorunUnusable;
}

bool AutorunNames(Context& ctx, const HeuristicCaches& caches, const std::string& autorun, std::string_view upperPath) {
    // A short text is searched in memory. A long one is first tested against the beginnings, and
    // the autorun file is read again only when they may hold the name.
    if (!caches.autorunTooLong) return AutorunTextNames(caches.AutorunCache, upperPath);
    return NameBeginnings::MayHold(caches.autorunNameBeginnings, upperPath) &&
           AutorunFileNames(ctx.files.Handles(), autorun, upperPath);
}

enum class RowTarget { Scan, Guard };

ui::ListView* RowList(Context& ctx, RowTarget target) {
    // A missing form gives nullptr, and ShortcutRunner then reports nothing and returns false.
    if (target == RowTarget::Guard) return ctx.rtp != nullptr ? ctx.rtp->lvRTP.get() : nullptr;
    return ctx.main != nullptr ? ctx.main->lvMalware.get() : nullptr;
}

// The index of the runner the shortcut's target names; -1 when it names none.
int RunnerIndex(std::string_view target) {
    const std::string name = FileNamePart(target);
    if (name.empty()) return -1;
    for (std::size_t i = 0; i < RunnerNames.size(); ++i) {
        if (platform::EqualsNoCase(name, RunnerNames[i])) return static_cast<int>(i);
    }
    return -1;
}

bool ShortcutRunner(Context& ctx, std::string_view path, RowTarget target) {
    const int runner = RunnerIndex(ctx.files.ShortcutTarget(path, false));
    if (runner < 0 || IsFileTrusted(ctx, path)) return false;
    ui::ListView* list = RowList(ctx, target);
    if (list == nullptr) return false;
    // The runner's index names the finding: runner 2 gives kFsdName followed by "2".
    const int shortcutRow = AddFinding(*list, std::string(kFsdName) + std::to_string(runner), path, kNoSize,
                                       kInfoMalwareRunner, kIconRunner, kMainScrollThreshold);
    RememberObject(ctx, *list, shortcutRow, path);

    // The program the shortcut runs (the script of a script host), when it sits on the same
    // removable drive: reported and kept from being run.
    const std::string program = ctx.files.ShortcutTarget(path, true);
    const std::string root = FirstChars(program, 3);
    // Returning here keeps the shortcut row but skips the program row, LockFile and the malware
    // counter.
    if (!IsRemovableRoot(ctx, root) || !platform::EqualsNoCase(root, FirstChars(path, 3))) return true;
    {
        const platform::UniqueFile file = ctx.files.OpenForRead(program);
        // In a scan, a program already reported in this run, judged by its open file, is not
        // listed twice.
        if (!file || (target == RowTarget::Scan && ReportedInThisRun(ctx, file.Get()))) return true;
        const std::string size = SizeText(ctx, ctx.platform.files.Size(file.Get()));
        const int row = AddFinding(*list, kFsdName, program, size, kInfoSuspected, kIconRunner, kMainScrollThreshold);
        // Not found by the walk: the drive root is the folder it counts as found below.
        const WalkRootScope notWalked(ctx, {});
        RememberOpenFile(ctx, *list, row, file.Get(), program);
    }
    ctx.files.LockFile(program);
    // Only a scan counts the finding; the guard list only gets rows.
    if (target == RowTarget::Scan) CountMalwareFinding(ctx);
    return true;
}

}  // namespace

bool IsHiddenAttributeSet(std::uint32_t attributes) {
    // The attribute value must equal one of the listed sets exactly; an extra bit outside them
    // makes it not count as hidden.
    return std::find(HiddenAttributeSets.begin(), HiddenAttributeSets.end(), attributes) != HiddenAttributeSets.end();
}

bool CheckRemovableTarget(Context& ctx, std::string_view path) {
    HeuristicCaches& caches = ctx.heuristicCaches;
    // The root is the first three characters: "e:\dir\x.exe" gives "e:\" and rest "dir\x.exe",
    // then root "E:\".
    const std::string asWritten = FirstChars(path, 3);
    const std::string_view rest = path.substr(asWritten.size());
    // Upper-cased, so that e:\x and E:\y share the caches of one drive.
    const std::string root = platform::UpperCase(asWritten);
    // Run before the drive type test, so the caches follow each tested root, removable or not.
    FollowDriveRoot(caches, root);
    if (!IsRemovableRoot(ctx, root)) return false;

    bool named = false;
    const std::string autorun = root + std::string(kAutorunName);
    if (ctx.files.IsExistingFile(autorun)) {
        // An unusable autorun text makes every file of the drive fail here, without the shortcut
        // test.
        if (!LoadAutorunCache(ctx, caches, root, autorun)) return false;
        named = AutorunNames(ctx, caches, autorun, platform::UpperCase(rest));
    }
    if (!named) {
        // The first call for a root only searches for the shortcut target, stores it (or
        // kNoShortcutTarget) and keeps the target as a sample. It returns false even when the path
        // tested is that target.
        if (caches.shortcutRoot != root) {
            const std::string target = FindRootShortcutTarget(ctx, root);
            caches.shortcutRoot = root;
            caches.ShortcutTargetCache = target.empty() ? std::string(kNoShortcutTarget) : target;
            if (!target.empty()) RememberAsSample(ctx, target);
            return false;
        }
        // Later calls compare the whole upper-cased path with the stored target. The size test
        // turns away kNoShortcutTarget, which has two characters.
        if (caches.ShortcutTargetCache.size() < 3 || caches.ShortcutTargetCache != platform::UpperCase(path)) return false;
    }
    RememberAsSample(ctx, path);
    return true;
}

std::string FindRootShortcutTarget(Context& ctx, std::string_view root) {
    std::vector<std::string> files;
    ctx.files.ListFolderFiles(root, files);
    const std::string upperRoot = platform::UpperCase(root);
    for (const std::string& file : files) {
        // The first .LNK file in listing order wins if its upper-cased target has more than three
        // code points, begins with this root and exists. The root is compared as given,
        // upper-cased by CheckRemovableTarget.
        if (EndsWithUpper(file, ".LNK") && ctx.files.IsExistingFile(file)) {
            std::string target = platform::UpperCase(ctx.files.ShortcutTarget(file, true));
            if (CodePointCount(target) > 3 && FirstChars(target, 3) == upperRoot && ctx.files.IsExistingFile(target)) {
                return target;
            }
        }
        ctx.platform.loop.Yield();
    }
    return {};
}

bool CheckShortcutRunner(Context& ctx, std::string_view path) { return ShortcutRunner(ctx, path, RowTarget::Scan); }

bool GuardCheckShortcutRunner(Context& ctx, std::string_view path) { return ShortcutRunner(ctx, path, RowTarget::Guard); }

bool CheckAutorunFile(Context& ctx, std::string_view path) {
    // Only a file named AUTORUN.INF in any case, and only with the main form present, since the
    // row goes to its malware list.
    if (platform::UpperCase(FileNamePart(path)) != "AUTORUN.INF" || ctx.main == nullptr) return false;
    // An autorun file with a hidden attribute set is reported unless trusted. One without is
    // reported only when its text holds WSCRIPT.EXE, and then trust is not checked.
    if (IsHiddenAttributeSet(ctx.platform.files.GetAttributes(path))) {
        if (IsFileTrusted(ctx, path)) return false;
    } else if (!AutorunFileContains(ctx.files.Handles(), path, kScriptHost)) {
        return false;
    }
    const int row = AddFinding(*ctx.main->lvMalware, kFsdName, path, FileSizeText(ctx, path), kInfoMalwareRunner,
                               kIconRunner, kMainScrollThreshold);
    RememberObject(ctx, *ctx.main->lvMalware, row, path);
    CountMalwareFinding(ctx);
    return true;
}

bool CheckHiddenObject(Context& ctx, std::string_view path, bool isFolder) {
    return CheckHiddenObject(ctx, path, isFolder, ctx.platform.files.GetAttributes(path));
}

// Takes attributes already read, so a caller that has them avoids a second GetAttributes.
bool CheckHiddenObject(Context& ctx, std::string_view path, bool isFolder, std::uint32_t attributes) {
    if (!IsHiddenAttributeSet(attributes) || ctx.main == nullptr) return false;
    frmMain& f = *ctx.main;
    const std::string size = isFolder ? std::string(kNoSize) : FileSizeText(ctx, path);
    const int row = AddFinding(*f.lvHidden, FileNamePart(path), path, size, isFolder ? kInfoHiddenFolder : kInfoHiddenFile,
                               isFolder ? kIconHiddenFolder : kIconHiddenFile, kMainScrollThreshold);
    // The row is shown cut, and the hidden counter label is rewritten with each new count.
    f.lvHidden->SetCut(row, true);
    RememberObject(ctx, *f.lvHidden, row, path);
    ++ctx.counters.HiddenFound;
    f.lbHidden->SetCaption(FindingCounterText(ctx.counters.HiddenFound));
    return true;
}

}  // namespace velnor
