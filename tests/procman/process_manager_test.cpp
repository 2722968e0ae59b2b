// The "Processes Manager" tab on scripted processes: the rows and their flags, the module list,
// and what the menu entries and a double-click on a module do.
#include "procman/process_manager.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/text.h"
#include "system/registry_access.h"
#include "system/startup.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::TestApp;
namespace mb = platform::mb;

// Four scripted processes: 12 is shown.exe with two modules, parent 4, image size 1234567 and a
// debugger flag; 13 is flagged hidden; 14's file is hidden, system and read-only; 15 is locked,
// has no image path and is named secret.exe.
class ProcessManagerTest : public ::testing::Test {
protected:
    ProcessManagerTest() {
        InitializeProgram(ctx());
        app.form->FormLoaded = true;
        app.temp.Write("Work/shown.exe", "MZ shown");
        app.temp.Write("Work/hidden.exe", "MZ hidden file");
        app.temp.Write("Work/system.exe", "MZ hidden, system and read-only");
        // hidden.exe gets hidden plus archive, which dims its row; system.exe's hidden, system and
        // read-only combination does not.
        app.files.SetAttributes(app.DrivePath("Work\\hidden.exe"), platform::attr::kHidden | platform::attr::kArchive);
        app.files.SetAttributes(app.DrivePath("Work\\system.exe"),
                                platform::attr::kHidden | platform::attr::kSystem | platform::attr::kReadOnly);
        auto& shown = app.processes.Add(12, "\\??\\" + app.DrivePath("Work\\shown.exe"),
                                        {"\\??\\" + app.DrivePath("Work\\a.dll"), "\\??\\" + app.DrivePath("Work\\b.dll")});
        shown.record.parentProcessId = 4;
        shown.record.imageSize = 1234567;
        shown.record.inDebug = true;
        app.processes.Add(13, "\\??\\" + app.DrivePath("Work\\hidden.exe")).record.hidden = true;
        app.processes.Add(14, "\\??\\" + app.DrivePath("Work\\system.exe"));
        auto& locked = app.processes.Add(15, "");
        locked.record.locked = true;
        locked.record.name = "secret.exe";
        // Setup may raise dialogs of its own, so they are dropped and each test sees only the
        // messages it causes.
        app.dialogs.shown.clear();
    }

    Context& ctx() { return *app.ctx; }
    frmMain& f() { return *app.form; }
    headless::HeadlessListView& List() { return app.List(f().lvProses); }
    // A reference dynamic_cast throws std::bad_cast if the form's module list is not the headless
    // list box.
    headless::HeadlessListBox& Modules() { return dynamic_cast<headless::HeadlessListBox&>(*f().lstModule); }
    headless::HeadlessMenu& Menu() { return app.Menu(f().mnProses); }
    std::vector<std::string> Row(int row) {
        std::vector<std::string> cells;
        for (int c = 0; c < List().ColumnCount(); ++c) cells.push_back(List().Text(row, c));
        return cells;
    }
    std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        for (const auto& s : app.dialogs.shown) texts.push_back(s.text);
        return texts;
    }
    std::vector<std::string> ModuleLines() {
        std::vector<std::string> lines;
        for (int i = 0; i < Modules().Count(); ++i) lines.push_back(Modules().Item(i));
        return lines;
    }
    // Select(-1) clears every row, since no row index equals -1.
    void Select(int row) {
        for (int r = 0; r < List().RowCount(); ++r) List().SetSelected(r, r == row);
    }

    TestApp app;
};

TEST_F(ProcessManagerTest, RowsCarryEveryColumnAndTheFlags) {
    const std::string shown = app.DrivePath("Work\\shown.exe");
    // The stubbed startup list names shown.exe twice, once in upper case, and row 0 shows "2
    // value(s)", so startup paths are matched to images without regard to case.
    ctx().phases.StartupFiles = [shown](Context&, bool includeFolders) {
        EXPECT_TRUE(includeFolders);
        return std::vector<std::string>{shown, "C:\\other.exe", platform::UpperCase(shown)};
    };
    LoadProcessList(ctx());

    EXPECT_EQ(f().frproses->Caption(), "Process List (4)");
    ASSERT_EQ(List().RowCount(), 4);
    // Columns run name, startup count, id, parent id, hidden, debugged, locked, image size with
    // thousands separators, and path. The locked row in row 3 has an empty size and path.
    EXPECT_EQ(Row(0), (std::vector<std::string>{"shown.exe", "2 value(s)", "12", "4", "False", "True", "False",
                                                "1,234,567", shown}));
    EXPECT_EQ(Row(1)[4], "True");
    EXPECT_EQ(Row(3), (std::vector<std::string>{"secret.exe", "0 value(s)", "15", "0", "False", "False", "True", "", ""}));
    EXPECT_FALSE(List().Cut(0));
    EXPECT_TRUE(List().Cut(1)) << "hidden process (and hidden file)";
    EXPECT_FALSE(List().Cut(2)) << "hidden + system + read-only is not one of the dimmed combinations";
    EXPECT_FALSE(List().Cut(3));

    // Reloading with no processes empties the rows and the caption rather than keeping the old
    // ones.
    app.processes.processes.clear();
    LoadProcessList(ctx());
    EXPECT_EQ(List().RowCount(), 0);
    EXPECT_EQ(f().frproses->Caption(), "Process List (0)");
}

// Each row shows the shell's icon of its image file; a process without one (not readable, or its
// file gone) shows the generic program icon, drawn from a 2-byte program file that exists only
// for that moment. A file of that name the user keeps is neither drawn nor touched.
TEST_F(ProcessManagerTest, RowsShowTheirImagesIconOrTheGenericProgramIcon) {
    // gone.exe is registered as a process but its file is never written.
    app.processes.Add(16, "\\??\\" + app.DrivePath("Work\\gone.exe"));
    app.temp.MakeFolder("Documents");
    const std::string generic = app.DrivePath("Documents\\00.exe");
    std::vector<std::string> genericContents;
    // The generic file is deleted once drawn, so its contents are read inside the icon hook at the
    // moment of drawing.
    List().onFileIcon = [&](const std::string& path) {
        if (path == generic) genericContents.push_back(app.temp.Read("Documents/00.exe"));
    };
    LoadProcessList(ctx());

    ASSERT_EQ(List().RowCount(), 5);
    const auto iconFile = [&](int row) {
        const int icon = List().Icon(row);
        return icon >= 0 && icon < static_cast<int>(List().FileIcons().size()) ? List().FileIcons()[static_cast<std::size_t>(icon)]
                                                                              : std::string("<none>");
    };
    EXPECT_EQ(iconFile(0), app.DrivePath("Work\\shown.exe"));
    EXPECT_EQ(iconFile(2), app.DrivePath("Work\\system.exe"));
    EXPECT_EQ(iconFile(3), generic) << "the process that cannot be read";
    EXPECT_EQ(iconFile(4), generic) << "the process whose file is gone";
    // Two draws, one for the locked row and one for gone.exe, each from a file of two zero bytes
    // that no longer exists afterwards.
    EXPECT_EQ(genericContents, (std::vector<std::string>{std::string(2, '\0'), std::string(2, '\0')}));
    EXPECT_FALSE(app.temp.Exists("Documents/00.exe"));

    // With a file the user keeps at that path, the unreadable row gets no icon (-1) and the file
    // keeps its contents; only the three image files are in the new list.
    app.temp.Write("Documents/00.exe", "the user's own");
    List().onFileIcon = nullptr;
    Menu().Item("mnRefresh")->Click();
    EXPECT_EQ(List().FileIconLists(), 2) << "every load starts a new image list";
    EXPECT_EQ(List().FileIcons().size(), 3u) << "the three image files only";
    EXPECT_EQ(List().Icon(3), -1);
    EXPECT_EQ(app.temp.Read("Documents/00.exe"), "the user's own");
}

// A refresh puts the rows back in the system's order: the header's arrow goes with the old order,
// and the next click on the column sorts ascending again.
TEST_F(ProcessManagerTest, ARefreshTakesTheSortArrowAwayWithTheOrder) {
    LoadProcessList(ctx());
    const auto pids = [&] {
        std::vector<std::string> ids;
        for (int r = 0; r < List().RowCount(); ++r) ids.push_back(List().Text(r, kProcessId));
        return ids;
    };
    // The first click sorts ascending and the second descending, giving 15, 14, 13, 12.
    List().ClickColumn(kProcessId);
    List().ClickColumn(kProcessId);
    ASSERT_EQ(pids(), (std::vector<std::string>{"15", "14", "13", "12"}));
    ASSERT_FALSE(List().SortArrowAscending());

    Menu().Item("mnRefresh")->Click();
    EXPECT_EQ(pids(), (std::vector<std::string>{"12", "13", "14", "15"}));
    EXPECT_EQ(List().SortArrowColumn(), -1);

    // The rows are already ascending, so the ids do not move, but the arrow comes back on the id
    // column pointing up.
    List().ClickColumn(kProcessId);
    EXPECT_EQ(pids(), (std::vector<std::string>{"12", "13", "14", "15"}));
    EXPECT_EQ(List().SortArrowColumn(), kProcessId);
    EXPECT_TRUE(List().SortArrowAscending());
}

TEST_F(ProcessManagerTest, TheStartupColumnCountsTheRunEntriesOfTheWiredStartupPhase) {
    // The real startup phase replaces the stub; the Run value quotes shown.exe's path and adds
    // "-A", and still counts for row 0 only.
    WireStartupPhase(ctx());
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    ASSERT_TRUE(WriteStringValue(app.registry, platform::regroot::kLocalMachine, run, "Shown",
                                 "\"" + app.DrivePath("Work\\shown.exe") + "\" -A"));
    LoadProcessList(ctx());
    EXPECT_EQ(Row(0)[1], "1 value(s)");
    EXPECT_EQ(Row(1)[1], "0 value(s)");
}

TEST_F(ProcessManagerTest, AClickListsTheModulesAndARightClickOpensTheMenu) {
    LoadProcessList(ctx());
    // A left click fills the module list with "address - path" lines and leaves the menu closed.
    List().ClickItem(0, ui::MouseButton::Left);
    EXPECT_EQ(ModuleLines(), (std::vector<std::string>{"0x10000000 - " + app.DrivePath("Work\\a.dll"),
                                                       "0x10100000 - " + app.DrivePath("Work\\b.dll")}));
    EXPECT_EQ(f().frModule->Caption(), "Module List (2)");
    EXPECT_EQ(f().lblSelectedPID->Caption(), "12");
    EXPECT_EQ(Menu().PopupCount(), 0);
    EXPECT_EQ(Menu().Layout(), (std::vector<std::string>{"mnRefresh", "-", "mnKillPro", "mnRestartPro", "mnPausePro",
                                                          "mnResumePro", "-", "mnProProperties"}));

    // A right click on the locked process gives one explanatory line, yet the caption counts 0
    // modules; the popup opens once with Refresh as its default entry.
    List().ClickItem(3, ui::MouseButton::Right);
    EXPECT_EQ(ModuleLines(), std::vector<std::string>{"Cannot enumerate modules from selected process !"});
    EXPECT_EQ(f().frModule->Caption(), "Module List (0)");
    EXPECT_EQ(Menu().PopupCount(), 1);
    EXPECT_EQ(Menu().LastDefaultItem(), "mnRefresh");
    Modules().DoubleClickItem(0);
    EXPECT_TRUE(Shown().empty()) << "the line without a module does nothing";
    // Addresses wider than 32 bits are written in full, in upper-case hex.
    EXPECT_EQ(ModuleLine(0x7FF612340000u, "C:\\x.dll"), "0x7FF612340000 - C:\\x.dll") << "addresses beyond 32 bits";
}

TEST_F(ProcessManagerTest, PauseAndResumeWriteTheirOutcomeIntoTheHiddenColumn) {
    LoadProcessList(ctx());
    // Refusing thread access to process 14, which is row 2, makes both its pause and its resume
    // fail.
    app.processes.Find(14)->threadsRefused = true;
    const struct {
        int row;
        headless::HeadlessMenuItem* item;
        std::string written;
    } cases[] = {
        {0, Menu().Item("mnPausePro"), "Paused"},
        {0, Menu().Item("mnResumePro"), "Resumed"},
        {2, Menu().Item("mnPausePro"), "Ps-Failed"},
        {2, Menu().Item("mnResumePro"), "Rs-Failed"},
    };
    // The cases run in order, so row 0's resume undoes its pause, and the suspend count of 0
    // afterwards shows they balance.
    for (const auto& c : cases) {
        Select(c.row);
        c.item->Click();
        EXPECT_EQ(List().Text(c.row, kProcessHidden), c.written);
    }
    EXPECT_EQ(app.processes.Find(12)->suspendCount, 0);
    // The outcome text is temporary: a refresh writes the real hidden flag back.
    Menu().Item("mnRefresh")->Click();
    EXPECT_EQ(List().Text(0, kProcessHidden), "False") << "a refresh shows the flag again";

    Select(-1);
    Menu().Item("mnPausePro")->Click();
    EXPECT_EQ(app.processes.Find(12)->suspendCount, 0) << "nothing selected, nothing paused";
}

TEST_F(ProcessManagerTest, KillAndRestartTellTheOutcomeAndReloadOnSuccess) {
    LoadProcessList(ctx());
    app.processes.Find(14)->terminateRefused = true;
    // Row 0 is process 12; a successful kill reloads the list, so row 0 then becomes 13, and after
    // the restart reloads it becomes 14.
    Select(0);
    Menu().Item("mnKillPro")->Click();
    Select(0);  // after the reload: hidden.exe
    Menu().Item("mnRestartPro")->Click();
    Select(0);  // after the reload: system.exe
    Menu().Item("mnKillPro")->Click();

    EXPECT_EQ(Shown(), (std::vector<std::string>{"Kill by method 1", "Process with PID: [12] was terminated succesfully !",
                                                 "Kill by method 1", "Process with PID: [13] was restarted succesfully !",
                                                 "Process with PID: [14] cannot be terminated !"}));
    // Only the first successful kill locks an image: the restart and the refused kill of 14 add no
    // lock.
    EXPECT_EQ(app.ctx->files.LockedFileCount(), 1u) << "a kill locks the image, a restart does not";
    EXPECT_EQ(List().RowCount(), 3) << "15, 14 and the restarted hidden.exe";
    // With no row selected, Kill shows nothing.
    Select(-1);
    app.dialogs.shown.clear();
    Menu().Item("mnKillPro")->Click();
    EXPECT_TRUE(Shown().empty());
}

TEST_F(ProcessManagerTest, ADoubleClickedModuleIsUnloadedAfterTheQuestion) {
    LoadProcessList(ctx());
    // The second module, b.dll, is scripted to fail when unloaded.
    app.processes.Find(12)->modules[1].unloadFails = true;
    List().ClickItem(0, ui::MouseButton::Left);

    // Answers are used in order: No to the first question, then Yes to each of the next two.
    app.dialogs.answers = {mb::kIdNo, mb::kIdYes, mb::kIdYes};
    Modules().DoubleClickItem(0);
    EXPECT_EQ(ModuleLines().size(), 2u) << "No keeps the module";
    Modules().DoubleClickItem(0);
    EXPECT_EQ(ModuleLines(), std::vector<std::string>{"0x10100000 - " + app.DrivePath("Work\\b.dll")});
    Modules().DoubleClickItem(0);

    // Five dialogs: three questions, with the success and the failure outcomes between them, each
    // outcome naming the module's address.
    ASSERT_EQ(app.dialogs.shown.size(), 5u);
    EXPECT_EQ(app.dialogs.shown[0].text, "Are you sure to unload selected module?");
    EXPECT_EQ(app.dialogs.shown[0].style, mb::kYesNo | mb::kIconWarning);
    EXPECT_EQ(app.dialogs.shown[2].text, "Success unload selected module ! ( 0x10000000 )");
    EXPECT_EQ(app.dialogs.shown[2].style, mb::kOk | mb::kIconInformation);
    EXPECT_EQ(app.dialogs.shown[4].text, "Fail to unload selected module ! ( 0x10100000 )");
    EXPECT_EQ(app.dialogs.shown[4].style, mb::kOk | mb::kIconWarning);
}

}  // namespace
}  // namespace velnor
