#include "engine/scan_file.h"

#include "engine/checksum.h"
#include "engine/file_check_context.h"
#include "engine/heuristics.h"
#include "engine/infector.h"
#include "engine/pe_reader.h"
#include "engine/removable_media.h"
#include "engine/user_samples.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "model/settings.h"
#include "model/trust_store.h"
#include "text/text.h"

namespace velnor {

namespace {

// Who asked: the scan run (rows to lvMalware, counted) or the real-time guard (rows to lvRTP,
// nothing counted).
enum class Caller { Scan, Guard };

// Adds the row of a finding; true when it went to lvMalware. Everything a report costs (the
// size text, the caption) is spent here, never for a file that is not reported.
bool Report(Context& ctx, Caller caller, const FileCheckContext& check, std::string_view name,
            std::string_view information, int icon) {
    if (caller == Caller::Guard) {
        if (ctx.rtp != nullptr) {
            const int row = AddFinding(*ctx.rtp->lvRTP, name, check.path, SizeText(ctx, check), information, icon,
                                       kMainScrollThreshold);
            RememberOpenFile(ctx, *ctx.rtp->lvRTP, row, check.file, check.path);
        }
        return false;
    }
    if (ReportedInThisRun(ctx, check.file)) return true;
    const int row = AddFinding(*ctx.main->lvMalware, name, check.path, SizeText(ctx, check), information, icon,
                               kMainScrollThreshold);
    RememberOpenFile(ctx, *ctx.main->lvMalware, row, check.file, check.path);
    CountMalwareFinding(ctx);
    return true;
}

// An infector's name marked as the virus body itself is shown without the mark, as a virus file;
// any other name is a host the virus infected.
bool ReportInfector(Context& ctx, Caller caller, const FileCheckContext& check, std::string_view name) {
    if (name.starts_with(kVirusBodyPrefix)) {
        return Report(ctx, caller, check, name.substr(kVirusBodyPrefix.size()), kInfoVirusFile, kIconVirusFile);
    }
    return Report(ctx, caller, check, name, kInfoInfectedFile, kIconInfectedFile);
}

// The last links of the chain. The file heuristics run when UseHeuristic is on (the guard:
// always); when they did not report, the PE-layout heuristics run for a PE image when
// ShowScanInfo is on (the guard: always). Both add and count their own rows. True when the file
// heuristics reported the file as malware.
bool RunHeuristicSteps(Context& ctx, FileCheckContext& check, FileBytes& bytes, Caller caller) {
    const bool guard = caller == Caller::Guard;
    const HeuristicTarget target = guard ? HeuristicTarget::Guard : HeuristicTarget::Scan;
    bool reported = false;
    if (guard || Settings(*ctx.main).UseHeuristic()) reported = RunHeuristics(ctx, check, bytes, target);
    if (!reported && check.peOffset >= 1 && (guard || Settings(*ctx.main).ShowScanInfo())) {
        PeHeuristics(ctx, check, bytes, target);
    }
    return reported;
}

// The detectors in their order on an open file; true when one reported it.
bool RunDetectors(Context& ctx, FileCheckContext& check, FileBytes& bytes, Caller caller) {
    // A shortcut that starts a known runner: its rows are the whole report (the shortcut's own
    // row counted here, the program's by the check). Any other shortcut is checked like any file.
    if (EndsWithUpper(check.path, ".LNK")) {
        if (caller == Caller::Guard) {
            if (GuardCheckShortcutRunner(ctx, check.path)) return false;
        } else if (CheckShortcutRunner(ctx, check.path)) {
            CountMalwareFinding(ctx);
            return true;
        }
    }

    const std::int32_t peOffset = PeHeaderOffset(bytes, check);

    // Images whose header sits in the DOS header's own 64 bytes are too odd for the entry-point
    // masks; the database still looks at them.
    if (peOffset >= kInfectorPassMinPeOffset) {
        const std::string infector = RunInfectorPass(bytes, check);
        if (!infector.empty()) {
            if (IsFileTrusted(ctx, check.path)) return false;
            return ReportInfector(ctx, caller, check, infector);
        }
    }

    check.checksum = FileChecksumOrFallback(bytes);

    // Only PE images are looked up: the database's checksums sample too few bytes to be trusted
    // on arbitrary data. The walk yields between entries so that a full bucket does not freeze
    // the window.
    if (peOffset >= 1) {
        const auto& bucket = ctx.Database().buckets[static_cast<std::size_t>(BucketOf(check.checksum))];
        for (const SignatureEntry& entry : bucket) {
            if (entry.checksum == check.checksum) {
                if (IsFileTrusted(ctx, check.path)) return false;
                return Report(ctx, caller, check, entry.name, kInfoVirusFile, kIconVirusFile);
            }
            ctx.platform.loop.Yield();
        }
    }

    // Temporary samples: the user's, and files the removable-drive heuristic found.
    if (!ctx.userSamples.entries.empty()) {
        const std::string name = FindUserSample(ctx.userSamples, LookupOf(bytes, check.checksum));
        if (!name.empty()) {
            if (IsFileTrusted(ctx, check.path)) return false;
            return Report(ctx, caller, check, name, kInfoVirusFile, kIconVirusFile);
        }
    }

    return RunHeuristicSteps(ctx, check, bytes, caller);
}

// True when the file was reported; `unreadable` tells a file that could not be opened, or whose
// reading failed before anything reported it.
bool CheckFile(Context& ctx, std::string_view path, Caller caller, bool& unreadable) {
    FileCheckContext check;
    FileCheckScope scope(ctx.files.Handles(), check, path);
    unreadable = !scope.IsOpen();
    if (unreadable) return false;
    const bool reported = RunDetectors(ctx, check, scope.Bytes(), caller);
    unreadable = check.ReadFailed && !reported;
    return reported;
}

}  // namespace

bool ScanFile(Context& ctx, std::string_view path) {
    ctx.flags.LastFileDetected = false;
    ctx.flags.LastFileUnreadable = false;
    bool unreadable = false;
    const bool reported = CheckFile(ctx, path, Caller::Scan, unreadable);
    ctx.flags.LastFileUnreadable = unreadable;
    return reported;
}

void GuardScanFile(Context& ctx, std::string_view path, bool* unreadable) {
    bool failed = false;
    CheckFile(ctx, path, Caller::Guard, failed);
    if (unreadable != nullptr) *unreadable = failed;
}

std::string SizeText(Context& ctx, std::int64_t length) {
    if (length <= 0) return {};
    return GroupThousands(static_cast<std::uint64_t>(length), ctx.platform.system.ThousandsSeparator());
}

std::string SizeText(Context& ctx, const FileCheckContext& check) {
    const std::int64_t length = check.file != 0 ? ctx.platform.files.Size(check.file) : -1;
    return SizeText(ctx, length >= 0 ? length : check.size);
}

std::string FileSizeText(Context& ctx, std::string_view path) {
    const platform::UniqueFile file = ctx.files.OpenForRead(path);
    if (!file) return {};
    return SizeText(ctx, ctx.platform.files.Size(file.Get()));
}

bool ReportedInThisRun(Context& ctx, const platform::FileStamp& stamp) {
    // Outside a run's file phases (the system phases, the scanning service, a single check) every
    // check stands alone.
    if (!ctx.flags.ReportOncePerFile || ctx.main == nullptr || !ctx.findings.Lists(*ctx.main->lvMalware, stamp)) {
        return false;
    }
    ctx.flags.LastFileDetected = true;
    return true;
}

bool ReportedInThisRun(Context& ctx, platform::FileHandle file) {
    if (!ctx.flags.ReportOncePerFile || ctx.main == nullptr) return false;
    platform::FileStamp stamp;
    return file != 0 && ctx.platform.files.Stamp(file, stamp) && ReportedInThisRun(ctx, stamp);
}

void CountMalwareFinding(Context& ctx) {
    ctx.flags.LastFileDetected = true;
    ++ctx.counters.VirusesFound;
    ctx.main->lbMalware->SetCaption(FindingCounterText(ctx.counters.VirusesFound));
}

void CountSuspiciousFinding(Context& ctx) {
    ++ctx.counters.SuspiciousFound;
    ctx.main->lbInfo->SetCaption(FindingCounterText(ctx.counters.SuspiciousFound));
}

}  // namespace velnor
