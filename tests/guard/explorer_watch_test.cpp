// The real-time guard driven through the shell window collection a test scripts: windows that
// show folders, navigate, select and close, and the alert window that gathers what the guard
// found in them.
#include "guard/explorer_watch.h"

#include <gtest/gtest.h>

#include "model/result_lists.h"
#include "model/settings.h"
#include "remedy/fix_actions.h"
#include "remedy/trust_lists.h"
#include "tests/support/result_rows.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::Row;
using test_support::Rows;
using test_support::TestApp;

// The standard EICAR antivirus test content; the guard reports it as "EICAR Test AV".
constexpr std::string_view kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

struct PathCase {
    const char* url;
    const char* path;
};

TEST(ValidatePath, TurnsLocationUrlsIntoPathsDecodingEachEscapeOnce) {
    const PathCase cases[] = {
        {"file:///C:/My%20Files", "C:\\My Files"},
        // A decoded "%25" is a percent sign of the name, not the start of another escape.
        {"file:///C:/a%2541", "C:\\a%41"},
        {"file:///C:/100%25%20sure", "C:\\100% sure"},
        {"file:///C:/x%2fy", "C:\\x/y"},
        {"file:///C:/x%2Fy", "C:\\x/y"},
        {"C:\\plain\\path", "C:\\plain\\path"},
        // Not escapes: too short, not hexadecimal, or a control character.
        {"file:///C:/a%2", "C:\\a%2"},
        {"file:///C:/a%zz", "C:\\a%zz"},
        {"file:///C:/a%0Ab", "C:\\a%0Ab"},
        {"file:///C:/%", "C:\\%"},
        // Only the exact lower-case prefix is dropped, wherever it stands.
        {"FILE:///C:/x", "FILE:\\\\\\C:\\x"},
        {"a file:///b", "a b"},
        {"", ""},
    };
    for (const PathCase& c : cases) EXPECT_EQ(ValidatePath(c.url), c.path) << c.url;
}

class ExplorerWatchTest : public ::testing::Test {
protected:
    // The guard checks folders only while protection is on and no scan run is active, as
    // NothingIsChecked... shows, so both start out allowing it.
    ExplorerWatchTest() {
        ctx.flags.ProtectionEnabled = true;
        ctx.flags.ScanStopped = true;
    }

    // A folder with `detected` EICAR files and one harmless file.
    std::string Folder(const std::string& name, int detected) {
        // Files are named eicar0.com upwards, and the folder's drive path is returned.
        for (int i = 0; i < detected; ++i) app.temp.Write(name + "/eicar" + std::to_string(i) + ".com", kEicar);
        app.temp.Write(name + "/readme.txt", "nothing to see");
        return app.DrivePath(name);
    }
    static std::string Url(const std::string& path) {
        std::string url = "file:///" + path;
        for (char& c : url) {
            if (c == '\\') c = '/';
        }
        return url;
    }
    headless::HeadlessWindow& Alert() { return TestApp::H<headless::HeadlessWindow>(app.rtp->window); }
    // Index 0 is Fix all and index 2 is Ignore, as the tests below use them.
    headless::HeadlessButton& AlertButton(int index) {
        return TestApp::H<headless::HeadlessButton>(app.rtp->cmdDelete[static_cast<std::size_t>(index)]);
    }
    // Paths come in the list's row order.
    std::vector<std::string> AlertPaths() {
        std::vector<std::string> paths;
        for (const Row& row : Rows(*app.rtp->lvRTP)) paths.push_back(row.path);
        return paths;
    }

    TestApp app;
    Context& ctx = *app.ctx;
    headless::FakeShellWindows& shell = app.shellWindows;
};

// Windows open before the start are attached by StartExplorerWatch, one watcher per window in
// order. Only the infected folder's files are listed, and each of them is locked. The alert
// becomes visible, topmost and foreground, and its caption counts the rows.
TEST_F(ExplorerWatchTest, OpenWindowsAreCheckedAtStartAndTheAlertComesUpOnTopHoldingTheFiles) {
    const std::string infected = Folder("infected", 2);
    const std::string clean = Folder("clean", 0);
    shell.AddWindow(Url(clean));
    shell.AddWindow(Url(infected));
    ASSERT_FALSE(Alert().Visible());

    StartExplorerWatch(ctx);

    EXPECT_TRUE(shell.opened);
    ASSERT_EQ(app.form->rtp_mode1.size(), 2u);
    EXPECT_EQ(app.form->rtp_mode1[0]->IEKey(), shell.windows[0]->handle);
    EXPECT_EQ(app.form->rtp_mode1[1]->IEKey(), shell.windows[1]->handle);
    // AttachingWindows is false once the start has finished attaching.
    EXPECT_FALSE(app.form->AttachingWindows);
    EXPECT_EQ(AlertPaths(), (std::vector<std::string>{infected + "\\eicar0.com", infected + "\\eicar1.com"}));
    EXPECT_EQ(Rows(*app.rtp->lvRTP)[0].name, "EICAR Test AV");
    EXPECT_TRUE(Alert().Visible());
    EXPECT_TRUE(Alert().Topmost());
    EXPECT_GE(Alert().ForegroundCount(), 1);
    EXPECT_EQ(Alert().Caption(), "Velnor Protector [ 2 ]");
    EXPECT_EQ(ctx.files.LockedFileCount(), 2u);
    EXPECT_EQ(app.form->lvMalware->RowCount(), 0) << "the guard's rows stay out of the scan's list";
}

// Rows from different folders add up: 2 + 1 gives the caption "[ 3 ]". Ignore clears the rows,
// hides the window and releases every lock. The second round shows that this holds each time.
TEST_F(ExplorerWatchTest, DetectionsOfSeveralFoldersAddUpUntilIgnoredAndIgnoreLetsTheFilesGo) {
    const std::string first = Folder("first", 2);
    const std::string second = Folder("second", 1);
    StartExplorerWatch(ctx);
    const int window = shell.AddWindow(Url(first));
    EXPECT_EQ(Alert().Caption(), "Velnor Protector [ 2 ]");

    shell.Navigate(window, second);
    EXPECT_EQ(Alert().Caption(), "Velnor Protector [ 3 ]");
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 3);

    for (int round = 0; round < 2; ++round) {
        AlertButton(2).Click();
        EXPECT_EQ(app.rtp->lvRTP->RowCount(), 0) << round;
        EXPECT_FALSE(Alert().Visible()) << round;
        EXPECT_EQ(ctx.files.LockedFileCount(), 0u) << round;
        // The next folder opened brings the window back with only its own rows.
        shell.Navigate(window, second);
        EXPECT_EQ(AlertPaths(), (std::vector<std::string>{second + "\\eicar0.com"})) << round;
        EXPECT_EQ(Alert().Caption(), "Velnor Protector [ 1 ]") << round;
        EXPECT_TRUE(Alert().Visible()) << round;
    }
}

// Each of the three conditions on its own stops the check. After all three are restored,
// navigating to the same folder lists its one file, so the skipped visits left nothing that blocks
// it.
TEST_F(ExplorerWatchTest, NothingIsCheckedInATrustedFolderWithProtectionOffOrDuringAScanRun) {
    const std::string infected = Folder("infected", 1);
    StartExplorerWatch(ctx);
    const int window = shell.AddWindow(Url(Folder("start", 0)));

    AddTrustEntry(ctx, TrustKind::Folders, infected);
    shell.Navigate(window, infected);
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 0) << "trusted folder";
    ClearTrustList(ctx, TrustKind::Folders);

    ctx.flags.ProtectionEnabled = false;
    shell.Navigate(window, infected);
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 0) << "protection off";
    ctx.flags.ProtectionEnabled = true;

    ctx.flags.ScanStopped = false;
    shell.Navigate(window, infected);
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 0) << "scan run active";
    ctx.flags.ScanStopped = true;

    EXPECT_FALSE(Alert().Visible());
    shell.Navigate(window, infected);
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 1) << "and the same folder is checked once all allow it";
}

// A window added while protection is off gets no connection. The next add event with protection on
// attaches both windows and checks the infected folder. Each watcher's key is then found by
// FindID, and a further AttachNewWindows adds neither a connection nor a row.
TEST_F(ExplorerWatchTest, NewWindowsAreAttachedOnlyWhileProtectionIsOnAndEachOnlyOnce) {
    const std::string infected = Folder("infected", 1);
    StartExplorerWatch(ctx);
    ctx.flags.ProtectionEnabled = false;
    const int window = shell.AddWindow(Url(infected));
    EXPECT_EQ(shell.Connections(window), 0u) << "not attached while protection is off";

    ctx.flags.ProtectionEnabled = true;
    shell.AddWindow(Url(Folder("other", 0)));  // the event attaches every window not yet watched
    EXPECT_EQ(shell.Connections(window), 1u);
    EXPECT_EQ(shell.Connections(window + 1), 1u);
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 1);
    for (const auto& watcher : app.form->rtp_mode1) EXPECT_TRUE(FindID(ctx, watcher->IEKey()));

    AttachNewWindows(ctx);
    EXPECT_EQ(shell.Connections(window), 1u) << "a watched window is not attached twice";
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 1) << "nor checked again";
}

// A watcher knows exactly the window it watches: none after it let go, the page window it took
// over rather than the window it watched before.
TEST_F(ExplorerWatchTest, AWatcherReusedForAPageWindowLetsItsOldWindowBeAttachedAgain) {
    const std::string infected = Folder("infected", 1);
    StartExplorerWatch(ctx);
    const int gone = shell.AddWindow(Url(Folder("first", 0)));
    shell.AddWindow(Url(Folder("second", 0)));
    rtp_mode& watcherOfSecond = *app.form->rtp_mode1[1];
    ASSERT_EQ(watcherOfSecond.IEKey(), shell.windows[1]->handle);

    shell.Quit(gone);  // "second" moves to position 0, where the idle watcher 0 stands
    // The false argument makes this a page window rather than a folder window, and it takes over
    // the idle watcher.
    const int page = shell.AddWindow("http://example.test/", false);
    EXPECT_EQ(watcherOfSecond.IEKey(), shell.windows[static_cast<std::size_t>(page)]->handle)
        << "reused for the page window, it holds that window's handle, not the old one";
    EXPECT_EQ(shell.Connections(0), 0u) << "\"second\" lost its watcher";

    // A window without a watcher reports nothing when it navigates.
    shell.Navigate(0, infected);
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 0) << "not watched until the next registration";
    // Registering another window attaches window 0 again, and its current folder is checked then,
    // giving one row.
    shell.AddWindow(Url(Folder("third", 0)));
    EXPECT_EQ(shell.Connections(0), 1u) << "the next registration attaches it again";
    EXPECT_EQ(AlertPaths(), (std::vector<std::string>{infected + "\\eicar0.com"}));

    watcherOfSecond.SetIENothing();
    EXPECT_EQ(watcherOfSecond.IEKey(), 0) << "a detached watcher watches nothing";
}

// A page window navigating to a folder is checked once. Later attaching must not connect it twice
// or list its file again.
TEST_F(ExplorerWatchTest, AWindowThatShowedAPageThenAFolderIsAttachedOnceAndCheckedOnce) {
    const std::string infected = Folder("infected", 1);
    StartExplorerWatch(ctx);
    const int window = shell.AddWindow("http://example.test/", false);
    shell.Navigate(window, infected);
    ASSERT_EQ(app.rtp->lvRTP->RowCount(), 1);

    shell.AddWindow(Url(Folder("clean", 0)));
    AttachNewWindows(ctx);
    EXPECT_EQ(shell.Connections(window), 1u);
    EXPECT_EQ(AlertPaths(), (std::vector<std::string>{infected + "\\eicar0.com"})) << "one file, one row";
}

TEST_F(ExplorerWatchTest, APageWindowHasNoFolderViewButStillReportsWhereItGoes) {
    const std::string infected = Folder("infected", 1);
    StartExplorerWatch(ctx);
    const int window = shell.AddWindow("http://example.test/", false);
    // The page window is attached even though it has no folder view.
    EXPECT_EQ(shell.Connections(window), 1u);
    EXPECT_FALSE(app.form->rtp_mode1[0]->HasFolderView());

    // The address of a loaded document is passed on as it stands: a web address lists nothing.
    shell.Navigate(window, "http://example.test/other", false);
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 0);
    // Navigating to a folder lists its file and gives the watcher a folder view.
    shell.Navigate(window, infected);
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 1);
    EXPECT_TRUE(app.form->rtp_mode1[0]->HasFolderView()) << "the title change took the new folder view";
}

// The callbacks are set on the watcher itself. With monitoring off a selection raises nothing;
// with it on, "start" comes first and then each item as name=path, in order.
TEST_F(ExplorerWatchTest, AClosedWindowIsLetGoAndSelectionsAreReportedOnlyWhenMonitoring) {
    StartExplorerWatch(ctx);
    const int window = shell.AddWindow(Url(Folder("plain", 0)));
    rtp_mode& watcher = *app.form->rtp_mode1[0];
    std::vector<std::string> events;
    watcher.FileNameSeletedStart = [&] { events.push_back("start"); };
    watcher.FileNameSeletedChange = [&](const std::string& name, const std::string& path) {
        events.push_back(name + "=" + path);
    };
    watcher.IEClosed = [&] { events.push_back("closed"); };
    const std::vector<platform::ShellItem> items = {{"a.txt", "C:\\plain\\a.txt"}, {"b.txt", "C:\\plain\\b.txt"}};

    watcher.EnabledMonitoring = false;
    shell.Select(window, items);
    EXPECT_TRUE(events.empty());
    watcher.EnabledMonitoring = true;
    shell.Select(window, items);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "a.txt=C:\\plain\\a.txt", "b.txt=C:\\plain\\b.txt"}));

    events.clear();
    // Quit raises IEClosed and leaves the watcher holding no window key.
    shell.Quit(window);
    EXPECT_EQ(events, (std::vector<std::string>{"closed"}));
    EXPECT_EQ(watcher.IEKey(), 0);
}

TEST_F(ExplorerWatchTest, ACollectionThatCannotCountAttachesNothingAndStartingAgainStartsAfresh) {
    // With counting broken, neither the start nor AttachNewWindows attaches anything, so the
    // infected folder goes unchecked.
    shell.countWorks = false;
    shell.AddWindow(Url(Folder("infected", 1)));
    StartExplorerWatch(ctx);
    AttachNewWindows(ctx);
    EXPECT_EQ(shell.Connections(0), 0u);
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 0);

    shell.countWorks = true;
    // With counting restored, this add event attaches both windows and checks the infected folder
    // for the first row.
    shell.AddWindow(Url(Folder("clean", 0)));
    ASSERT_EQ(app.form->rtp_mode1.size(), 2u);
    StartExplorerWatch(ctx);
    EXPECT_EQ(shell.opens, 2);
    EXPECT_EQ(shell.closes, 2) << "every start drops the collection it had";
    EXPECT_EQ(shell.Connections(0), 1u);
    EXPECT_EQ(shell.Connections(1), 1u) << "the earlier watchers were unloaded and their windows attached anew";
    // The second row comes from the restart checking the infected folder again.
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 2) << "attached anew, the folder is checked anew; rows add up until Ignore";

    // Stopping closes the collection and disconnects window 0, and every watcher is unloaded
    // except element 0.
    StopExplorerWatch(ctx);
    EXPECT_FALSE(shell.opened);
    EXPECT_EQ(shell.Connections(0), 0u);
    EXPECT_EQ(app.form->rtp_mode1.size(), 1u) << "element 0 stays";
}

TEST_F(ExplorerWatchTest, FixAllDeletesWhatTheAlertHoldsAndIgnoreAfterwardsEmptiesTheList) {
    const std::string infected = Folder("infected", 2);
    StartExplorerWatch(ctx);
    shell.AddWindow(Url(infected));
    ASSERT_EQ(ctx.files.LockedFileCount(), 2u);
    // Queues Yes for the confirmation that Fix all asks.
    app.dialogs.answers.push_back(platform::mb::kIdYes);

    AlertButton(0).Click();

    // Only the two detected files, which were locked, are deleted; the harmless file stays.
    EXPECT_FALSE(app.temp.Exists("infected/eicar0.com"));
    EXPECT_FALSE(app.temp.Exists("infected/eicar1.com"));
    EXPECT_TRUE(app.temp.Exists("infected/readme.txt"));
    const std::vector<Row> rows = Rows(*app.rtp->lvRTP);
    ASSERT_EQ(rows.size(), 2u);
    for (const Row& row : rows) {
        EXPECT_EQ(row.name, std::string(kDoneMark) + "EICAR Test AV");
        EXPECT_EQ(row.information, kDeletedInfo);
        EXPECT_EQ(row.icon, kIconRemoved);
    }
    EXPECT_TRUE(Alert().Visible()) << "the fix leaves the window open with its rows marked";
    EXPECT_EQ(ctx.files.LockedFileCount(), 0u);

    AlertButton(2).Click();
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 0);
    EXPECT_FALSE(Alert().Visible());
}

// The entry starts checked, so the clicks go off, on, off. Each click switches the flag, the saved
// setting and the CR-terminated "002" line in main.ini. Each shows a balloon with its text, title
// and kind, then clears it.
TEST_F(ExplorerWatchTest, TheTrayEntrySwitchesProtectionSavesItAndSaysSo) {
    auto& entry = dynamic_cast<headless::HeadlessMenuItem&>(*app.form->mnEPro);
    const std::string infected = Folder("infected", 1);
    app.form->ck8->SetValue(1);
    entry.SetChecked(true);
    StartExplorerWatch(ctx);
    const int window = shell.AddWindow(Url(Folder("clean", 0)));

    struct Step {
        bool on;
        const char* text;
        const char* title;
        int kind;
    };
    const Step steps[] = {
        {false, "Velnor DireDuvuz Protector is turn OFF,Velnor DireDuvuz is rest to protect your system!", "Caution", 2},
        {true, "Velnor DireDuvuz Protector is turn ON, your system are protected by Velnor DireDuvuz now!", "Information", 1},
        {false, "Velnor DireDuvuz Protector is turn OFF,Velnor DireDuvuz is rest to protect your system!", "Caution", 2},
    };
    for (const Step& step : steps) {
        // Clears are counted before each click, so the check sees this click's own clear.
        const int clears = app.tray.clears;
        entry.Click();
        EXPECT_EQ(entry.Checked(), step.on);
        EXPECT_EQ(ctx.flags.ProtectionEnabled, step.on);
        EXPECT_EQ(Settings(*app.form).EnableProtection(), step.on);
        EXPECT_NE(app.temp.Read("Program/main.ini").find(step.on ? "002-1\r" : "002-0\r"), std::string::npos);
        ASSERT_FALSE(app.tray.requested.empty());
        EXPECT_EQ(app.tray.requested.back().text, step.text);
        EXPECT_EQ(app.tray.requested.back().title, step.title);
        EXPECT_EQ(app.tray.requested.back().kind, step.kind);
        EXPECT_GT(app.tray.clears, clears) << "the balloon is cleared after its two seconds";
    }

    // Switched off, the watchers stay but their folders are not checked.
    EXPECT_EQ(shell.Connections(window), 1u);
    // The window is still connected, but with protection off its navigation lists nothing.
    shell.Navigate(window, infected);
    EXPECT_EQ(app.rtp->lvRTP->RowCount(), 0);
}

// The balloon's two seconds pass without a handler running: nothing is dispatched while the
// balloon is up (a second click could come only there) and the clock's timer does not tick.
TEST_F(ExplorerWatchTest, TheProtectionBalloonWaitsItsTwoSecondsWithoutHandlingAnything) {
    auto& entry = dynamic_cast<headless::HeadlessMenuItem&>(*app.form->mnEPro);
    entry.SetChecked(true);
    app.form->tmTime->SetEnabled(true);
    const std::string clock = app.form->lbTime->Caption();
    const std::size_t balloons = app.tray.requested.size();
    const int clears = app.tray.clears;
    int yieldsWhileShown = 0;
    // The hook counts loop yields that happen while a balloon has been requested and not yet
    // cleared, and there must be none.
    app.loop.EveryYield([&] {
        if (app.tray.requested.size() > balloons && app.tray.clears == clears) ++yieldsWhileShown;
    });
    const std::uint64_t start = app.loop.Now();

    entry.Click();

    EXPECT_EQ(yieldsWhileShown, 0);
    // At least 2000 ms of the loop's clock pass during the click.
    EXPECT_GE(app.loop.Now() - start, 2000u) << "the two seconds passed";
    EXPECT_EQ(app.form->lbTime->Caption(), clock) << "no timer ticked inside the wait";
    EXPECT_GT(app.tray.clears, clears) << "and then cleared";
    // The hook is removed because it captures locals by reference and must not outlive them.
    app.loop.EveryYield(nullptr);
}

}  // namespace
}  // namespace velnor
