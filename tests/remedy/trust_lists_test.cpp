/*
 * Tests the three trust lists: one list file per TrustKind under Program/Data, each holding a
 * header line and then entries, along with their list boxes and the membership checks built on
 * them. The TestApp fixture supplies a temp folder, a headless main form and a recorder of shown
 * dialogs. Helpers read back list-box rows and raw file bytes, so each test can compare what is on
 * screen, the in-memory count and the bytes on disk. Tests act through the public calls or by
 * clicking form buttons and menus. They check the file format, row numbering, deletion, the bounds
 * on what is read, failed writes, and that the parser gives the same result when bytes come in
 * pieces.
 */
#include "remedy/trust_lists.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/main_window.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "tests/support/faulty_files.h"
#include "tests/support/test_app.h"
#include "tests/support/utf16_by_hand.h"

namespace velnor {
namespace {

using headless::HeadlessButton;
using headless::HeadlessListBox;
using test_support::TestApp;

using test_support::Le;

// Header lines written at the top of each new list file. Loading never checks them (see the "the
// header is never examined" case), so they matter only for the bytes that are written.
const std::u16string kFileHeader = u"\u06DE-{TRUST FILE}-\u06DE";
const std::u16string kPathHeader = u"\u06DE-{TRUST PATH}-\u06DE";
const std::u16string kRegHeader = u"\u06DE-{TRUST REG}-\u06DE";

// Maps each kind to its list file path relative to the temp root. Registry breaks out of the
// switch and reaches the final return, so every path of the function returns.
const char* Rel(TrustKind kind) {
    switch (kind) {
        case TrustKind::Files: return "Program/Data/file.db";
        case TrustKind::Folders: return "Program/Data/path.db";
        case TrustKind::Registry: break;
    }
    return "Program/Data/reg.db";
}

// Exact text of the warning dialog that each successful add shows; the first test compares against
// it.
constexpr const char* kNotice = "Maybe work well after application restarted !";

class TrustListsTest : public ::testing::Test {
protected:
    Context& ctx() { return *app.ctx; }
    frmMain& form() { return *app.form; }
    // A reference dynamic_cast throws std::bad_cast if the box is not the headless kind, so a
    // different UI backend fails the test instead of misreading it.
    HeadlessListBox& Box(TrustKind kind) { return dynamic_cast<HeadlessListBox&>(*TrustListBox(ctx(), kind)); }
    HeadlessButton& Button(const std::unique_ptr<ui::Button>& b) { return app.Button(b); }

    // Reads every item back by index, giving the labels as displayed ("NNN-entry").
    std::vector<std::string> Rows(TrustKind kind) {
        std::vector<std::string> rows;
        for (int i = 0; i < Box(kind).Count(); ++i) rows.push_back(Box(kind).Item(i));
        return rows;
    }
    // Le turns the UTF-16 text into the bytes written to the file. As the first test's expectation
    // shows, these bytes carry no BOM.
    void WriteList(TrustKind kind, std::u16string_view text) { app.temp.Write(Rel(kind), Le(text)); }
    std::string FileBytes(TrustKind kind) { return app.temp.Read(Rel(kind)); }
    // Counts every dialog recorded so far. Tests take this count before an action and compare it
    // afterwards.
    std::size_t Notices() { return app.dialogs.shown.size(); }

    TestApp app;
};

// ------------------------------------------------------------------------ file format

TEST_F(TrustListsTest, FirstAddCreatesTheDataFolderAndWritesHeaderAndEntryOnly) {
    struct Case {
        TrustKind kind;
        std::u16string header;
        std::u16string entry;
    };
    const Case cases[] = {
        {TrustKind::Files, kFileHeader, u"C:\\Tools\\tool.exe"},
        {TrustKind::Folders, kPathHeader, u"D:\\Downloads"},
        {TrustKind::Registry, kRegHeader, u"HKEY_LOCAL_MACHINE\\Software\\Run\\tool"},
    };
    // Precondition: the data folder does not exist yet, so the first add must create it.
    ASSERT_FALSE(app.temp.Exists("Program/Data"));
    for (const Case& c : cases) {
        const std::string entry = Utf16ToUtf8(c.entry);
        SCOPED_TRACE(entry);
        // Snapshot of the dialog count, since each case in the loop adds one more notice.
        const std::size_t shown = Notices();

        AddTrustEntry(ctx(), c.kind, entry);

        // Header, one CR LF, then the entry with nothing after it. A later append must therefore
        // put its own CR LF before the new entry, as the duplicate test checks.
        EXPECT_EQ(FileBytes(c.kind), Le(c.header + u"\r\n" + c.entry)) << "no BOM, CR LF, no final break";
        // Row numbering starts at 001, even though the file holds the header line above the entry.
        EXPECT_EQ(Rows(c.kind), std::vector<std::string>{"001-" + entry});
        EXPECT_EQ(TrustListOf(ctx(), c.kind).count, 1);
        ASSERT_EQ(Notices(), shown + 1);
        EXPECT_EQ(app.dialogs.shown.back().text, kNotice);
        EXPECT_EQ(app.dialogs.shown.back().style, platform::mb::kOk | platform::mb::kIconWarning);
        EXPECT_TRUE(app.dialogs.shown.back().owned);
    }
}

TEST_F(TrustListsTest, LoadingTakesEveryEntryLineAndSkipsTheRest) {
    struct Case {
        const char* what;
        std::string bytes;  // "-": no file
        std::vector<std::string> rows;
    };
    const std::string cyrillic = "C:\\\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5\\x.exe";  // C:\Данные\x.exe
    // In every case a row added beforehand must vanish, and the count must equal the number of
    // expected rows.
    const Case cases[] = {
        {"missing file", "-", {}},
        {"header only", Le(kFileHeader), {}},
        {"no header line break at all", Le(u"C:\\a.exe"), {}},
        {"one entry", Le(kFileHeader + u"\r\nC:\\a.exe"), {"001-C:\\a.exe"}},
        {"a drive root and the entry after it", Le(kPathHeader + u"\r\nD:\\\r\nC:\\Tools"), {"001-D:\\", "002-C:\\Tools"}},
        {"blank and short lines are skipped", Le(kFileHeader + u"\r\nC:\\a\r\n\r\nab\r\nC:\\b\r\n"),
         {"001-C:\\a", "002-C:\\b"}},
        {"the header is never examined", Le(u"whatever\r\nC:\\a"), {"001-C:\\a"}},
        {"NULs are dropped", Le(kFileHeader + u"\r\nC:\\a" + std::u16string(1, u'\0') + u".exe"), {"001-C:\\a.exe"}},
        {"an odd last byte is ignored", Le(kFileHeader + u"\r\nC:\\a.exe") + "x", {"001-C:\\a.exe"}},
        {"characters above U+00FF", Le(kFileHeader + u"\r\nC:\\\u0414\u0430\u043D\u043D\u044B\u0435\\x.exe"),
         {"001-" + cyrillic}},
    };
    // The native path is needed so std::filesystem can delete the file, or put a folder in its
    // place, outside the temp helper.
    const std::string native = app.temp.NativePath(Rel(TrustKind::Files));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing a missing path just returns false, so the "-" case really starts with no file.
        std::filesystem::remove(native);
        if (c.bytes != "-") app.temp.Write(Rel(TrustKind::Files), c.bytes);
        // A stale row added before loading must not survive: loading replaces the box contents
        // rather than appending to them.
        Box(TrustKind::Files).AddItem("stale row");

        // The return value, the box rows and the in-memory count must all agree.
        EXPECT_EQ(LoadTrustList(ctx(), TrustKind::Files), static_cast<std::int32_t>(c.rows.size()));
        EXPECT_EQ(Rows(TrustKind::Files), c.rows);
        EXPECT_EQ(ctx().trust.TrustedFiles.count, static_cast<std::int32_t>(c.rows.size()));
    }

    std::filesystem::remove(native);
    app.temp.MakeFolder(Rel(TrustKind::Files));
    // A folder standing where the file should be gives an empty list, not a failure.
    EXPECT_EQ(LoadTrustList(ctx(), TrustKind::Files), 0) << "a folder in place of the file";
}

// Keeps the number modulo 1000, padded with zeros to three digits: 42 gives "042", 1000 gives
// "000" and 1234 gives "234".
TEST(TrustListRow, ThreeDigitNumberThenTheEntry) {
    EXPECT_EQ(TrustListRow(1, "C:\\Tools\\tool.exe"), "001-C:\\Tools\\tool.exe");
    EXPECT_EQ(TrustListRow(42, "x"), "042-x");
    EXPECT_EQ(TrustListRow(999, "x"), "999-x");
    EXPECT_EQ(TrustListRow(1000, "x"), "000-x");
    EXPECT_EQ(TrustListRow(1234, "x"), "234-x");
}

// Only bytes with codes up to 14 (0x0E) are cut, and only at the end: 0x0F stays, inner CR LF
// stays, and the bytes of non-ASCII UTF-8 stay.
TEST(TrimTrailingControls, RemovesCodesUpTo14FromTheEndOnly) {
    EXPECT_EQ(TrimTrailingControls("a\r\nb\r\n\t\x0E\x01"), "a\r\nb");
    EXPECT_EQ(TrimTrailingControls("ab\x0F"), "ab\x0F");
    EXPECT_EQ(TrimTrailingControls("\r\n"), "");
    EXPECT_EQ(TrimTrailingControls("C:\\\xD0\x94"), "C:\\\xD0\x94") << "UTF-8 continuation bytes stay";
}

// ------------------------------------------------------------------------ deleting

TEST_F(TrustListsTest, DeletingTheOnlyEntryLeavesTheHeader) {
    // Start from one entry on disk and select its row, so the remove button has a target.
    WriteList(TrustKind::Files, kFileHeader + u"\r\nC:\\a.exe");
    LoadTrustList(ctx(), TrustKind::Files);
    Box(TrustKind::Files).ClickItem(0);

    Button(form().cmdRemExcFile1).Click();

    // Removing the only entry leaves the bare header with no line break after it.
    EXPECT_EQ(FileBytes(TrustKind::Files), Le(kFileHeader));
    EXPECT_TRUE(Rows(TrustKind::Files).empty());
    EXPECT_EQ(ctx().trust.TrustedFiles.count, 0);
    EXPECT_EQ(Notices(), 0u) << "deleting shows no message";
}

// With no row selected, the remove button writes nothing and only reloads, so an edit made to the
// file on disk shows up in the box.
TEST_F(TrustListsTest, DeleteSelectedWithNothingSelectedLeavesTheFileAndReloads) {
    // A blank line and a final break: any rewrite would drop them.
    const std::string before = Le(kFileHeader + u"\r\nC:\\a.exe\r\n\r\nC:\\b.exe\r\n");
    app.temp.Write(Rel(TrustKind::Files), before);
    LoadTrustList(ctx(), TrustKind::Files);
    // Precondition: loading leaves no row selected.
    ASSERT_EQ(Box(TrustKind::Files).SelectedIndex(), -1);
    const std::string changed = Le(kFileHeader + u"\r\nC:\\c.exe");
    app.temp.Write(Rel(TrustKind::Files), changed);  // changed behind the list's back

    Button(form().cmdRemExcFile1).Click();

    EXPECT_EQ(FileBytes(TrustKind::Files), changed);
    EXPECT_EQ(Rows(TrustKind::Files), std::vector<std::string>{"001-C:\\c.exe"}) << "reloaded";
}

// Duplicate entries are both kept and numbered separately; deleting by row index removes exactly
// the clicked copy.
TEST_F(TrustListsTest, SameFileTwiceIsNumberedTwiceAndDeletingTheSecondKeepsTheFirst) {
    AddTrustEntry(ctx(), TrustKind::Files, "C:\\Tools\\tool.exe");
    AddTrustEntry(ctx(), TrustKind::Files, "C:\\Tools\\tool.exe");
    EXPECT_EQ(Rows(TrustKind::Files),
              (std::vector<std::string>{"001-C:\\Tools\\tool.exe", "002-C:\\Tools\\tool.exe"}));
    EXPECT_EQ(FileBytes(TrustKind::Files), Le(kFileHeader + u"\r\nC:\\Tools\\tool.exe\r\nC:\\Tools\\tool.exe"));

    Box(TrustKind::Files).ClickItem(1);
    Button(form().cmdRemExcFile1).Click();

    EXPECT_EQ(Rows(TrustKind::Files), std::vector<std::string>{"001-C:\\Tools\\tool.exe"});
    EXPECT_EQ(FileBytes(TrustKind::Files), Le(kFileHeader + u"\r\nC:\\Tools\\tool.exe"));
    // The copy that remains still makes the path trusted.
    EXPECT_TRUE(IsFileTrusted(ctx(), "C:\\Tools\\tool.exe"));
}

TEST_F(TrustListsTest, NonLatinPathSurvivesSaveAndReload) {
    // Mixes Latin-1, Cyrillic and CJK text with a character outside the BMP, which is a surrogate
    // pair in UTF-16. This exercises the UTF-8/UTF-16 conversion both when rewriting and when
    // reloading.
    const std::u16string wide = u"C:\\Users\\\u00D1and\u00FA\\\u0414\u0430\u043D\u043D\u044B\u0435\\\u6587\u4EF6\U0001D11E.exe";
    const std::string path = Utf16ToUtf8(wide);
    AddTrustEntry(ctx(), TrustKind::Files, "C:\\first.exe");
    AddTrustEntry(ctx(), TrustKind::Files, path);
    Box(TrustKind::Files).ClickItem(0);
    Button(form().cmdRemExcFile1).Click();  // rewrites the file from memory

    EXPECT_EQ(FileBytes(TrustKind::Files), Le(kFileHeader + u"\r\n" + wide));
    LoadTrustList(ctx(), TrustKind::Files);
    EXPECT_EQ(Rows(TrustKind::Files), std::vector<std::string>{"001-" + path});
    EXPECT_TRUE(IsFileTrusted(ctx(), path));
}

// The other list files get a non-matching "other" header. Since headers are not checked, those
// files still load, and their bytes are compared to show each page's buttons leave them untouched.
TEST_F(TrustListsTest, EachPagesButtonsActOnTheirOwnList) {
    struct Case {
        TrustKind kind;
        std::u16string header;
        const std::unique_ptr<ui::Button>* removeOne;
        const std::unique_ptr<ui::Button>* removeAll;
    };
    const Case cases[] = {
        {TrustKind::Files, kFileHeader, &form().cmdRemExcFile1, &form().cmdRemExcFile},
        {TrustKind::Folders, kPathHeader, &form().cmdRemovePath1, &form().cmdRemovePath},
        {TrustKind::Registry, kRegHeader, &form().cmdRemExcReg1, &form().cmdRemExcReg},
    };
    const TrustKind kinds[] = {TrustKind::Files, TrustKind::Folders, TrustKind::Registry};
    for (const Case& c : cases) {
        SCOPED_TRACE(Rel(c.kind));
        // Every kind gets the same two entries, so only the clicked page may change.
        for (TrustKind k : kinds) WriteList(k, (k == c.kind ? c.header : u"other") + u"\r\nC:\\one\r\nC:\\two");
        LoadTrustLists(ctx());
        // Picks a list file of another kind to watch for changes.
        const std::string others = FileBytes(c.kind == TrustKind::Files ? TrustKind::Registry : TrustKind::Files);

        Box(c.kind).ClickItem(1);
        EXPECT_EQ(Box(c.kind).Tooltip(), "002-C:\\two") << "the clicked row, readable in full";
        Box(c.kind).ClickItem(0);
        EXPECT_EQ(Box(c.kind).Tooltip(), "001-C:\\one");

        Button(*c.removeOne).Click();
        EXPECT_EQ(FileBytes(c.kind), Le(c.header + u"\r\nC:\\two"));
        EXPECT_EQ(Rows(c.kind), std::vector<std::string>{"001-C:\\two"});

        // Remove-all deletes the list file itself rather than writing a bare header.
        Button(*c.removeAll).Click();
        EXPECT_FALSE(app.temp.Exists(Rel(c.kind)));
        EXPECT_TRUE(Rows(c.kind).empty());
        EXPECT_EQ(TrustListOf(ctx(), c.kind).count, 0);

        EXPECT_EQ(FileBytes(c.kind == TrustKind::Files ? TrustKind::Registry : TrustKind::Files), others);
        EXPECT_EQ(Notices(), 0u);
    }
}

// ------------------------------------------------------------------------ adding from the page

TEST_F(TrustListsTest, AddFileAndAddPathTakeOnlyWhatTheyCanTrust) {
    // A real file and a real folder, so the "exists" checks of the add buttons have something to
    // find.
    app.temp.Write("Tools/tool.exe", "MZ");
    app.temp.MakeFolder("Tools/Sub");
    struct Case {
        const char* what;
        bool file;  // "Add File", else "Add Path"
        std::string answer;
        bool added;
    };
    // Add File accepts only an existing file. Add Path accepts a folder or a drive root but not
    // the two-character "D:". An empty answer stands for a cancelled dialog.
    const Case cases[] = {
        {"an existing file", true, app.DrivePath("Tools\\tool.exe"), true},
        {"a missing file", true, app.DrivePath("Tools\\gone.exe"), false},
        {"a folder", true, app.DrivePath("Tools\\Sub"), false},
        {"a cancelled file dialog", true, "", false},
        {"a folder", false, app.DrivePath("Tools\\Sub"), true},
        {"a drive root", false, "D:\\", true},
        {"two characters", false, "D:", false},
        {"a cancelled folder dialog", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file ? "Add File: " : "Add Path: ") + c.what);
        const TrustKind kind = c.file ? TrustKind::Files : TrustKind::Folders;
        ClearTrustList(ctx(), kind);
        const std::size_t shown = Notices();
        (c.file ? form().ChosenFolder : form().ChosenFile) = "untouched";
        (c.file ? app.dialogs.fileAnswers : app.dialogs.folderAnswers).push_back(c.answer);

        Button(c.file ? form().cmdAddExcFile : form().cmdAddExcFolder).Click();

        // The chosen text is stored even when the add rejects it.
        EXPECT_EQ(c.file ? form().ChosenFile : form().ChosenFolder, c.answer);
        EXPECT_EQ(c.file ? form().ChosenFolder : form().ChosenFile, "untouched");
        EXPECT_EQ(Rows(kind), c.added ? std::vector<std::string>{"001-" + c.answer} : std::vector<std::string>{});
        // Only an accepted add shows a notice.
        EXPECT_EQ(Notices(), shown + (c.added ? 1 : 0));
    }
}

// ------------------------------------------------------------------------ "Add to Exception"

TEST_F(TrustListsTest, AddToExceptionTrustsTheObjectAndRemovesItsRow) {
    // Result columns must exist before findings can be added to the lists.
    SetupResultColumns(ctx());
    app.temp.Write("Tools/bad.exe", "MZ");
    const std::string file = app.DrivePath("Tools\\bad.exe");
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\bad";
    struct Case {
        const char* what;
        const std::unique_ptr<ui::ListView>* list;
        std::string objectPath;
        TrustKind kind;
        std::string entry;
    };
    // A registry row's object text may carry " => data". The entry stored is only the key before
    // it, in both registry cases.
    const Case cases[] = {
        {"a malware file", &form().lvMalware, file, TrustKind::Files, file},
        {"a registry value with its data", &form().lvRegistry, key + " => C:\\bad.exe", TrustKind::Registry, key},
        {"a registry value alone", &form().lvRegistry, key, TrustKind::Registry, key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearTrustList(ctx(), c.kind);
        auto& list = app.List(*c.list);
        list.Clear();
        // The first row must survive; only the second row, the one clicked, is removed.
        AddFinding(list, "keep", "C:\\keep.exe", "", "Virus file", 0, kMainScrollThreshold);
        AddFinding(list, "name", c.objectPath, "2", "Virus file", 0, kMainScrollThreshold);
        // Set to a known value so the test can show that trusting an object does not lower the
        // counters.
        ctx().counters.VirusesFound = 7;
        // The menu will report "mnExcL" as chosen, so the right click below runs the
        // add-to-exception action.
        app.Menu(form().mnAct).clickOnPopup = "mnExcL";

        list.ClickItem(1, ui::MouseButton::Right);

        EXPECT_EQ(Rows(c.kind), std::vector<std::string>{"001-" + c.entry});
        ASSERT_EQ(list.RowCount(), 1);
        EXPECT_EQ(list.Text(0, 0), "keep");
        EXPECT_EQ(ctx().counters.VirusesFound, 7) << "the counters stay";
    }
    EXPECT_TRUE(IsFileTrusted(ctx(), file));
    EXPECT_TRUE(IsRegistryTrusted(ctx(), key));
}

// MenuAddToException takes its object from form().ContextObject. With no registry row selected, it
// removes no row from either list.
TEST_F(TrustListsTest, AddToExceptionWithNoSelectedRowOnlyAddsTheEntry) {
    SetupResultColumns(ctx());
    const std::string key = "HKEY_CURRENT_USER\\Software\\X\\(Default)";
    AddFinding(*form().lvRegistry, "(Default)", key + " => data", "", "", 0, kMainScrollThreshold);
    AddFinding(*form().lvMalware, "x", "C:\\x.exe", "", "", 0, kMainScrollThreshold);
    form().lvMalware->SetSelected(0, true);  // a malware row selected does not matter here
    // Set directly to the text a right click would have stored; " => data" is still stripped from
    // the entry.
    form().ContextObject = key + " => data";

    MenuAddToException(ctx());

    EXPECT_EQ(Rows(TrustKind::Registry), std::vector<std::string>{"001-" + key});
    EXPECT_EQ(form().lvRegistry->RowCount(), 1);
    EXPECT_EQ(form().lvMalware->RowCount(), 1);
}

// ------------------------------------------------------------------------ membership tests

TEST_F(TrustListsTest, FileAndRegistryTestsCompareWholeTextsIgnoringCase) {
    WriteList(TrustKind::Files, kFileHeader + u"\r\nC:\\Tools\\tool.exe");
    WriteList(TrustKind::Registry, kRegHeader + u"\r\nHKEY_CURRENT_USER\\Software\\X\\(Default)");
    LoadTrustLists(ctx());
    struct Case {
        const char* text;
        bool file, registry;
    };
    const Case cases[] = {
        {"C:\\Tools\\tool.exe", true, false},
        {"c:\\tools\\TOOL.EXE", true, false},
        {"C:\\Tools\\tool.exe.bak", false, false},
        {"C:\\Tools", false, false},
        {"C:/Tools/tool.exe", false, false},
        {"HKEY_CURRENT_USER\\Software\\X\\(Default)", false, true},
        {"hkey_current_user\\software\\x\\(default)", false, true},
        {"HKEY_CURRENT_USER\\Software\\X", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsFileTrusted(ctx(), c.text), c.file) << c.text;
        EXPECT_EQ(IsRegistryTrusted(ctx(), c.text), c.registry) << c.text;
    }
}

TEST_F(TrustListsTest, FolderTestTrustsTheEntryAndWhatLiesBelowIt) {
    WriteList(TrustKind::Folders, kPathHeader + u"\r\nC:\\TEMP\r\nD:\\");
    LoadTrustLists(ctx());
    struct Case {
        const char* path;
        bool trusted;
    };
    const Case cases[] = {
        {"c:\\temp\\x.exe", true},
        {"C:\\TEMP", true},
        {"C:\\Temp\\", true},
        {"C:\\TEMP\\deep\\er\\y.exe", true},
        {"C:\\TEMP2\\y.exe", false},
        {"C:\\Templates\\b.exe", false},
        {"C:\\TEMP.old", false},
        {"C:\\Other\\TEMP\\x.exe", false},
        {"C:\\", false},
        {"d:\\any\\x.exe", true},
        {"D:\\", true},
        {"DX:\\x.exe", false},
        {"E:\\TEMP\\x.exe", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsFolderTrusted(ctx(), c.path), c.trusted) << c.path;

    ClearTrustList(ctx(), TrustKind::Folders);
    // Clearing empties the in-memory list as well, not just the box.
    EXPECT_FALSE(IsFolderTrusted(ctx(), "C:\\TEMP\\x.exe")) << "an emptied list trusts nothing";
}

// ------------------------------------------------------------------------ large lists and failed writes

// "C:\e00001.exe" and so on: lines of one length, each different.
std::u16string NumberedEntry(int i) {
    // Pads to five digits, so 7 gives "00007" and NumberedEntry(7) is C:\e00007.exe. Five digits
    // cover all 40000 entries with lines of equal length.
    std::string digits = std::to_string(i);
    digits.insert(0, 5 - digits.size(), '0');
    return u"C:\\e" + Utf8ToUtf16(digits) + u".exe";
}

TEST_F(TrustListsTest, OnlyTheConsultedEntriesAreReadAndEveryRewriteKeepsTheRest) {
    // Far more entries than kMaxConsultedTrustEntries, so the bound on consulted entries is
    // reached.
    constexpr int kEntries = 40000;
    std::u16string text = kFileHeader;
    for (int i = 1; i <= kEntries; ++i) text += u"\r\n" + NumberedEntry(i);
    WriteList(TrustKind::Files, text);

    // Loading stops after kMaxConsultedTrustEntries entries and returns that count.
    EXPECT_EQ(LoadTrustList(ctx(), TrustKind::Files), kMaxConsultedTrustEntries);
    // The last row's label holds only the last three digits of that count, as TrustListRow keeps
    // them.
    EXPECT_EQ(Rows(TrustKind::Files).back(), "767-" + Utf16ToUtf8(NumberedEntry(kMaxConsultedTrustEntries)));
    EXPECT_TRUE(IsFileTrusted(ctx(), Utf16ToUtf8(NumberedEntry(kMaxConsultedTrustEntries))));
    // The entry just past the bound is in the file but not consulted.
    EXPECT_FALSE(IsFileTrusted(ctx(), Utf16ToUtf8(NumberedEntry(kMaxConsultedTrustEntries + 1))));

    // Deleting the first entry rewrites the file: every line the list never read is still there.
    Box(TrustKind::Files).ClickItem(0);
    // After the first entry is deleted and the list is reloaded, entry kMaxConsultedTrustEntries +
    // 1 moves into the consulted range, hence the check below.
    Button(form().cmdRemExcFile1).Click();
    std::u16string expected = kFileHeader;
    for (int i = 2; i <= kEntries; ++i) expected += u"\r\n" + NumberedEntry(i);
    EXPECT_EQ(FileBytes(TrustKind::Files), Le(expected));
    EXPECT_TRUE(IsFileTrusted(ctx(), Utf16ToUtf8(NumberedEntry(kMaxConsultedTrustEntries + 1))));

    // Adding goes after the last line, read or not.
    AddTrustEntry(ctx(), TrustKind::Files, "C:\\new.exe");
    // The new entry follows the last line of the file, not the last consulted one.
    EXPECT_EQ(FileBytes(TrustKind::Files), Le(expected + u"\r\nC:\\new.exe"));
}

TEST_F(TrustListsTest, LinesBeyondTheReadBoundStayInTheFile) {
    // A line longer than what is read of a list: it and what follows it are not consulted, and
    // stay in the file through a rewrite.
    const std::u16string giant(kMaxTrustListReadBytes / 2 + 1000, u'a');
    WriteList(TrustKind::Files, kFileHeader + u"\r\nC:\\first.exe\r\n" + giant + u"\r\nC:\\after.exe\r\n");
    // Only first.exe is read; the giant line and everything after it are skipped.
    EXPECT_EQ(LoadTrustList(ctx(), TrustKind::Files), 1);
    EXPECT_FALSE(IsFileTrusted(ctx(), "C:\\after.exe"));
    Box(TrustKind::Files).ClickItem(0);
    Button(form().cmdRemExcFile1).Click();
    EXPECT_TRUE(FileBytes(TrustKind::Files) == Le(kFileHeader + u"\r\n" + giant + u"\r\nC:\\after.exe"))
        << "trailing line breaks trimmed, nothing else changed";

    // A list file larger than any whole-file read still gives its first entries.
    const std::string native = app.temp.NativePath(Rel(TrustKind::Files));
    WriteList(TrustKind::Files, kFileHeader + u"\r\nC:\\first.exe\r\n");
    // truncate grows the file to 150,000,000 bytes by padding with zero bytes.
    ASSERT_EQ(truncate(native.c_str(), 150'000'000), 0);  // NULs, which a list drops
    EXPECT_EQ(LoadTrustList(ctx(), TrustKind::Files), 1);
}

// FaultyContext is a second context on the same platform whose file operations can be made to
// fail. The fixture's own context only reads back the bytes.
TEST_F(TrustListsTest, AFailedWriteLeavesTheListFileAsItWas) {
    const std::u16string before = kFileHeader + u"\r\nC:\\a.exe\r\nC:\\b.exe";
    WriteList(TrustKind::Files, before);
    test_support::FaultyContext faulty(app.platform);
    Context& other = faulty.ctx;
    struct Fault {
        const char* what;
        std::function<void(test_support::FaultyFiles&)> set;
    };
    // Each fault is applied in turn to both an add and a remove, and the file must stay as it was
    // after each.
    const Fault faults[] = {
        {"no file can be created", [](auto& f) { f.refuseCreate = true; }},
        {"the disk is full", [](auto& f) { f.diskFull = true; }},
        {"the disk fills up at the first write", [](auto& f) { f.failWrite = 1; }},
        {"the flush is refused", [](auto& f) { f.refuseFlush = true; }},
        {"the replace is refused", [](auto& f) { f.refuseEveryReplace = true; }},
    };
    // Lists every name in the data folder, so a leftover temporary file would show up.
    const auto folder = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(app.temp.NativePath("Program/Data"))) {
            names.push_back(e.path().filename().string());
        }
        return names;
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        // Heal clears the faults so the load reads the real file before the fault is set.
        faulty.files.Heal();
        LoadTrustList(other, TrustKind::Files);
        f.set(faulty.files);
        // The add fails under the fault; the list must hold the two old entries again, not three.
        AddTrustEntry(other, TrustKind::Files, "C:\\c.exe");
        EXPECT_EQ(FileBytes(TrustKind::Files), Le(before));
        EXPECT_EQ(TrustListOf(other, TrustKind::Files).count, 2) << "the old list is loaded again";
        faulty.files.Heal();
        f.set(faulty.files);
        // Removing index 0 under the same fault must also leave the file untouched.
        RemoveTrustEntry(other, TrustKind::Files, 0);
        EXPECT_EQ(FileBytes(TrustKind::Files), Le(before));
        EXPECT_EQ(folder(), std::vector<std::string>{"file.db"}) << "no temporary file is left";
    }
    // The old text went out whole; the entry after it did not.
    faulty.files.Heal();
    // Writes before the third one succeed; the partly written copy must still be discarded and the
    // original kept.
    faulty.files.failWrite = 3;
    AddTrustEntry(other, TrustKind::Files, "C:\\c.exe");
    EXPECT_EQ(FileBytes(TrustKind::Files), Le(before));
    EXPECT_EQ(folder(), std::vector<std::string>{"file.db"});
}

TEST(TrustListParser, PiecesOfAnySizeGiveTheEntriesOfTheWhole) {
    // Holds a blank line, a short line, a drive root, an inner NUL and a trailing odd byte,
    // leaving four entries: C:\a.exe, D:\, the Cyrillic path with the NUL dropped, and C:\z.
    const std::string bytes =
        Le(kFileHeader + u"\r\nC:\\a.exe\r\n\r\nab\r\nD:\\\r\nC:\\\u0414\u0430\\x" + std::u16string(1, u'\0') + u"y\r\nC:\\z") +
        "x";
    const auto whole = ParseTrustList(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[2], "C:\\\xD0\x94\xD0\xB0\\xy");
    // Odd piece sizes split UTF-16 units and CR LF pairs across calls to Feed.
    for (const std::size_t piece : {1, 2, 3, 7}) {
        TrustListParser parser;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const auto part = std::string_view(bytes).substr(at, piece);
            ASSERT_TRUE(parser.Feed(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size())));
        }
        // Before End, the final line has no break after it, so it is held back. RestOffset points
        // at the CR LF before that line, the first byte not yet taken into entries.
        EXPECT_EQ(parser.RestOffset(), bytes.rfind(Le(u"\r\nC:\\z"))) << "fed in part: the last line is not taken";
        // End takes the held-back last line and ignores the odd byte, so RestOffset then reaches
        // the full size.
        parser.End();
        EXPECT_EQ(parser.Entries(), whole) << piece;
        EXPECT_EQ(parser.RestOffset(), bytes.size()) << piece;
    }
}

// ------------------------------------------------------------------------ start-up

TEST_F(TrustListsTest, StartUpLoadsAllThreeLists) {
    WriteList(TrustKind::Folders, kPathHeader + u"\r\nC:\\TEMP");
    WriteList(TrustKind::Files, kFileHeader + u"\r\nC:\\a.exe\r\nC:\\b.exe");
    WriteList(TrustKind::Registry, kRegHeader + u"\r\nHKEY_USERS\\x\\y\r\nHKEY_USERS\\x\\z\r\nHKEY_USERS\\x\\w");

    // Start-up must load all three lists into memory and fill their boxes.
    InitializeProgram(ctx());

    EXPECT_EQ(ctx().trust.TrustedFolders.count, 1);
    EXPECT_EQ(ctx().trust.TrustedFiles.count, 2);
    EXPECT_EQ(ctx().trust.TrustedRegistry.count, 3);
    EXPECT_EQ(Box(TrustKind::Registry).Item(2), "003-HKEY_USERS\\x\\w");
    EXPECT_TRUE(IsFolderTrusted(ctx(), "C:\\TEMP\\x.exe"));
}

}  // namespace
}  // namespace velnor
