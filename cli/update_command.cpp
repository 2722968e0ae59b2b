// `velnor update`: the run of the Update panel's "Update Now" on headless widgets, over the
// machine's network (libcurl on Linux, WinINet in velnor.exe).
// The page is fetched and judged; when it offers a newer database (or the installed one does not
// load) the sixteen parts are fetched, checked and installed into the Data folder together, as the
// desktop program installs them. The timer that carries the run from part to part runs on the
// headless loop's time, so no second is spent waiting for it.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <random>

#include "app/program.h"
#include "cli/commands.h"
#include "cli/text_output.h"
#include "engine/signature_database.h"
#include "model/addresses.h"
#include "model/frmMain.h"
#include "update/downloader.h"
#include "update/online_update.h"
#include "update/update_info.h"

namespace velnor::cli {

namespace {

constexpr std::uint32_t kPollMs = 100;
// The most of the update page's text that reaches the terminal.
constexpr std::size_t kMaxPageTextBytes = 4096;

// A folder of its own for the downloaded update page, removed with it at the end.
class WorkFolder {
public:
    WorkFolder() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) return;
        std::random_device random;
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const std::filesystem::path candidate = base / ("velnor-update-" + std::to_string(random()));
            // create_directory answers false for a name that is taken: another one is drawn.
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = candidate;
                return;
            }
            if (error) return;
        }
    }
    ~WorkFolder() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    // The folder as a UTF-8 native path; empty when none could be made.
    std::string Path() const {
        const std::u8string text = path_.u8string();
        return std::string(text.begin(), text.end());
    }

private:
    static constexpr int kNameAttempts = 16;
    std::filesystem::path path_;
};

// The run's state on stderr: on a terminal one line rewritten in place, elsewhere a line for
// every new status.
class UpdateProgress {
public:
    UpdateProgress(const frmMain& form, Environment& env) : form_(form), env_(env), terminal_(isatty(STDERR_FILENO) != 0) {}

    void Tick() {
        std::string status = StatusText();
        if (terminal_) {
            if (form_.PBC->Max() > 0) status += "  " + std::to_string(form_.PBC->Value()) + "/" + std::to_string(form_.PBC->Max()) + " bytes";
            std::cerr << '\r' << status << "\x1b[K" << std::flush;
            drawn_ = true;
        } else if (status != last_) {
            std::cerr << status << '\n';
        }
        last_ = status;
    }
    void Clear() {
        if (drawn_) std::cerr << "\r\x1b[K" << std::flush;
    }

private:
    // The status label with the drive text of an installed file shown as the native path.
    std::string StatusText() const {
        std::string status = form_.lblStatusUpdate->Caption();
        const std::size_t separator = status.find(" : ");
        if (separator != std::string::npos && status.size() > separator + 5 && status[separator + 4] == ':') {
            status = status.substr(0, separator + 3) + env_.ToNative(status.substr(separator + 3));
        }
        return status;
    }

    const frmMain& form_;
    Environment& env_;
    bool terminal_;
    bool drawn_ = false;
    std::string last_;
};

bool UseAddress(const std::string& option, const std::string& value, std::string& address) {
    if (value.empty()) return true;
    if (!platform::IsWebAddress(value)) {
        Complain(option + ": " + value + ": not an http:// or https:// address");
        return false;
    }
    address = value;
    return true;
}

void WaitForDownload(Environment& env, const frmMain& form) {
    while (form.Downloader1->Busy()) env.network.Poll(kPollMs);
}

std::string OfferText(const Context& ctx, const frmMain& form) {
    const std::string installed = LocalDatabaseCount(form.lbWorm->Caption())
                                      ? std::to_string(*LocalDatabaseCount(form.lbWorm->Caption())) + " entries"
                                      : std::string("not loaded");
    if (ctx.flags.UpdateAvailable) {
        return "a newer database is offered: " + std::to_string(*ctx.update.offeredCount) + " entries (installed: " + installed + ")";
    }
    return "the installed database is up to date (offered: " + std::to_string(*ctx.update.offeredCount) +
           " entries, installed: " + installed + ")";
}

// The page's verdict after EvaluateUpdateInfo; kExitClean to go on. The headline and the news
// are the server's text: escaped as rows are, and cut short, before they reach the terminal.
int JudgePage(const Context& ctx, const frmMain& form, const std::string& text) {
    std::cout << PrintableCut(text, kMaxPageTextBytes) << '\n';
    if (text.starts_with(kFailToGetUpdateInfo)) {
        Complain("the update-information page could not be fetched: " + Printable(form.Downloader1->LastError()));
        return kExitError;
    }
    if (!ctx.update.offeredCount) {
        Complain("the update-information page holds no update information");
        return kExitError;
    }
    std::cout << OfferText(ctx, form) << '\n';
    return kExitClean;
}

int CheckOnly(Environment& env, Context& ctx, frmMain& form) {
    FetchUpdateInfo(ctx, ctx.addresses.updateInfoPage, UpdatePageFile(ctx));
    WaitForDownload(env, form);
    const std::string text = EvaluateUpdateInfo(ctx, UpdatePageFile(ctx), *form.lblStatusUpdate);
    if (const int verdict = JudgePage(ctx, form, text); verdict != kExitClean) return verdict;
    return ctx.flags.UpdateAvailable ? kExitFound : kExitClean;
}

int RunUpdate(Environment& env, Context& ctx, frmMain& form) {
    UpdateProgress progress(form, env);
    cmdCheckUpdate_Click(ctx);
    while (UpdateRunning(ctx)) {
        if (form.tmUpdate->Enabled()) {
            env.loop.AdvanceTime(form.tmUpdate->Interval());
        } else {
            env.network.Poll(kPollMs);
        }
        progress.Tick();
    }
    progress.Clear();
    if (form.UpdateStep < 0) {
        Complain("the update could not start: " + Printable(ctx.update.failure));
        return kExitError;
    }
    if (const int verdict = JudgePage(ctx, form, form.txtRetriveInfo->Text()); verdict != kExitClean) return verdict;
    if (!ctx.flags.UpdateAvailable) return kExitClean;
    if (form.lblStatusUpdate->Caption() == kStatusDone && form.UpdateStep == kDatabasePartCount) {
        std::cout << "installed " << kDatabasePartCount << " database parts into " << env.ToNative(UpdateDataFolder(ctx)) << '\n';
        return kExitClean;
    }
    const std::string why = Printable(ctx.update.failure) + "; the installed database is as it was";
    if (ctx.update.failedPart >= 0) {
        Complain("part " + DatabasePartUrl(ctx, ctx.update.failedPart) + ": " + why);
    } else {
        Complain("the database could not be installed into " + env.ToNative(UpdateDataFolder(ctx)) + ": " + why);
    }
    return kExitError;
}

}  // namespace

int UpdateCommand(const GlobalOptions& global, const UpdateOptions& options) {
    Environment env(global);
    if (!env.Ok()) return kExitError;
    const auto dataFolder = env.DataFolder(options.data);
    if (!dataFolder) return kExitError;
    WorkFolder work;
    const auto workFolder = work.Path().empty() ? std::nullopt : env.ToDrive(work.Path(), "temporary folder");
    if (!workFolder) {
        Complain("no temporary folder for the downloads");
        return kExitError;
    }

    Context& ctx = env.ctx;
    frmMain form(ctx);
    ctx.main = &form;
    WireProgram(ctx);
    LoadProgramNetworkSettings(ctx.addresses, ctx.files);
    if (!UseAddress("--info-url", options.infoUrl, ctx.addresses.updateInfoPage) ||
        !UseAddress("--server", options.server, ctx.addresses.updateServer)) {
        ctx.main = nullptr;
        return kExitError;
    }
    ctx.update.dataFolder = *dataFolder;
    ctx.update.workFolder = *workFolder;
    LoadSignatureDatabaseFrom(ctx.database, ctx.files, env.dialogs, nullptr, *form.lbWorm, *dataFolder);

    const int result = options.check ? CheckOnly(env, ctx, form) : RunUpdate(env, ctx, form);
    std::cout.flush();
    ctx.main = nullptr;
    return result;
}

}  // namespace velnor::cli
