/*
 * Drives the online database update as a chain of downloads. A click fetches the update page, and
 * each finished download raises the step counter and arms a one-shot timer whose tick decides the
 * next move. Step 0 evaluates the page and, when an update is offered, creates a staging folder
 * and fetches part 0. Step n checks part n-1 and fetches the next one, and after the last part all
 * staged parts are installed into the Data folder. Whether a run is going is read from the update
 * button's caption, and a failure or a cancel removes the staging folder.
 */
#include "update/online_update.h"

#include <algorithm>
#include <memory>

#include "files/bas_file.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "platform/text.h"
#include "text/text.h"
#include "update/downloader.h"
#include "update/staging.h"
#include "update/update_info.h"

namespace velnor {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string WorkFolder(Context& ctx) {
    // An empty configured work folder falls back to the user's documents folder.
    return ctx.update.workFolder.empty() ? ctx.files.SpecialFolderPath(platform::csidl::kPersonal) : ctx.update.workFolder;
}

void SetUpdateCaptions(frmMain& f, std::string_view caption) {
    f.cmdCheckUpdate->SetCaption(caption);
    f.mnUpdate->SetCaption(caption);
}

// The staging folder of the run goes, with whatever it holds.
void DropStagingFolder(Context& ctx) {
    RemoveStagingFolder(ctx.files, ctx.update.stagingFolder);
    ctx.update.stagingFolder.clear();
}

// The run is over: the button offers "Update Now" again and no update counts as running.
void EndUpdateRun(Context& ctx) {
    DropStagingFolder(ctx);
    // Setting the flag makes any later DownloadDatabasePart call stop before it starts a download.
    ctx.flags.UpdateCancelled = true;
    SetUpdateCaptions(*ctx.main, kCaptionUpdateNow);
}

// Ends the run without touching the installed database; `part` is the part it failed at (-1: none).
void FailUpdateRun(Context& ctx, std::string reason, int part = -1) {
    ctx.main->lblStatusUpdate->SetCaption(kStatusDownloadError);
    ctx.update.failure = std::move(reason);
    ctx.update.failedPart = part;
    EndUpdateRun(ctx);
}

// Why the last download of the run went wrong.
std::string DownloadFailureText(const Context& ctx) {
    const std::string& error = ctx.main->Downloader1->LastError();
    return error.empty() ? std::string("the download could not start") : error;
}

// A download that could not even start sends no event that would carry the run on.
void EndRunUnlessDownloading(Context& ctx, int part) {
    // Busy is also false when StartDownload gave up because the target could not be removed, so
    // that case ends the run too.
    if (UpdateRunning(ctx) && !ctx.main->Downloader1->Busy()) FailUpdateRun(ctx, DownloadFailureText(ctx), part);
}

void InstallPartsAndEnd(Context& ctx) {
    frmMain& f = *ctx.main;
    const std::string dataFolder = UpdateDataFolder(ctx);
    f.lblStatusUpdate->SetCaption("Updating" + std::string(" : ") + dataFolder);
    // Parts are installed only after every one of them has passed StagedPartFault, and a failed
    // install ends the run as a failure.
    if (std::string failure = InstallStagedParts(ctx.files, ctx.update.stagingFolder, dataFolder); !failure.empty()) {
        FailUpdateRun(ctx, std::move(failure));
        return;
    }
    f.PB_UPD->SetValue(kUpdateProgressMax);
    f.lblStatusUpdate->SetCaption(kStatusDone);
    EndUpdateRun(ctx);
}

void CheckPartAndGoOn(Context& ctx, int q) {
    frmMain& f = *ctx.main;
    if (std::string fault = StagedPartFault(ctx.files, ctx.update.stagingFolder, q); !fault.empty()) {
        FailUpdateRun(ctx, std::move(fault), q);
        return;
    }
    if (q + 1 == kDatabasePartCount) {
        InstallPartsAndEnd(ctx);
        return;
    }
    DownloadDatabasePart(ctx, *f.PB_UPD, *f.lblStatusUpdate, q + 1);
    // Part q + 1 is the one blamed if its download does not start.
    EndRunUnlessDownloading(ctx, q + 1);
}

void EvaluatePageAndGoOn(Context& ctx) {
    frmMain& f = *ctx.main;
    f.txtRetriveInfo->SetText(EvaluateUpdateInfo(ctx, UpdatePageFile(ctx), *f.lblStatusUpdate));
    // When no update is offered the run ends normally, and no staging folder has been made yet.
    if (!ctx.flags.UpdateAvailable) {
        EndUpdateRun(ctx);
        return;
    }
    ctx.update.stagingFolder = CreateStagingFolder(ctx.files, UpdateDataFolder(ctx));
    if (ctx.update.stagingFolder.empty()) {
        FailUpdateRun(ctx, "no staging folder can be made beside the Data folder");
        return;
    }
    DownloadDatabasePart(ctx, *f.PB_UPD, *f.lblStatusUpdate, 0);
    EndRunUnlessDownloading(ctx, 0);
}

}  // namespace

// ------------------------------------------------------------------------ places

std::string UpdatePageFile(Context& ctx) { return AddBackslash(WorkFolder(ctx)) + "updqvd.tmp"; }

std::string UpdateDataFolder(Context& ctx) {
    return ctx.update.dataFolder.empty() ? ctx.files.ProgramFolder() + "\\Data" : ctx.update.dataFolder;
}

std::string DatabasePartUrl(const Context& ctx, int q) {
    std::string server = ctx.addresses.updateServer;
    while (!server.empty() && server.back() == '/') server.pop_back();
    // Only the low four bits pick the name: part 10 is fetched as "Az.vdf" under the server
    // address with its trailing slashes removed.
    return server + "/files/update/" + kHexDigits[q & 0x0F] + "z.vdf";
}

// ------------------------------------------------------------------------ the update check

bool StartDownload(Context& ctx, std::string_view URL, std::string_view target, bool deleteFirst) {
    if (deleteFirst && ctx.files.IsExistingFile(target)) ctx.files.ForceDeleteFile(target);
    // A target that is still there after the delete attempt stops the call before any download
    // starts.
    if (ctx.files.IsExistingFile(target)) return false;
    std::uint32_t connection = 0;
    const bool online = ctx.platform.network.IsOnline(connection);
    Downloader& downloader = *ctx.main->Downloader1;
    downloader.timeoutMs = ctx.addresses.downloadTimeoutMs;
    downloader.deadlineMs = ctx.addresses.downloadDeadlineMs;
    int started = 0;
    downloader.BeginDownload(URL, target, started);
    // The result tells only whether the machine is online. Callers learn from Downloader::Busy
    // whether the read began.
    return online;
}

bool FetchUpdateInfo(Context& ctx, std::string_view pageURL, std::string_view target) {
    return StartDownload(ctx, pageURL, target, true);
}

bool ParseUpdateInfo(Context& ctx, std::string_view pageFile) {
    const UpdateInfo info = ReadUpdateInfo(ctx.files.ReadFileText(pageFile));
    if (info.news) ctx.update.news = *info.news;
    if (info.headline) ctx.update.headline = *info.headline;
    // The offered count is kept only from a complete page, so an incomplete one clears it.
    ctx.update.offeredCount = info.Complete() ? info.entryCount : std::nullopt;
    if (!info.Complete()) return false;
    const auto local = LocalDatabaseCount(ctx.main->lbWorm->Caption());
    // With no readable local count, any complete page means an update. Otherwise the offered count
    // must be strictly larger: 1000 offered against 1000 installed is no update.
    return !local || *local < *info.entryCount;
}

std::string EvaluateUpdateInfo(Context& ctx, std::string_view pageFile, ui::Label& status) {
    ShowBalloon(ctx, "Getting Update Info ....", "Information", 1);
    status.SetCaption(kStatusChecking);
    std::string result;
    if (!ctx.files.IsExistingFile(pageFile)) {
        result = std::string(kFailToGetUpdateInfo);
        ctx.flags.UpdateAvailable = false;
        ShowBalloon(ctx, result, "Caution", 2);
    } else {
        ctx.platform.loop.Yield();
        if (ParseUpdateInfo(ctx, pageFile)) {
            ctx.flags.UpdateAvailable = true;
            const std::string headline = platform::AnsiToUtf8(ctx.update.headline);
            result = headline + ". - [Kabar Baru Web Velnor DireDuvuz] " + platform::AnsiToUtf8(ctx.update.news);
            ShowBalloon(ctx, headline, "Information", 1);
        } else {
            ctx.flags.UpdateAvailable = false;
            result = std::string(kNoNewUpdate) + ". - [Kabar Terbaru Velnor DireDuvuz]  " + platform::AnsiToUtf8(ctx.update.news);
            ShowBalloon(ctx, kNoNewUpdate, "Information", 1);
        }
    }
    status.SetCaption(kStatusDone);
    // The page file is deleted in every branch once it has been evaluated.
    ctx.files.ForceDeleteFile(pageFile);
    return result;
}

// ------------------------------------------------------------------------ the database parts

bool UpdateRunning(const Context& ctx) { return ctx.main->cmdCheckUpdate->Caption() == kCaptionCancelUpdate; }

void cmdCheckUpdate_Click(Context& ctx) {
    frmMain& f = *ctx.main;
    // While a run is going, the same button cancels it.
    if (UpdateRunning(ctx)) {
        ctx.flags.UpdateCancelled = true;
        SetUpdateCaptions(f, kCaptionUpdateNow);
        f.lblStatusUpdate->SetCaption(kStatusCanceled);
        // The part under way is dropped at once, and nothing of the run is installed.
        f.Downloader1->Cancel();
        // The timer is stopped so that a tick armed by a download that just finished cannot carry
        // the run on.
        f.tmUpdate->SetEnabled(false);
        DropStagingFolder(ctx);
        return;
    }
    ctx.flags.UpdateAvailable = false;
    ctx.flags.UpdateCancelled = false;
    ctx.update.failure.clear();
    ctx.update.failedPart = -1;
    // The step starts at -1 so that the completion of the page download raises it to 0, the step
    // that evaluates the page.
    f.UpdateStep = -1;
    SetUpdateCaptions(f, kCaptionCancelUpdate);
    f.lblStatusUpdate->SetCaption(kStatusChecking);
    f.PB_UPD->SetMax(kUpdateProgressMax);
    f.PB_UPD->SetValue(0);
    f.PBC->SetValue(0);
    FetchUpdateInfo(ctx, ctx.addresses.updateInfoPage, UpdatePageFile(ctx));
    EndRunUnlessDownloading(ctx, -1);
}

void DownloadDatabasePart(Context& ctx, ui::ProgressBar& progress, ui::Label& status, int q) {
    progress.SetMax(kUpdateProgressMax);
    // The bar moves from q + 15 to q + 16 around the start of part q, so part 0 shows 15 and then
    // 16.
    progress.SetValue(q + 15);
    const std::string url = DatabasePartUrl(ctx, q);
    // A cancelled run shows the cancel status and starts nothing.
    if (ctx.flags.UpdateCancelled) {
        status.SetCaption(kStatusCanceled);
        return;
    }
    status.SetCaption("Downloading" + std::string(" : ") + url);
    StartDownload(ctx, url, StagedPartFile(ctx.update.stagingFolder, q), true);
    progress.SetValue(q + 16);
}

void tmUpdate_Timer(Context& ctx) {
    frmMain& f = *ctx.main;
    // The timer acts as a one-shot: each completion arms it again and each tick disarms it first.
    f.tmUpdate->SetEnabled(false);
    // A download that ended outside a run (the start-up check of the page) carries nothing on.
    if (!UpdateRunning(ctx)) return;
    if (f.UpdateStep == 0) {
        EvaluatePageAndGoOn(ctx);
        return;
    }
    // A step n of 1 or more means the download of part n - 1 has just ended, so step 1 checks part
    // 0.
    const int q = f.UpdateStep - 1;
    // A download error marks the run cancelled, so the downloader's last error is given as the
    // reason. A step outside the part range fails the same way.
    if (ctx.flags.UpdateCancelled || q < 0 || q >= kDatabasePartCount) {
        FailUpdateRun(ctx, DownloadFailureText(ctx), q);
        return;
    }
    CheckPartAndGoOn(ctx, q);
}

// ------------------------------------------------------------------------ wiring

void WireUpdate(Context& ctx) {
    frmMain& f = *ctx.main;
    f.Downloader1 = std::make_shared<Downloader>(ctx.platform.network, ctx.files);
    Downloader& downloader = *f.Downloader1;
    downloader.DownloadProgress = [&f](std::uint64_t current, std::uint64_t expected, const std::string&) {
        // An answer of unannounced length shows as full.
        f.PBC->SetMax(static_cast<int>(std::max(expected, current)));
        f.PBC->SetValue(static_cast<int>(current));
    };
    downloader.DownloadError = [&ctx](const std::string&) {
        // Marking the run cancelled here lets the tick that DownloadComplete arms next turn the
        // error into a failure.
        ctx.flags.UpdateCancelled = true;
        ctx.main->lblStatusUpdate->SetCaption(kStatusDownloadError);
    };
    downloader.DownloadComplete = [&f](std::uint64_t, const std::string&) {
        // The step is raised even after an error, and the tick decides what it means.
        ++f.UpdateStep;
        f.tmUpdate->SetEnabled(true);
    };
    f.cmdCheckUpdate->onClick = [&ctx] { cmdCheckUpdate_Click(ctx); };
    f.tmUpdate->onTick = [&ctx] { tmUpdate_Timer(ctx); };
}

}  // namespace velnor
