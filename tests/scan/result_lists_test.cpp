/*
 * Tests the result list views of the main form and the alert list of app.rtp. It covers column and
 * image set-up, adding findings, scrolling past a page, sorting by header clicks, and what item
 * clicks do to the context menu, icon previews and the shell. The fixture runs SetupResultColumns
 * and SetupResultIcons on a fresh TestApp, so each test starts with configured, empty lists. Rows
 * go in through AddFinding. Clicks then set the form's ContextObject and ContextCategory, which
 * the menu entries and ContextCategoryList read afterwards. Shell actions are observed through the
 * Explorer runs and Properties calls recorded in app.shell.
 */
#include "model/result_lists.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "scan/result_pages.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using headless::HeadlessListView;
using headless::HeadlessMenu;
using headless::HeadlessPictureBox;
using test_support::TestApp;
using ui::Align;
using ui::MouseButton;
using ui::Picture;

class ResultListsTest : public ::testing::Test {
protected:
    ResultListsTest() {
        SetupResultColumns(*app.ctx);
        SetupResultIcons(*app.ctx);
    }

    frmMain& form() { return *app.form; }
    HeadlessListView& list(const std::unique_ptr<ui::ListView>& l) { return app.List(l); }
    HeadlessMenu& menu() { return app.Menu(form().mnAct); }
    HeadlessPictureBox& picture(const std::unique_ptr<ui::PictureBox>& p) { return TestApp::H<HeadlessPictureBox>(p); }

    // A row whose object path is `path`, as a detector adds it.
    int Add(const std::unique_ptr<ui::ListView>& l, std::string_view name, std::string_view path) {
        // Icon 0 and the main page threshold suit most tests; the size and information columns get
        // fixed text.
        return AddFinding(*l, name, path, "1,024", "Virus file", 0, kMainScrollThreshold);
    }

    // Enabled states of Properties, Explore Object and Add to Exception, in that order, read back
    // after a right click.
    struct MenuState {
        bool properties, explore, exception;
    };
    MenuState Enabled() {
        return {form().mnProP->Enabled(), form().mnExp->Enabled(), form().mnExcL->Enabled()};
    }

    TestApp app;
};

// ------------------------------------------------------------------------ set-up

TEST_F(ResultListsTest, ColumnsFontsAndStylesOfEveryList) {
    struct Column {
        const char* title;
        Align align;
        int pixels;  // twips at 96 DPI (15 twips a pixel), rounded down
    };
    struct Case {
        ui::ListView* list;
        const char* font;
        bool checkBoxes;
        std::vector<Column> columns;
    };
    // Width example: 146 pixels stands for any width from 2190 to 2204 twips, since 146 × 15 =
    // 2190 and the division rounds down.
    const Case cases[] = {
        {form().lvMalware.get(), "Arial", true,
         {{"Malware Name", Align::Center, 146}, {"Object Path", Align::Left, 333},
          {"Size [B]", Align::Right, 86}, {"Information", Align::Left, 146}}},
        {form().lvRegistry.get(), "Arial", true,
         {{"Value Name", Align::Left, 133}, {"Key Path", Align::Left, 466},
          {"Size [B]", Align::Right, 66}, {"Information", Align::Left, 200}}},
        {form().lvHidden.get(), "Arial", true,
         {{"Object Name", Align::Left, 133}, {"Object Path", Align::Left, 266},
          {"Size [B]", Align::Right, 86}, {"Information", Align::Left, 133}}},
        {form().lvInfo.get(), "Tahoma", false,
         {{"File Name", Align::Left, 133}, {"Object Path", Align::Left, 266},
          {"Size [B]", Align::Right, 86}, {"Information", Align::Left, 200}}},
        {form().lvProses.get(), "Arial", false,
         {{"Process Name", Align::Left, 133}, {"Startup", Align::Center, 80}, {"PID", Align::Center, 80},
          {"ParentPID", Align::Center, 86}, {"Hidden", Align::Left, 80}, {"In Debug", Align::Left, 86},
          {"Locked", Align::Left, 86}, {"Size [B]", Align::Right, 86}, {"Update Path", Align::Left, 333}}},
        {form().lvJail.get(), "Arial", false,
         {{"Virus Name", Align::Left, 133}, {"Original Path", Align::Left, 266},
          {"Size [B]", Align::Right, 86}, {"Quarantine", Align::Right, 106}}},
        {app.rtp->lvRTP.get(), "Tahoma", false,
         {{"Malware Name", Align::Center, 120}, {"Object Path", Align::Left, 266},
          {"Size [B]", Align::Right, 80}, {"Information", Align::Left, 133}}},
    };
    // The dynamic_cast needs every list to be headless; SCOPED_TRACE names the list in each
    // failure inside the loop.
    for (const Case& c : cases) {
        const auto& l = dynamic_cast<HeadlessListView&>(*c.list);
        SCOPED_TRACE(l.Name());
        ASSERT_EQ(l.ColumnCount(), static_cast<int>(c.columns.size()));
        for (int i = 0; i < l.ColumnCount(); ++i) {
            const Column& expected = c.columns[static_cast<std::size_t>(i)];
            EXPECT_EQ(l.ColumnTitle(i), expected.title);
            EXPECT_EQ(l.ColumnAlign(i), expected.align) << expected.title;
            EXPECT_EQ(l.ColumnWidth(i), expected.pixels) << expected.title;
        }
        EXPECT_EQ(l.Font().face, c.font);
        EXPECT_EQ(l.HasCheckBoxes(), c.checkBoxes);
        // Grid lines and full-row selection hold for every list, whatever its font or check boxes.
        EXPECT_TRUE(l.GridLines());
        EXPECT_TRUE(l.FullRowSelect());
    }
    EXPECT_EQ(list(form().lvInfo).TextColour(), 0xFF0000u) << "blue";
    EXPECT_EQ(list(form().lvMalware).TextColour(), 0u);
}

// Rows carry an icon index into these lists, so moving an entry changes which picture an existing
// index shows.
TEST_F(ResultListsTest, ImageListsInTheOrderTheIconIndicesAssume) {
    const std::vector<Picture> malware = {Picture::pic1, Picture::pic2, Picture::pic3,  Picture::pic4,
                                          Picture::pic5, Picture::pic6, Picture::pic13, Picture::picCaution};
    EXPECT_EQ(form().lvMalware->Images(), malware);
    // The alert list gets the malware list's images, so the same index means the same picture in
    // both.
    EXPECT_EQ(app.rtp->lvRTP->Images(), malware);
    EXPECT_EQ(form().lvRegistry->Images(), (std::vector{Picture::pic7, Picture::pic8, Picture::pic9, Picture::pic10}));
    EXPECT_EQ(form().lvHidden->Images(), (std::vector{Picture::pic11, Picture::pic12, Picture::picFolHid,
                                                      Picture::picFileHid, Picture::picCaution}));
    EXPECT_EQ(form().lvInfo->Images(), (std::vector{Picture::pic14, Picture::pic3}));
    EXPECT_EQ(form().lvJail->Images(), (std::vector{Picture::pic13}));
    EXPECT_TRUE(form().lvProses->Images().empty());
}

// Uses its own TestApp without the fixture's set-up, so the columns and images seen here come from
// InitializeProgram alone.
TEST(ResultListsStartUp, InitializeProgramSetsTheListsUp) {
    TestApp app;
    InitializeProgram(*app.ctx);
    EXPECT_EQ(app.form->lvMalware->ColumnCount(), 4);
    EXPECT_EQ(app.form->lvProses->ColumnCount(), 9);
    EXPECT_EQ(app.form->lvHidden->Images().size(), 5u);
}

// ------------------------------------------------------------------------ rows

TEST_F(ResultListsTest, AddFindingFillsAnUncheckedRow) {
    HeadlessListView& l = list(form().lvMalware);
    // A checked row already in the list shows that the new row is appended after it and does not
    // copy its check state.
    l.AddRow("earlier", 0);
    l.SetChecked(0, true);
    const int row = AddFinding(l, "Win32/Sality.A", "C:\\a\\b.exe", "12,288", "Infected file", 2, kMainScrollThreshold);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(l.Text(1, 0), "Win32/Sality.A");
    EXPECT_EQ(l.Text(1, 1), "C:\\a\\b.exe");
    EXPECT_EQ(l.Text(1, 2), "12,288");
    EXPECT_EQ(l.Text(1, 3), "Infected file");
    EXPECT_EQ(l.Icon(1), 2);
    EXPECT_FALSE(l.Checked(1));
    EXPECT_FALSE(l.Selected(1));
}

TEST_F(ResultListsTest, AListThatKeepsItsNewestRowsStillCountsAndScrollsForAll) {
    HeadlessListView& l = list(form().lvMalware);
    // The list keeps text only for its three newest rows, while still counting every row.
    l.RetainNewestRows(3);
    for (int i = 0; i < 25; ++i) AddFinding(l, "n" + std::to_string(i), "C:\\" + std::to_string(i), "", "", 0, kMainScrollThreshold);
    EXPECT_EQ(l.RowCount(), 25);
    // Worked: 25 rows minus the 18-row page leaves 7 rows past it, each scrolling 25 pixels, hence
    // 7 × 25.
    EXPECT_EQ(l.ScrolledPixels(), 7 * 25) << "every row past the page scrolled the list";
    EXPECT_EQ(l.Text(21, kColumnName), "") << "rows let go of hold nothing";
    EXPECT_EQ(l.Icon(21), -1);
    // Writes to a dropped row are ignored, while retained row 24 still takes new text.
    l.SetText(21, kColumnInfo, "ignored");
    EXPECT_EQ(l.Text(21, kColumnInfo), "");
    EXPECT_EQ(l.Text(22, kColumnName), "n22");
    EXPECT_EQ(ObjectPath(l, 24), "C:\\24");
    l.SetText(24, kColumnInfo, "rewritten");
    EXPECT_EQ(l.Text(24, kColumnInfo), "rewritten");
    // Removing row 23 shifts row 24 down, so n24 is now at index 23 and still readable.
    l.RemoveRow(23);
    EXPECT_EQ(l.RowCount(), 24);
    EXPECT_EQ(l.Text(23, kColumnName), "n24");
    // Clear resets the count, and new rows are kept again from index 0.
    l.Clear();
    EXPECT_EQ(l.RowCount(), 0);
    AddFinding(l, "again", "C:\\a", "", "", 0, kMainScrollThreshold);
    EXPECT_EQ(l.Text(0, kColumnName), "again");
}

TEST_F(ResultListsTest, RowsPastTheThresholdScrollTheListEach) {
    struct Case {
        HeadlessListView* list;
        int threshold;
    };
    for (const Case& c : {Case{&list(form().lvRegistry), kMainScrollThreshold},
                          Case{&TestApp::H<HeadlessListView>(app.rtp->lvRTP), kAlertScrollThreshold}}) {
        SCOPED_TRACE(c.list->Name());
        // Exactly threshold rows fill a page: 18 for the main lists and 8 for the alert list.
        for (int i = 1; i <= c.threshold; ++i) AddFinding(*c.list, "n", "p", "", "", 0, c.threshold);
        EXPECT_EQ(c.list->ScrolledPixels(), 0) << "a full page does not scroll";
        AddFinding(*c.list, "n", "p", "", "", 0, c.threshold);
        EXPECT_EQ(c.list->ScrolledPixels(), 25) << "the first row past the page";
        // Each row past the page adds 25 pixels: rows threshold+1 to threshold+3 give 25, 50 and
        // 75.
        AddFinding(*c.list, "n", "p", "", "", 0, c.threshold);
        AddFinding(*c.list, "n", "p", "", "", 0, c.threshold);
        EXPECT_EQ(c.list->ScrolledPixels(), 75) << "and every later row";
    }
    EXPECT_EQ(kMainScrollThreshold, 18);
    EXPECT_EQ(kAlertScrollThreshold, 8);
}

TEST_F(ResultListsTest, FirstSelectedRowIsOneBasedAndZeroForNone) {
    HeadlessListView& l = list(form().lvInfo);
    EXPECT_EQ(FirstSelectedRow(l), 0) << "empty list";
    for (int i = 0; i < 5; ++i) Add(form().lvInfo, "f", "C:\\f.exe");
    EXPECT_EQ(FirstSelectedRow(l), 0) << "nothing selected";
    // Row 3 is selected before row 1 to show that the lowest index wins, not the first selected;
    // row 1 is reported as 2.
    l.SetSelected(3, true);
    l.SetSelected(1, true);
    EXPECT_EQ(FirstSelectedRow(l), 2);
    l.SetSelected(1, false);
    l.SetSelected(3, false);
    // The last row, index 4, reports 5, so 0 stays free to mean no selection.
    l.SetSelected(4, true);
    EXPECT_EQ(FirstSelectedRow(l), 5) << "the last row";
}

// ------------------------------------------------------------------------ sorting

TEST_F(ResultListsTest, HeaderClicksSortAscendingThenReverseWithTheArrow) {
    HeadlessListView& l = list(form().lvMalware);
    for (const char* name : {"beta", "Alpha", "gamma"}) Add(form().lvMalware, name, std::string("C:\\") + name);
    const auto names = [&l] {
        return std::vector{l.Text(0, 0), l.Text(1, 0), l.Text(2, 0)};
    };

    // A first click on a column sorts ascending and puts the arrow on that column.
    l.ClickColumn(0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(l.SortArrowColumn(), 0);
    EXPECT_TRUE(l.SortArrowAscending());

    // Clicking the same column again reverses both the order and the arrow.
    l.ClickColumn(0);
    EXPECT_EQ(names(), (std::vector<std::string>{"gamma", "beta", "Alpha"}));
    EXPECT_FALSE(l.SortArrowAscending());

    l.ClickColumn(0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", "gamma"})) << "a third click reverses again";

    l.ClickColumn(0);  // descending now
    l.ClickColumn(1);
    EXPECT_EQ(l.SortArrowColumn(), 1);
    EXPECT_TRUE(l.SortArrowAscending()) << "another column starts ascending";
}

TEST_F(ResultListsTest, EachListKeepsItsOwnSortOrder) {
    HeadlessListView& malware = list(form().lvMalware);
    HeadlessListView& hidden = list(form().lvHidden);
    HeadlessListView& alert = TestApp::H<HeadlessListView>(app.rtp->lvRTP);
    // Each list gets b before a, so a sort shows as a moving to the top.
    for (HeadlessListView* l : {&malware, &hidden, &alert}) {
        AddFinding(*l, "b", "p", "", "", 0, kMainScrollThreshold);
        AddFinding(*l, "a", "p", "", "", 0, kMainScrollThreshold);
    }
    malware.ClickColumn(0);
    malware.ClickColumn(0);  // malware: descending
    hidden.ClickColumn(0);   // a first click here, whatever the malware list did
    alert.ClickColumn(0);
    alert.ClickColumn(0);
    EXPECT_EQ(malware.Text(0, 0), "b");
    EXPECT_EQ(hidden.Text(0, 0), "a");
    EXPECT_TRUE(hidden.SortArrowAscending());
    EXPECT_EQ(alert.Text(0, 0), "b") << "the alert list sorts and reverses too";
}

// ------------------------------------------------------------------------ item clicks

TEST_F(ResultListsTest, RightClickRulesOfEachList) {
    app.temp.Write("Data/bad.exe", "MZ");
    app.temp.MakeFolder("Data/Hidden Folder");
    // gone.exe is never written, so its path names no existing file.
    const std::string file = app.DrivePath("Data\\bad.exe");
    const std::string folder = app.DrivePath("Data\\Hidden Folder");
    const std::string gone = app.DrivePath("Data\\gone.exe");
    // A registry key path, used with a registry row to show which menu entries such a row enables.
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\bad";

    struct Case {
        const char* what;
        const std::unique_ptr<ui::ListView>* list;
        std::string path;
        const char* category;
        MenuState enabled;
    };
    // Worked rows: a hidden folder disables all three entries, a hidden file enables Properties
    // and Explore but not Add to Exception, and registry rows enable only Add to Exception, even
    // when the path names an existing file.
    const Case cases[] = {
        {"malware file", &form().lvMalware, file, "MALWARE", {true, true, true}},
        {"malware file gone", &form().lvMalware, gone, "MALWARE", {false, false, false}},
        {"registry row", &form().lvRegistry, key, "REGISTRY", {false, false, true}},
        {"registry row that reads like a file", &form().lvRegistry, file, "REGISTRY", {false, false, true}},
        {"hidden file", &form().lvHidden, file, "HIDDEN", {true, true, false}},
        {"hidden folder", &form().lvHidden, folder, "HIDDEN", {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessListView& l = list(*c.list);
        // Clear and a filler row make the clicked row the second, so a rule that read row 0
        // instead would show.
        l.Clear();
        Add(*c.list, "first", "C:\\other");
        const int row = Add(*c.list, "name", c.path);
        // The entries start from the opposite of what is expected, so a rule left unapplied shows.
        form().mnProP->SetEnabled(!c.enabled.properties);
        form().mnExp->SetEnabled(!c.enabled.explore);
        form().mnExcL->SetEnabled(!c.enabled.exception);
        // Popup count taken before the click, so exactly one new popup can be checked.
        const int popups = menu().PopupCount();

        l.ClickItem(row, MouseButton::Right);

        EXPECT_EQ(form().ContextObject, c.path);
        EXPECT_EQ(form().ContextCategory, c.category);
        EXPECT_EQ(form().mnProP->Enabled(), c.enabled.properties) << "Properties";
        EXPECT_EQ(form().mnExp->Enabled(), c.enabled.explore) << "Explore Object";
        EXPECT_EQ(form().mnExcL->Enabled(), c.enabled.exception) << "Add to Exception";
        // The mnFixS, mnFixC and mnFixA entries stay enabled for every list, and mnFixS is the
        // menu's default item.
        EXPECT_TRUE(form().mnFixS->Enabled() && form().mnFixC->Enabled() && form().mnFixA->Enabled());
        EXPECT_EQ(menu().PopupCount(), popups + 1);
        EXPECT_EQ(menu().LastDefaultItem(), "mnFixS");
    }
}

TEST_F(ResultListsTest, RightClickOnSuspiciousRowOnlyRemembersTheObject) {
    // A category left from an earlier menu, to show that the suspicious list does not overwrite
    // it.
    form().ContextCategory = "REGISTRY";
    Add(form().lvInfo, "odd.exe", "C:\\Tools\\odd.exe");
    list(form().lvInfo).ClickItem(0, MouseButton::Right);
    EXPECT_EQ(form().ContextObject, "C:\\Tools\\odd.exe");
    EXPECT_EQ(form().ContextCategory, "REGISTRY") << "the category stays that of the last menu";
    EXPECT_EQ(menu().PopupCount(), 0);
}

TEST_F(ResultListsTest, OtherClicksPreviewTheObjectsIconAtFullSize) {
    struct Case {
        const std::unique_ptr<ui::ListView>* list;
        const std::unique_ptr<ui::PictureBox>* picture;
        MouseButton button;
    };
    // A left or a middle click previews the icon, where a right click on the other lists opens the
    // menu.
    const Case cases[] = {
        {&form().lvMalware, &form().picInfoMalware, MouseButton::Left},
        {&form().lvHidden, &form().picInfoHidden, MouseButton::Middle},
        {&form().lvInfo, &form().picIconInfo, MouseButton::Left},
    };
    for (const Case& c : cases) {
        // Two rows, with the second clicked, so the preview must follow the clicked row's path.
        Add(*c.list, "first", "C:\\one.exe");
        Add(*c.list, "second", "C:\\two.exe");
        list(*c.list).ClickItem(1, c.button);
        EXPECT_EQ(picture(*c.picture).DrawnPath(), "C:\\two.exe") << (*c.list)->Name();
        EXPECT_EQ(picture(*c.picture).DrawnSize(), 32);
    }
    // The registry list shows no files: a click there leaves every preview and the menu alone.
    picture(form().picInfoMalware).Clear();
    Add(form().lvRegistry, "v", "HKEY_CURRENT_USER\\x\\v");
    list(form().lvRegistry).ClickItem(0, MouseButton::Left);
    // The malware preview was cleared first, so an empty path proves the registry click drew
    // nothing.
    EXPECT_EQ(picture(form().picInfoMalware).DrawnPath(), "");
    EXPECT_EQ(menu().PopupCount(), 0);
    EXPECT_EQ(form().ContextObject, "");
}

TEST(DrawShellIcon, OnlySixteenAndThirtyTwo) {
    HeadlessPictureBox picture("pic");
    // Only sizes 16 and 32 draw; 24 leaves DrawnSize at 0.
    DrawShellIcon("C:\\a.exe", picture, 24);
    EXPECT_EQ(picture.DrawnSize(), 0);
    DrawShellIcon("C:\\a.exe", picture, 16);
    EXPECT_EQ(picture.DrawnSize(), 16);
    EXPECT_EQ(picture.DrawnPath(), "C:\\a.exe");
}

// ------------------------------------------------------------------------ Explorer and Properties

TEST(ExplorerFolderArguments, TheFolderIsOneQuotedArgument) {
    EXPECT_EQ(ExplorerFolderArguments("C:\\Tools"), "/e,\"C:\\Tools\"");
    EXPECT_EQ(ExplorerFolderArguments("C:\\a,/root,D:\\b"), "/e,\"C:\\a,/root,D:\\b\"")
        << "commas stay inside the quotes";
    // Instead of escaping a quote, the helper returns an empty string; the Explore test below
    // shows that such a path starts no Explorer run.
    EXPECT_EQ(ExplorerFolderArguments("C:\\x\" /select,\"C:\\y"), "") << "a quote could close the argument";
}

TEST_F(ResultListsTest, ExploreObjectOpensTheContainingFolder) {
    // The containing folder is the path up to its last backslash, here C:\Some, Folder\sub, comma
    // and all.
    form().ContextObject = "C:\\Some, Folder\\sub\\evil.exe";
    form().mnExp->onClick();
    // A quote in the folder makes ExplorerFolderArguments return an empty string, so this click
    // records no Explorer run.
    form().ContextObject = "C:\\gone\\x\"y\\file.exe";
    form().mnExp->onClick();
    EXPECT_EQ(app.shell.explorerRuns, (std::vector<std::string>{"/e,\"C:\\Some, Folder\\sub\""}));
}

TEST_F(ResultListsTest, PropertiesEntryNeedsAnExistingFile) {
    app.temp.Write("x.exe", "MZ");
    // The missing file is refused; only the existing x.exe reaches the Properties dialog.
    form().ContextObject = app.DrivePath("missing.exe");
    form().mnProP->onClick();
    form().ContextObject = app.DrivePath("x.exe");
    form().mnProP->onClick();
    EXPECT_EQ(app.shell.propertiesShown, (std::vector<std::string>{app.DrivePath("x.exe")}));
}

TEST_F(ResultListsTest, SuspiciousPageButtonsActOnTheFirstSelectedRow) {
    auto& explore = app.Button(form().cmdExplore);
    auto& info = app.Button(form().cmdProperties);
    Add(form().lvInfo, "a.exe", "C:\\One\\a.exe");
    Add(form().lvInfo, "b.exe", "C:\\Two\\b.exe");
    Add(form().lvInfo, "c.exe", "C:\\Three\\c.exe");

    // Both buttons do nothing while no row is selected.
    explore.Click();
    info.Click();
    EXPECT_TRUE(app.shell.explorerRuns.empty()) << "no row selected";
    EXPECT_TRUE(app.shell.propertiesShown.empty()) << "no row selected";

    // Rows 2 and 1 are selected; the first selected row, b.exe, is the one acted on, and Explore
    // gets its folder.
    list(form().lvInfo).SetSelected(2, true);
    list(form().lvInfo).SetSelected(1, true);
    explore.Click();
    info.Click();
    EXPECT_EQ(app.shell.explorerRuns, (std::vector<std::string>{"/e,\"C:\\Two\""}));
    EXPECT_EQ(app.shell.propertiesShown, (std::vector<std::string>{"C:\\Two\\b.exe"}))
        << "shown without an existence test";
}

TEST_F(ResultListsTest, ContextCategoryNamesTheListTheFixEntriesUse) {
    // Only the three upper-case names map to a list; lower case and the empty string give nullptr.
    const std::pair<const char*, ui::ListView*> cases[] = {
        {"MALWARE", form().lvMalware.get()}, {"REGISTRY", form().lvRegistry.get()},
        {"HIDDEN", form().lvHidden.get()},   {"malware", nullptr}, {"", nullptr},
    };
    for (const auto& [category, expected] : cases) {
        form().ContextCategory = category;
        EXPECT_EQ(ContextCategoryList(form()), expected) << category;
    }
}

}  // namespace
}  // namespace velnor
