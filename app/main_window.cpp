/*
 * Runs the main window from load to close. FormLoad sets up the Home panel, loads every list and
 * setting through InitializeProgram, and then starts the tmAwal timer. The timer drives
 * StartTimerTick, which on its first tick picks one of three modes (logon start, normal start or
 * command-line scan) and on later ticks handles the balloon and the update check. Tray clicks,
 * menu entries and QueryClose decide whether the window is hidden to the tray or the program ends.
 * ExitRequested is set only by ExitProgram, and ScanStopped is shared with the scan code; together
 * they tell QueryClose which path to take.
 */
#include "app/main_window.h"

#include "app/settings_file.h"
#include "app/shell_integration.h"
#include "engine/self_check.h"
#include "engine/signature_database.h"
#include "guard/explorer_watch.h"
#include "jail/quarantine.h"
#include "model/addresses.h"
#include "model/command_line.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "model/result_lists.h"
#include "model/settings.h"
#include "procman/process_manager.h"
#include "remedy/trust_lists.h"
#include "scan/dir_tree.h"
#include "scan/scan_run.h"
#include "system/protected_files.h"
#include "update/online_update.h"

namespace velnor {

using namespace platform;

// ------------------------------------------------------------------------ system version

namespace {

// Maps a version to an index into PlatformText's name table. For example, platformId 2, major 5,
// minor 1 gives 6 + 1 = 7 ("XP"), and 6.1 gives 9 + 1 = 10 ("7"). Any version that is not listed,
// or a failed query, gives 0.
int VersionIndex(const VersionInfo& v) {
    if (!v.ok) return 0;
    if (v.platformId == 1 && v.major == 4) {
        switch (v.minor) {
            case 0: return 1;
            case 10: return 2;
            case 90: return 3;
            default: return 0;
        }
    }
    if (v.platformId == 2) {
        if (v.major == 3) return 4;
        if (v.major == 4) return 5;
        if (v.major == 5 && v.minor <= 2) return 6 + static_cast<int>(v.minor);
        if (v.major == 6 && v.minor <= 1) return 9 + static_cast<int>(v.minor);
    }
    return 0;
}

}  // namespace

int PlatformText(const VersionInfo& version, std::string& text) {
    static const char* const kNames[] = {"not detected", "95", "98", "ME", "NT 3.51", "NT 4.0",
                                         "2000", "XP", "2003", "Vista", "7"};
    const int index = VersionIndex(version);
    // The service-pack text is cut at its first NUL; when it has none, find returns npos and the
    // whole string is kept.
    const std::string servicePack = version.servicePack.substr(0, version.servicePack.find('\0'));
    text = "Windows " + std::string(kNames[index]) + ", Ver: " + std::to_string(version.platformId) + "." +
           std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.build) +
           "  (" + servicePack + ").";
    // The caller uses an index of 0 to decide not to show the text at all.
    return index;
}

bool IsWindowsXP(const VersionInfo& version) {
    // Every 5.x with a minor other than 0 counts, so 5.1 and 5.2 both pass.
    return version.ok && version.platformId == 2 && version.major == 5 && version.minor != 0;
}

// ------------------------------------------------------------------------ window helpers

void SetTopmost(ui::Window& window, bool on) { window.SetTopmost(on); }

// Asks the shell to open the product page, with "C:\" as the working folder.
void OpenProductPage(Context& ctx) { ctx.platform.shell.Open(ctx.addresses.productPage, "C:\\"); }

// ------------------------------------------------------------------------ start-up

bool FormLoad(Context& ctx) {
    frmMain& f = *ctx.main;
    RunSelfCheck(ctx);

    // Claim the token in every case, so that a later normal start sees this instance.
    const bool alone = ctx.platform.system.ClaimSingleInstance();
    // The token is claimed before this test, so a second instance registers itself even though it
    // stops here. Only a start whose command line the scan test does not match ends at this point.
    if (!alone && !CommandLineIsScanNoCase(ctx.commandLine)) {
        ctx.platform.dialogs.MessageBox(nullptr, "Proses yang sama masih berjalan !", kAppTitle,
                                        mb::kOk | mb::kIconWarning);
        return false;
    }

    ShowPanel(f, kPanelHome);
    std::string platformText;
    // With index 0 the label keeps its designed caption.
    if (PlatformText(ctx.platform.system.Version(), platformText) != 0) f.lblPlatform->SetCaption(platformText);
    f.lblCompName->SetCaption("Computer Name: " + ctx.platform.system.ComputerName());
    f.lblUser->SetCaption("User Name: " + ctx.platform.system.UserName());

    InitializeProgram(ctx);

    if (!CommandLineIsScanNoCase(ctx.commandLine)) {
        // ScanStopped stays false while the first process check runs, so QueryClose refuses to
        // close the window until it is set back to true.
        ctx.flags.ScanStopped = false;
        // The phase handler is optional and is called only when one has been wired.
        if (ctx.phases.CheckProcesses) ctx.phases.CheckProcesses(ctx, false, *f.lbObject);
        if (ctx.counters.VirusesFound > 0) {
            OwnerMessageBox(ctx, std::string("Velnor DireDuvuz ") + "found virus in the first loading" + " !", kAppTitle,
                            mb::kOk | mb::kIconWarning);
        }
        EnableResultPages(ctx);
        ctx.flags.ScanStopped = true;
    }
    f.lbObject->SetCaption("");
    if (!CommandLineIsScanNoCase(ctx.commandLine)) {
        // The Explorer watch and the desktop shortcut belong to normal starts only; a command-line
        // scan instance skips both.
        StartExplorerWatch(ctx);
        CreateDesktopShortcut(ctx);
    }

    // The timer enabled here is what runs StartTimerTick; FormLoaded marks the load as complete.
    f.tmAwal->SetEnabled(true);
    f.FormLoaded = true;
    return true;
}

void InitializeProgram(Context& ctx) {
    BuildQuarantineTexts(ctx);
    ctx.flags.ScanStopped = true;
    LoadSettings(ctx, SettingsFilePath(ctx));
    LoadProgramNetworkSettings(ctx.addresses, ctx.files);
    ctx.main->lblLink->SetCaption(ctx.addresses.productPage);
    SetupResultColumns(ctx);
    SetupResultIcons(ctx);
    frmMain& f = *ctx.main;
    LoadSignatureDatabase(ctx.database, ctx.files, ctx.platform.dialogs, f.window.get(), *f.lbWorm,
                          ctx.files.ProgramFolder());
    LoadProcessList(ctx);
    PrepareQuarantineFolder(ctx);
    LoadQuarantineList(ctx, ctx.jail.QuarantineFolder);
    FillMalwareNameList(ctx.database, *f.lstListWorm);
    ResetScanTargets(ctx);
    LoadTrustLists(ctx);
}

void InitTray(Context& ctx) {
    AddTrayIcon(ctx);
    if (BuildProtectedFileList(ctx) == 0) {
        ShowBalloon(ctx, std::string(kNoProtectedListWarning) + " !", "Caution", 2);
        ctx.platform.loop.Wait(2000);
    }
    if (!IsWindowsXP(ctx.platform.system.Version()) && Settings(*ctx.main).CleanRegistryBeforeScan()) {
        ShowBalloon(ctx, std::string("You are not use WinXP OS, please turn off") + " : " + "Clean Registry before Scan" + " !",
                    "Caution", 2);
    }
}

void StartTimerTick(Context& ctx) {
    frmMain& f = *ctx.main;
    // StartTicks counts the ticks; the mode branches act on tick 1, the balloon clears on tick 8,
    // the update page is fetched on tick 12, and the timer stops on tick 22.
    ++f.StartTicks;
    if (f.StartTicks == 1) {
        if (CommandLineIsAutoStart(ctx.commandLine)) {
            f.window->Minimize();
            f.window->Hide();
            ShowScannerEntryState(f);
            InitTray(ctx);
            if (ctx.flags.ProtectionEnabled) {
                ShowBalloon(ctx,
                            "Velnor DireDuvuz Protector is turn ON, your system are protected by Velnor DireDuvuz now!",
                            "Information", 1);
            } else {
                ShowBalloon(ctx, "Velnor DireDuvuzProtector is turn OFF,Velnor DireDuvuz is rest to protect your system!",
                            "Caution", 2);
            }
        } else if (!CommandLineIsScan(ctx.commandLine)) {
            f.window->Show();
            InitTray(ctx);
        } else {
            f.window->Show();
            // Drops the first three characters of the arguments, so "-S C:\Data" gives "C:\Data".
            // Arguments of three characters or fewer give an empty target.
            f.CommandLineTarget = ctx.commandLine.size() > 3 ? ctx.commandLine.substr(3) : std::string();
            // No tray icon exists in this mode, so the balloon asked for here shows nothing.
            if (BuildProtectedFileList(ctx) == 0) {
                ShowBalloon(ctx, std::string(kNoProtectedListWarning) + "!", "Caution", 2);
            }
            RunScan(ctx);
            // The scan mode stops the timer right after its scan, so ticks 8, 12 and 22 never come
            // in this mode.
            f.tmAwal->SetEnabled(false);
        }
    }
    if (f.StartTicks == 8) ClearBalloon(ctx);
    // The start-up check stands aside while the user runs "Update Now": it would replace the
    // run's download and end its run.
    if (f.StartTicks == 12 && !UpdateRunning(ctx)) {
        if (Settings(f).AutoCheckUpdate()) FetchUpdateInfo(ctx, ctx.addresses.updateInfoPage, UpdatePageFile(ctx));
        ctx.flags.UpdateCancelled = true;
    }
    if (f.StartTicks == 22) {
        f.tmAwal->SetEnabled(false);
        // The question is asked only when automatic checking is on and no user-started update run
        // is going on.
        if (Settings(f).AutoCheckUpdate() && !UpdateRunning(ctx)) AskForStartUpUpdate(ctx);
    }
}

void AskForStartUpUpdate(Context& ctx) {
    frmMain& f = *ctx.main;
    // The evaluated page text goes into the Update panel's box before UpdateAvailable is read to
    // decide whether to ask.
    f.txtRetriveInfo->SetText(EvaluateUpdateInfo(ctx, UpdatePageFile(ctx), *f.lblStatusUpdate));
    if (!ctx.flags.UpdateAvailable) return;
    // The balloon is cleared so that it does not sit over the question.
    ClearBalloon(ctx);
    const int answer = OwnerMessageBox(ctx, std::string("Velnor DireDuvuz was found Updated Database !") + "\r" + "Dou yuo want to update Now ?",
                                       "Update", mb::kYesNo | mb::kIconInformation);
    if (answer == mb::kIdYes) UpdateFromTray(ctx);
}

void UpdateFromTray(Context& ctx) {
    frmMain& f = *ctx.main;
    f.window->Show();
    ShowPanel(f, kPanelUpdate);
    cmdCheckUpdate_Click(ctx);
}

// ------------------------------------------------------------------------ tray and closing

namespace {

// A window that is hidden or minimized counts as not shown; this single test drives both the menu
// caption and the toggle.
bool ScannerShown(const frmMain& f) { return f.window->Visible() && !f.window->Minimized(); }

}  // namespace

void TrayMouseEvent(Context& ctx, int mouseMessage) {
    frmMain& f = *ctx.main;
    if (mouseMessage == kWmLButtonDblClk) {
        f.window->Restore();
        f.window->BringToForeground();
        f.window->Show();
        // The caption is refreshed after the window is shown, so the first entry reads "Hide
        // Scanner".
        ShowScannerEntryState(f);
    } else if (mouseMessage == kWmRButtonUp) {
        f.window->BringToForeground();
        // The caption is brought up to date before the menu opens, so it matches the window as it
        // is at that moment.
        ShowScannerEntryState(f);
        f.mnSystray->Popup("");
    }
}

void ShowScannerEntryState(frmMain& f) {
    f.mnCScan->SetCaption(ScannerShown(f) ? "Hide Scanner" : "Velnor DireDuvuz Scanner");
}

// The window may have been hidden or shown in ways the entry did not see (closed to the tray,
// restored from the taskbar): the window's state decides, not the entry's caption.
void HideOrShowScanner(Context& ctx) {
    frmMain& f = *ctx.main;
    if (ScannerShown(f)) {
        f.window->Minimize();
        f.window->Hide();
    } else {
        f.window->Restore();
        f.window->Show();
    }
    ShowScannerEntryState(f);
}

// Minimizing from the title bar changes what the tray entry should offer, so its caption is
// rebuilt.
void WindowMinimized(Context& ctx) { ShowScannerEntryState(*ctx.main); }

void ExitProgram(Context& ctx) {
    frmMain& f = *ctx.main;
    ctx.files.ReleaseLockedFiles();
    // ExitRequested has to be set before Close, because QueryClose would otherwise take the
    // hide-to-tray path. The watch is stopped and the settings are saved while the window still
    // exists.
    f.ExitRequested = true;
    StopExplorerWatch(ctx);
    SaveSettings(ctx, SettingsFilePath(ctx));
    f.window->Close();
}

bool QueryClose(Context& ctx) {
    frmMain& f = *ctx.main;
    // A normal close only hides the window to the tray. The icon is removed and added again so
    // that one icon is present, and returning false keeps the program running.
    if (!f.ExitRequested && !CommandLineIsScan(ctx.commandLine)) {
        ctx.platform.tray.Remove(*f.window);
        AddTrayIcon(ctx);
        f.window->Minimize();
        f.window->Hide();
        ShowScannerEntryState(f);
        return false;
    }
    // The program ends only once no scan is running; it then removes the tray icon, hides the
    // alert window and quits the loop with exit code 0.
    if (ctx.flags.ScanStopped) {
        f.window->Show();
        ctx.platform.tray.Remove(*f.window);
        if (ctx.rtp) ctx.rtp->window->Hide();
        ctx.platform.loop.Quit(0);
        return true;
    }
    OwnerMessageBox(ctx, "Please terminate scanning process first !", kAppTitle, mb::kOk | mb::kIconWarning);
    return false;
}

// ------------------------------------------------------------------------ wiring

void WireMainWindow(Context& ctx) {
    frmMain& f = *ctx.main;
    for (int i = 0; i < 6; ++i) {
        // i is captured by value, so each of the six buttons shows its own panel from 0 to 5. The
        // other handlers capture ctx by reference, so the context must outlive the window.
        f.cmdaksi[static_cast<std::size_t>(i)]->onClick = [&f, i] { ShowPanel(f, i); };
    }
    f.lblLink->onClick = [&ctx] { OpenProductPage(ctx); };
    f.lblDatabaseCaption->onClick = [&ctx] { OpenProductPage(ctx); };
    f.lblVariantCaption->onClick = [&ctx] { OpenProductPage(ctx); };
    f.window->onTrayEvent = [&ctx](int message) { TrayMouseEvent(ctx, message); };
    f.window->onMinimize = [&ctx] { WindowMinimized(ctx); };
    f.window->onQueryClose = [&ctx] { return QueryClose(ctx); };
    f.mnCScan->onClick = [&ctx] { HideOrShowScanner(ctx); };
    f.mnExit->onClick = [&ctx] { ExitProgram(ctx); };
    f.mnUpdate->onClick = [&ctx] { UpdateFromTray(ctx); };
    f.mnEPro->onClick = [&ctx] {
        // The callback saves and then reloads the settings, so LoadSettings applies the new
        // protection state to the flag and to the menu check.
        SwitchProtection(ctx, [&ctx] {
            SaveSettings(ctx, SettingsFilePath(ctx));
            LoadSettings(ctx, SettingsFilePath(ctx));
        });
    };
    f.tmAwal->onTick = [&ctx] { StartTimerTick(ctx); };
}

}  // namespace velnor
