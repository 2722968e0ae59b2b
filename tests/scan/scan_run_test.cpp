/*
 * Runs whole scans through the headless form and checks the result. Each test writes files under
 * the app's temp drive, sets target flags or target paths, presses the Start Scan button and then
 * reads counters, captions, tab titles and the dialogs the headless dialogs recorded. The run
 * yields to the test loop as it goes, so EveryYield and AtYield hooks let a test press buttons or
 * inject results while a run is under way. ScanRunScanSwitch starts the app with "-S", so FormLoad
 * and a tick of tmAwal start the run instead of a press.
 */
#include "scan/scan_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/main_window.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "tests/support/phase_recorder.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using platform::DriveType;
using platform::mb::kIdNo;
using platform::mb::kIdYes;
using test_support::TestApp;

class ScanRunTest : public ::testing::Test {
protected:
    // The command line defaults to empty; ScanRunScanSwitch passes "-S" through here.
    explicit ScanRunTest(std::string commandLine = {}) : app(std::move(commandLine)) {}

    // A folder of `folders` sub-folders with `files` files each.
    void MakeTree(std::string_view root, int folders, int files) {
        // Files land at root/dN/fM.exe with an "MZ" body, and the root itself gets none. For
        // example, MakeTree("data", 4, 5) writes 20 files in 4 sub-folders.
        for (int d = 0; d < folders; ++d) {
            for (int i = 0; i < files; ++i) {
                app.temp.Write(std::string(root) + "/d" + std::to_string(d) + "/f" + std::to_string(i) + ".exe", "MZ");
            }
        }
    }
    // The tests tell the run's phase from this button's caption: "Start Scan" when idle, "Skip
    // Buffer.." while pre-counting and "Abort Scan" while walking.
    void Press() { app.Button(f.cmdStartScan).Click(); }
    std::string Caption() const { return f.cmdStartScan->Caption(); }
    // Returns the last dialog of any title, so callers rely on the report being the last box
    // shown.
    const headless::HeadlessDialogs::Shown& Report() const { return app.dialogs.shown.back(); }
    // Counts only boxes titled kReportTitle, so the yes/no warning before a run does not count as
    // a report.
    std::size_t Reports() const {
        return static_cast<std::size_t>(std::count_if(app.dialogs.shown.begin(), app.dialogs.shown.end(),
                                                      [](const auto& s) { return s.title == kReportTitle; }));
    }

    // app is declared before ctx and f, so it is built first and the two references bind to
    // objects it already owns.
    TestApp app;
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;
};

class ScanRunScanSwitch : public ScanRunTest {
protected:
    ScanRunScanSwitch() : ScanRunTest("-S") {}
};

// With no target flags and no target path, only the files directly in the drive root are walked.
// That gives 2 here, while Program/not-a-root-file.exe is skipped.
TEST_F(ScanRunTest, NothingCheckedScansTheRootFilesOnly) {
    app.temp.Write("root1.txt", "x");
    app.temp.Write("root2.exe", "MZ");
    app.temp.Write("Program/not-a-root-file.exe", "MZ");
    Press();
    EXPECT_EQ(ctx.counters.FilesFound, 2);
    EXPECT_EQ(ctx.counters.FilesChecked, 2);
    EXPECT_EQ(f.lbStatus->Caption(), "Finished");
    EXPECT_EQ(Caption(), "Start Scan");
    EXPECT_TRUE(ctx.flags.ScanStopped);
    EXPECT_FALSE(f.tmTime->Enabled());
    EXPECT_EQ(Reports(), 1u);
    EXPECT_NE(Report().text.find("\u221A File Found: 2\r"), std::string::npos) << Report().text;
    // With no malware rows, the run does not switch to the Malware tab.
    EXPECT_EQ(f.TabMain->AktifTab(), kTabScanning) << "no malware rows: the Scanning tab stays";
    EXPECT_EQ(f.TabMain->TabTitle(kTabMalware), "Malware-0");
    EXPECT_EQ(f.TabMain->TabTitle(kTabSuspicious), "Suspicious File-0");
}

TEST_F(ScanRunTest, DriveRootWithTooManyFilesGivesNoRootFiles) {
    // 1002 root files is more than ListFolderFiles will take; the walker tests show 1001 listed
    // and one more listing none. So the root list comes back empty and nothing is found.
    for (std::size_t i = 0; i < 1002; ++i) app.temp.Write("r" + std::to_string(i), "");
    Press();
    EXPECT_EQ(ctx.counters.FilesFound, 0);
    EXPECT_EQ(ctx.counters.FilesChecked, 0);
}

// A Start press while the caption reads "Skip Buffer.." ends the pre-count early. A click on
// cmdakhiriScan during the walk then aborts. The status reads "Aborted" with no mark because the
// pre-count was cut short.
TEST_F(ScanRunTest, SkipDuringPreCountKeepsProgressAtZeroAndAbortGivesAborted) {
    MakeTree("data", 4, 5);
    f.CommandLineTarget = app.DrivePath("data");
    int maxProgress = 0;
    bool skipped = false, aborted = false;
    std::int32_t filesAtAbort = 0;
    app.loop.EveryYield([&] {
        maxProgress = std::max(maxProgress, f.PB1->Value());
        // The skipped flag keeps this to one press, and PreCountFiles >= 3 makes sure counting has
        // started before it is skipped.
        if (!skipped && Caption() == "Skip Buffer.." && ctx.counters.PreCountFiles >= 3) {
            skipped = true;
            Press();
            EXPECT_FALSE(ctx.flags.PreCountActive);
            EXPECT_EQ(Caption(), "Skip Buffer..") << "Skip does not change the caption";
        }
        if (!aborted && Caption() == "Abort Scan" && ctx.counters.FilesFound >= 6) {
            aborted = true;
            filesAtAbort = ctx.counters.FilesFound;
            // The abort takes effect inside the yield: the caption is back to "Start Scan" and
            // CommandLineTarget is already cleared before the walk unwinds.
            app.Button(f.cmdakhiriScan).Click();
            EXPECT_EQ(Caption(), "Start Scan");
            EXPECT_EQ(f.CommandLineTarget, "");
        }
    });
    Press();
    ASSERT_TRUE(skipped && aborted);
    EXPECT_LT(ctx.counters.PreCountFiles, 20);
    // The skipped count leaves PreCountActive false, and the walker tests set that flag before
    // they expect PB1 to move, so the bar never leaves 0.
    EXPECT_EQ(maxProgress, 0);
    EXPECT_EQ(ctx.counters.FilesFound, filesAtAbort) << "the walk stops at its next test";
    EXPECT_EQ(f.RunStatus, "Aborted");
    EXPECT_EQ(f.lbStatus->Caption(), "Aborted");
    EXPECT_NE(Report().text.find("Scan Status: Aborted\r"), std::string::npos);
}

// Here the pre-count of all 12 files (3 folders of 4) completes before the abort. The status then
// reads "Aborted!" instead of the plain "Aborted" of the skipped case.
TEST_F(ScanRunTest, AbortAfterACompletePreCountGivesAbortedWithMark) {
    MakeTree("data", 3, 4);
    f.CommandLineTarget = app.DrivePath("data");
    int progressAtAbort = -1;
    app.loop.EveryYield([&] {
        // progressAtAbort < 0 makes this fire once. At FilesFound == 5, PB1 reads 5 of a maximum
        // of 12.
        if (Caption() == "Abort Scan" && ctx.counters.FilesFound == 5 && progressAtAbort < 0) {
            progressAtAbort = f.PB1->Value();
            Press();
            Press();  // a new run must not start while this one unwinds
        }
    });
    // A press while the report is up (a modal box pumps messages) starts nothing either.
    app.dialogs.onShow = [&](const auto&) { Press(); };
    Press();
    EXPECT_EQ(ctx.counters.PreCountFiles, 12);
    EXPECT_EQ(f.PB1->Max(), 12);
    EXPECT_EQ(progressAtAbort, 5);
    EXPECT_EQ(f.RunStatus, "Aborted!");
    EXPECT_EQ(f.lbStatus->Caption(), "Aborted!");
    EXPECT_EQ(Reports(), 1u);
    EXPECT_FALSE(ctx.flags.RunInProgress);

    // Once the run has ended, a press starts a new one.
    app.loop.EveryYield(nullptr);
    app.dialogs.onShow = nullptr;
    f.CommandLineTarget = app.DrivePath("data");
    Press();
    EXPECT_EQ(Reports(), 2u);
    EXPECT_EQ(f.RunStatus, "Finished");
    EXPECT_EQ(ctx.counters.FilesFound, 12);
}

// Drive E is mapped to the usb folder as a removable drive, and SingleRootTarget names it. Only
// its 2 x 3 = 6 files are counted; the temp drive's rootfile.exe is not.
TEST_F(ScanRunTest, SingleDriveRunWalksThatDriveOnly) {
    app.temp.Write("rootfile.exe", "MZ");
    MakeTree("usb", 2, 3);
    app.files.Drives().Set('E', {app.temp.NativePath("usb"), DriveType::Removable, ""});
    f.SingleRootTarget = "E:\\";
    std::vector<std::string> captions;
    bool pressedDuringCount = false;
    app.loop.EveryYield([&] {
        // Only changes are recorded. The expected list shows the caption never reads "Skip
        // Buffer.." in a single-drive run, which is why the press during the count does nothing.
        if (captions.empty() || captions.back() != Caption()) captions.push_back(Caption());
        if (!pressedDuringCount && ctx.counters.PreCountFiles == 2) {
            pressedDuringCount = true;
            Press();  // the button still reads "Start Scan": nothing happens
        }
    });
    Press();
    ASSERT_TRUE(pressedDuringCount);
    EXPECT_EQ(captions, (std::vector<std::string>{"Start Scan", "Abort Scan"}));
    EXPECT_EQ(ctx.counters.PreCountFiles, 6);
    EXPECT_EQ(ctx.counters.FilesFound, 6) << "no root files, no other target";
    EXPECT_EQ(f.PB1->Max(), 6);
    EXPECT_EQ(f.PB1->Value(), 6);
    EXPECT_EQ(f.RunStatus, "Finished");
    // The single-drive target is emptied once the run ends.
    EXPECT_EQ(f.SingleRootTarget, "");
    EXPECT_EQ(Reports(), 1u);
}

// SpecialFolders slots 0, 1 and 2 take the Windows, Documents and Program Files paths. A slot
// whose flag is off stays empty. That leaves 2 files: w.exe and p.exe; d.doc is never reached.
TEST_F(ScanRunTest, SpecialFoldersFollowTheirTargetFlags) {
    app.temp.Write("Windows/w.exe", "MZ");
    app.temp.Write("Documents/d.doc", "x");
    app.temp.Write("Program Files/app/p.exe", "MZ");
    ctx.flags.TargetWindows = true;
    ctx.flags.TargetProgramFiles = true;
    Press();
    EXPECT_EQ(f.SpecialFolders[0], app.DrivePath("Windows"));
    EXPECT_EQ(f.SpecialFolders[1], "");
    EXPECT_EQ(f.SpecialFolders[2], app.DrivePath("Program Files"));
    EXPECT_EQ(ctx.counters.FilesFound, 2);
    // PreCount counts sub-folders of the walked folder, not the folder itself, so Program
    // Files/app makes the 1 here.
    EXPECT_EQ(ctx.counters.PreCountFolders, 1);
    EXPECT_EQ(ctx.counters.PreCountFiles, 2);
}

// cmdscansys turns on all six target flags and then runs. The 4 files are the one in each special
// folder plus root.txt, and the simulated clock shows the second it waits first.
TEST_F(ScanRunTest, ScanSystemSetsEveryTargetFlagAndRuns) {
    app.temp.Write("Windows/w.exe", "MZ");
    app.temp.Write("Documents/d.doc", "x");
    app.temp.Write("Program Files/p.exe", "MZ");
    app.temp.Write("root.txt", "x");
    app.Button(f.cmdscansys).Click();
    const SharedFlags& fl = ctx.flags;
    EXPECT_TRUE(fl.TargetRegistry && fl.TargetProcesses && fl.TargetStartup);
    EXPECT_TRUE(fl.TargetWindows && fl.TargetDocuments && fl.TargetProgramFiles);
    EXPECT_EQ(ctx.counters.FilesFound, 4);
    EXPECT_GE(app.loop.Now(), 1000u) << "it waits a second before the run";
    EXPECT_EQ(Reports(), 1u);
}

// The window starts minimized and hidden, ck10 is on and tmFlash is off, so every check after the
// press shows what the end of the run restored.
TEST_F(ScanRunTest, EndOfRunShowsTheMalwareTabAndRestoresTheWindow) {
    app.Window().Minimize();
    app.Window().Hide();
    f.ck10->SetValue(1);
    f.tmFlash->SetEnabled(false);
    app.temp.Write("root.txt", "x");
    // Runs once, at the first yield of the run, so the rows and counters look as if a detector
    // found them during it.
    app.loop.AtYield(1, [&] {
        // What a detector leaves behind.
        f.lvMalware->AddRow("Win32/Test", 0);
        ++ctx.counters.VirusesFound;
        ++ctx.counters.BadValues;
        f.lvInfo->AddRow("Suspect", 0);
    });
    Press();
    EXPECT_EQ(f.TabMain->AktifTab(), kTabMalware);
    EXPECT_EQ(f.TabMain->TabTitle(kTabMalware), "Malware-1");
    // The Registry title counts BadValues while lvRegistry stays empty, so cmdFixReg stays off
    // below even though the title reads 1.
    EXPECT_EQ(f.TabMain->TabTitle(kTabRegistry), "Registry-1");
    EXPECT_EQ(f.TabMain->TabTitle(kTabHidden), "Hidden-0");
    EXPECT_EQ(f.TabMain->TabTitle(kTabSuspicious), "Suspicious File-1");
    EXPECT_TRUE(f.cmdFixMalware->Enabled() && f.cmdFixMalwareAll->Enabled());
    EXPECT_TRUE(f.cmdExplore->Enabled() && f.cmdProperties->Enabled());
    EXPECT_FALSE(f.cmdFixReg->Enabled() || f.cmdFixHidden->Enabled()) << "lists without rows keep their buttons off";
    for (int tab = kTabMalware; tab <= kTabSuspicious; ++tab) EXPECT_TRUE(f.TabMain->Page(tab).Enabled());
    EXPECT_TRUE(app.Window().Visible());
    EXPECT_FALSE(app.Window().Minimized());
    EXPECT_TRUE(f.tmFlash->Enabled()) << "removable-drive polling resumes when its option is on";
}

// ResetScanState both clears the previous run and arms the next one. Lists, captions, tab titles,
// counters, elapsed time, heuristic caches and locked files are emptied. PreCountActive and tmTime
// are switched on, ScanStopped is cleared, and result tabs and fix buttons are switched off.
TEST_F(ScanRunTest, ResetClearsTheLastRun) {
    f.lvMalware->AddRow("\u221A - Win32/Done", 0);
    f.lvRegistry->AddRow("x", 0);
    f.lbMalware->SetCaption(": 7 File(s)");
    f.lbFileFound->SetCaption(": 99");
    f.TabMain->GantiJudul(kTabMalware, "Malware-7");
    ctx.counters.SuspiciousFound = 3;
    f.ElapsedTime = ElapsedClock{1, 2, 3};
    ctx.files.LockFile(app.DrivePath("Program"));  // harmless when it fails
    ctx.heuristicCaches.AutorunCache = "[AUTORUN]OPEN=RUN.EXE";
    ctx.heuristicCaches.ShortcutTargetCache = "XX";
    ResetScanState(ctx);
    EXPECT_TRUE(ctx.heuristicCaches.AutorunCache.empty() && ctx.heuristicCaches.ShortcutTargetCache.empty());
    EXPECT_EQ(f.lvMalware->RowCount(), 0);
    EXPECT_EQ(f.lvRegistry->RowCount(), 0);
    EXPECT_EQ(f.lbMalware->Caption(), ": 0 File(s)");
    EXPECT_EQ(f.lbFileFound->Caption(), ": 0");
    EXPECT_EQ(f.TabMain->TabTitle(kTabMalware), "Malware");
    EXPECT_EQ(ctx.counters.SuspiciousFound, 0);
    EXPECT_EQ(f.ElapsedTime.hours, 0u);
    EXPECT_TRUE(ctx.flags.PreCountActive);
    EXPECT_FALSE(ctx.flags.ScanStopped);
    EXPECT_TRUE(f.tmTime->Enabled());
    EXPECT_FALSE(f.TabMain->Page(kTabMalware).Enabled());
    EXPECT_FALSE(f.cmdFixMalware->Enabled());
    EXPECT_EQ(ctx.files.LockedFileCount(), 0u);
}

TEST_F(ScanRunTest, UnfixedMalwareRowsAskBeforeANewRun) {
    f.lvMalware->AddRow("\u221A - Win32/Fixed", 0);
    f.lvMalware->AddRow("! - Win32/Failed", 0);
    Press();
    // This run also cleared the two handled rows, which is why the list holds just the one open
    // row after No.
    EXPECT_EQ(app.dialogs.shown.size(), 1u) << "handled rows ask nothing, only the report shows";

    f.lvMalware->AddRow("Win32/Open", 0);
    app.dialogs.answers = {kIdNo};
    Press();
    ASSERT_EQ(app.dialogs.shown.size(), 2u);
    EXPECT_EQ(app.dialogs.shown[1].text,
              "Some items of detected malware has not been fixed.\rYou will lost information if you continue scanning "
              "process, Are you sure ?");
    EXPECT_EQ(app.dialogs.shown[1].style, platform::mb::kYesNo | platform::mb::kIconWarning);
    // No cancels the run: no new report, the list is kept and the Malware tab is brought up.
    EXPECT_EQ(f.lvMalware->RowCount(), 1) << "No keeps the list";
    EXPECT_EQ(f.TabMain->AktifTab(), kTabMalware);
    EXPECT_EQ(Reports(), 1u);
    EXPECT_TRUE(ctx.flags.ScanStopped);

    f.lvMalware->AddRow("Win32/Open", 0);
    app.dialogs.answers = {kIdYes};
    Press();
    EXPECT_EQ(Reports(), 2u);
    EXPECT_EQ(f.lvMalware->RowCount(), 0);
}

TEST_F(ScanRunTest, ReportTextByteForByte) {
    f.RunStatus = "Aborted!";
    // The first seven positional values land in the report as Virus Found 1, File Found 20, File
    // Scanned 18, File Not Scanned 2, Suspicious 3, Value Scanned 4000 and Bad Value 5.
    ctx.counters = ScanCounters{1, 20, 18, 2, 3, 4000, 5, 0, 0, 0};
    app.system.now = "15/12/2026 22:01:02";
    const std::string shekels = "\xE2\x82\xAA\xE2\x82\xAA\xE2\x82\xAA\xE2\x82\xAA\xE2\x82\xAA\xE2\x82\xAA";
    const std::string rule(33, '_');
    // The layout is a header line, a 33-underscore rule and a blank line. Eight status lines
    // follow, each ended by "\r". Then come the rule, a blank line and the system's time string
    // with no final "\r".
    const std::string expected = shekels + " SCAN-REPORT " + shekels + "\r" + rule + "\r\r" +
                                 "\xE2\x88\x9A Scan Status: Aborted!\r"
                                 "\xE2\x88\x9A File Found: 20\r"
                                 "\xE2\x88\x9A File Scanned: 18\r"
                                 "\xE2\x88\x9A File Not Scanned: 2\r"
                                 "\xE2\x88\x9A Virus Found: 1\r"
                                 "\xE2\x88\x9A Suspicious: 3\r"
                                 "\xE2\x88\x9A Value Scanned: 4000 value(s)\r"
                                 "\xE2\x88\x9A Bad Value: 5 value(s)\r" +
                                 rule + "\r\rEnd Time :: 15/12/2026 22:01:02";
    EXPECT_EQ(ScanReportText(ctx), expected);
    EXPECT_EQ(std::string(kReportTitle), "\xE2\x82\xAA Velnor DireDuvuz \xE2\x82\xAA");

    // The press starts a fresh run that resets the counters, so only the end time, title, OK style
    // and owner are checked on the real report.
    Press();
    EXPECT_EQ(Report().title, kReportTitle);
    EXPECT_EQ(Report().style, platform::mb::kOk);
    EXPECT_TRUE(Report().owned);
    EXPECT_TRUE(Report().text.ends_with("End Time :: 15/12/2026 22:01:02"));
}

// 127 ticks are 127 seconds, shown as 0 h 2 min 7 s with no zero padding.
TEST_F(ScanRunTest, ElapsedTimeFormat) {
    f.tmTime->SetEnabled(true);
    for (int i = 0; i < 127; ++i) app.Timer(f.tmTime).Tick();
    EXPECT_EQ(f.lbTime->Caption(), ": 0 :2 :7");
    f.ElapsedTime = ElapsedClock{255, 59, 59};
    app.Timer(f.tmTime).Tick();
    // The tick after 255:59:59 carries into the hours, which show 256 instead of wrapping.
    EXPECT_EQ(f.lbTime->Caption(), ": 256 :0 :0") << "hours keep counting past one byte";
}

// At 100 ms per yield the run takes simulated time, so the clock moves. Advancing 5 s after the
// end leaves the caption unchanged, because tmTime is off once the run ends.
TEST_F(ScanRunTest, TheClockRunsDuringARunOnly) {
    MakeTree("data", 2, 5);
    f.CommandLineTarget = app.DrivePath("data");
    app.loop.msPerYield = 100;
    Press();
    EXPECT_NE(f.lbTime->Caption(), ": 00 :00 :00");
    const std::string atEnd = f.lbTime->Caption();
    app.loop.AdvanceTime(5000);
    EXPECT_EQ(f.lbTime->Caption(), atEnd);
}

// "-S" with a file path scans just that file on the first tmAwal tick. The result is 1 found and 1
// checked, no pre-count and no root files (root.exe is skipped), then the report, with the target
// emptied afterwards.
TEST(ScanRunStart, ScanSwitchWithAFileChecksItOnceWithoutRootFiles) {
    TestApp started("-S C:\\data\\x.exe");
    started.temp.Write("root.exe", "MZ");
    started.temp.Write("data/x.exe", "MZ");
    ASSERT_TRUE(FormLoad(*started.ctx));
    started.Timer(started.form->tmAwal).Tick();
    EXPECT_EQ(started.ctx->counters.FilesFound, 1);
    EXPECT_EQ(started.ctx->counters.FilesChecked, 1);
    EXPECT_EQ(started.form->lbFileFound->Caption(), ": 1");
    EXPECT_EQ(started.form->lbFileCheck->Caption(), ": 1");
    EXPECT_EQ(started.ctx->counters.PreCountFiles, 0) << "a file is not pre-counted";
    ASSERT_FALSE(started.dialogs.shown.empty());
    EXPECT_EQ(started.dialogs.shown.back().title, kReportTitle);
    EXPECT_EQ(started.form->CommandLineTarget, "");
}

// "-S" with no target still runs and reports zeros. tmAwal is off after its tick, so the run
// starts only once.
TEST_F(ScanRunScanSwitch, ScanSwitchWithNothingReportsZeros) {
    app.temp.Write("root.exe", "MZ");
    ASSERT_TRUE(FormLoad(ctx));
    app.Timer(f.tmAwal).Tick();
    EXPECT_EQ(Reports(), 1u);
    EXPECT_NE(Report().text.find("File Found: 0\r"), std::string::npos);
    EXPECT_NE(Report().text.find("File Scanned: 0\r"), std::string::npos);
    EXPECT_FALSE(f.tmAwal->Enabled());
}

// The system phases that their subsystems have set run under the target flags, in the run's
// order, each under its status caption; a phase nobody has set is passed over.
TEST_F(ScanRunTest, SystemPhasesRunUnderTheirTargetFlagsInOrder) {
    std::vector<std::string> calls;
    test_support::RecordPhases(ctx, calls);
    // The first run's registry entry reads "on" with ck3 set, and the second reads "off" once ck3
    // is cleared.
    f.ck3->SetValue(1);  // CleanRegistryBeforeScan
    ctx.flags.TargetRegistry = ctx.flags.TargetProcesses = ctx.flags.TargetStartup = true;
    Press();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "registry on / Scan Registry !",
                         "services on / Scan Service !",
                         "processes, modules off / Scan Process !",
                         "processes, modules on / Scan Module !",
                         "startup on / Scan Startup !",
                     }));

    calls.clear();
    f.ck3->SetValue(0);
    ctx.flags.TargetProcesses = false;
    // With processes off and the startup phase unset, the second run records only the registry
    // phase, and the run still finishes.
    ctx.phases.CheckStartup = nullptr;
    Press();
    EXPECT_EQ(calls, std::vector<std::string>{"registry off / Scan Registry !"});
    EXPECT_EQ(f.lbStatus->Caption(), "Finished");
}

// The first-load process scan of a normal start is the process phase with modules off.
TEST_F(ScanRunTest, ANormalStartRunsTheProcessPhaseOnce) {
    std::vector<std::string> calls;
    test_support::RecordPhases(ctx, calls);
    // Without "-S", FormLoad itself calls one process phase with modules off and leaves
    // ScanStopped set.
    ASSERT_TRUE(FormLoad(ctx));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].starts_with("processes, modules off")) << calls[0];
    EXPECT_TRUE(ctx.flags.ScanStopped);
}

// With "-S", FormLoad calls no phase; the scan waits for tmAwal.
TEST_F(ScanRunScanSwitch, AScanStartRunsNoProcessPhaseAtLoad) {
    std::vector<std::string> calls;
    test_support::RecordPhases(ctx, calls);
    ASSERT_TRUE(FormLoad(ctx));
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace velnor
