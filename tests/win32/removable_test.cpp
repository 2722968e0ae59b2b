// The removable-media checks on a real removable drive of the test prefix (E:, a floppy to Wine,
// set up by scripts/test-wine), with the hidden attribute set by the system and a shortcut made
// by the shell's own link object; the rows read back from the real list views.
#include "tests/win32/real_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/main_window.h"
#include "engine/scan_file.h"
#include "model/result_lists.h"
#include "remedy/fix_actions.h"
#include "scan/dir_tree.h"
#include "platform/win32/win32_services.h"
#include "scan/walker.h"

namespace velnor {
namespace {

using platform::win32::UniqueHandle;
using platform::win32::Wide;
using test_support::ListItemText;
using test_support::RealApp;
using test_support::WriteBytes;

// The drive scripts/test-wine maps as removable; empty when the tests run without it.
std::string RemovableRoot() {
    const char* drive = std::getenv("VELNOR_REMOVABLE_DRIVE");
    return drive == nullptr || *drive == '\0' ? std::string() : std::string(drive) + "\\";
}

// Tests that put files into the drive's root take turns, so that each sees only its own.
class RemovableDrive : public ::testing::Test {
protected:
    void SetUp() override {
        root = RemovableRoot();
        if (root.empty()) GTEST_SKIP() << "no removable drive (VELNOR_REMOVABLE_DRIVE, set by scripts/test-wine)";
        ASSERT_EQ(::GetDriveTypeW(Wide(root).c_str()), static_cast<UINT>(DRIVE_REMOVABLE)) << root;
        turn_.reset(::CreateMutexW(nullptr, FALSE, test_support::kRemovableRootTurn));
        ASSERT_TRUE(turn_);
        ::WaitForSingleObject(turn_.get(), 120000);
        locked_ = true;
    }
    void TearDown() override {
        for (const std::string& file : rootFiles_) {
            ::SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(Wide(file).c_str());
        }
        if (locked_) ::ReleaseMutex(turn_.get());
    }
    // A file in the drive's root, removed at the end of the test.
    std::string PutInRoot(const std::string& name, std::string_view content) {
        const std::string path = root + name;
        EXPECT_TRUE(WriteBytes(path, content)) << path;
        rootFiles_.push_back(path);
        return path;
    }
    std::string ShortcutInRoot(const std::string& name, const std::string& target, const std::string& arguments) {
        const std::string path = root + name;
        platform::ShortcutContent content;
        content.target = target;
        content.arguments = arguments;
        EXPECT_TRUE(platform::win32::Win32Shell().WriteShortcut(path, content)) << path;
        rootFiles_.push_back(path);
        return path;
    }

    std::string root;

private:
    UniqueHandle turn_;
    bool locked_ = false;
    std::vector<std::string> rootFiles_;
};

struct ShownRow {
    std::string name, path, size, information;
    auto operator<=>(const ShownRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ShownRow& r) {
    return out << "{" << r.name << " | " << r.path << " | " << r.size << " | " << r.information << "}";
}

// The rows of a real list view, sorted: the system lists a folder in no particular order.
std::vector<ShownRow> SortedRows(HWND list) {
    std::vector<ShownRow> rows;
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        rows.push_back({ListItemText(list, row, 0), ListItemText(list, row, 1), ListItemText(list, row, 2),
                        ListItemText(list, row, 3)});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<ShownRow> Sorted(std::vector<ShownRow> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string Sized(std::string_view content) { return std::to_string(content.size()); }

TEST_F(RemovableDrive, AStickAsWormsLeaveItAndACopyOfTheWormElsewhere) {
    test_support::TempFolder stick(root);
    const std::string folder = stick.Path().substr(root.size());  // the folder's name in the root
    const std::string worm = "a worm's body, whatever it holds";
    const std::string script = "CreateObject(\"WScript.Shell\")\r\n";
    const std::string autorunText = "[autorun]\r\nopen=" + folder + "\\run.exe\r\n";
    const std::string autorun = PutInRoot("autorun.inf", autorunText);
    ASSERT_TRUE(::SetFileAttributesW(Wide(autorun).c_str(), FILE_ATTRIBUTE_HIDDEN));
    const std::string run = stick / "run.exe";
    const std::string vbs = stick / "x.vbs";
    ASSERT_TRUE(WriteBytes(run, worm));
    ASSERT_TRUE(WriteBytes(vbs, script));
    const std::string link = ShortcutInRoot("Photos.lnk", "C:\\windows\\system32\\wscript.exe", "//e:vbscript " + vbs);
    const std::string notes = stick / "notes.txt";
    const std::string secret = stick / "Secret";
    const std::string system = stick / "system.dat";
    ASSERT_TRUE(WriteBytes(notes, "hidden notes"));
    ASSERT_TRUE(WriteBytes(system, "hidden and system"));
    ASSERT_TRUE(::CreateDirectoryW(Wide(secret).c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(secret + "\\letter.txt", "the user's own file"));
    ASSERT_TRUE(::SetFileAttributesW(Wide(notes).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW(Wide(secret).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW(Wide(system).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    test_support::TempFolder elsewhere;
    const std::string copy = elsewhere / "copy.exe";
    ASSERT_TRUE(WriteBytes(copy, worm));

    RealApp app;
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;
    SetupResultColumns(ctx);
    SetupResultIcons(ctx);
    app.form->window->Show();
    // The root phase, then the walks: as a run orders them.
    ctx.flags.ScanStopped = false;
    ScanRoots(ctx, *f.lbObject);
    WalkFolder(ctx, stick.Path(), *f.lbObject, false, true);
    WalkFolder(ctx, elsewhere.Path(), *f.lbObject, false, true);

    // The program a shortcut starts is held: nobody reads or runs it until the lock is released.
    const UniqueHandle held(::CreateFileW(Wide(vbs).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(held);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    EXPECT_EQ(SortedRows(app.Handle(*f.lvMalware)), Sorted({
                                                        {"Detect With FSD", autorun, Sized(autorunText), "Malware Runner"},
                                                        {"Detect With FSD1", link, "N/A", "Malware Runner"},
                                                        {"Detect With FSD", vbs, Sized(script), "Suspected"},
                                                        {"Detect With FSD", run, Sized(worm), "Malware File"},
                                                        {"Detect With FSD", copy, Sized(worm), "Virus file"},
                                                    }));
    const HWND hidden = app.Handle(*f.lvHidden);
    // The file marked hidden and system counts as hidden: Wine's archive bit, shown on every file,
    // is not taken for one the file was marked with.
    EXPECT_EQ(SortedRows(hidden), Sorted({{"notes.txt", notes, "12", "Hidden File"},
                                          {"Secret", secret, "N/A", "Hidden Folder"},
                                          {"system.dat", system, "17", "Hidden File"}}));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(::SendMessageW(hidden, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_CUT), static_cast<LRESULT>(LVIS_CUT))
            << "hidden rows are dimmed";
    }
    EXPECT_EQ(f.lbHidden->Caption(), ": 3 File(s)");
    EXPECT_EQ(ctx.counters.VirusesFound, 5);
    app.form->TabMain->AktifTab(kTabHidden);
    ShowPanel(f, kPanelScan);
    app.Screenshot("removable-hidden");

    ctx.files.ReleaseLockedFiles();
    EXPECT_EQ(test_support::ReadBytes(vbs), script);
}

// The drive's root phase reports the program the autorun file starts (and keeps it as a temporary
// sample); the walk of the drive, ticked in the tree, reaches it again. One file, one row, and
// "Delete All" then fails nothing.
TEST_F(RemovableDrive, TheAutorunProgramOfATickedDriveHasOneRowAndIsDeletedOnce) {
    const std::string setup = PutInRoot("setup.exe", "the worm's installer, whatever it holds");
    PutInRoot("autorun.inf", "[autorun]\r\nopen=setup.exe\r\n");

    RealApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;
    app.form->window->Show();
    app.dialogs.defaultYesNo = platform::mb::kIdYes;
    ASSERT_TRUE(test_support::PumpUntil([&] { return !f.tmAwal->Enabled(); }, 20000));
    f.ck2->SetValue(1);  // heuristics: the autorun check among them
    // E: ticked in the target tree, then "Start Scan".
    LoadTreeDir(ctx, false, false);
    ui::TreeView& tree = *f.DirTree;
    ui::NodeId drive = 0;
    for (ui::NodeId computer = tree.FirstChild(0); computer != 0 && drive == 0; computer = tree.NextSibling(computer)) {
        for (ui::NodeId node = tree.FirstChild(computer); node != 0; node = tree.NextSibling(node)) {
            if (tree.Key(node) == root) drive = node;
        }
    }
    ASSERT_NE(drive, 0) << root << " in the tree";
    tree.SetChecked(drive, true);
    ::SendMessageW(app.Handle(*f.cmdStartScan), BM_CLICK, 0, 0);
    ASSERT_TRUE(test_support::PumpUntil([&] { return !ctx.flags.RunInProgress; }, 60000));

    const HWND list = app.Handle(*f.lvMalware);
    int rows = 0;
    for (const ShownRow& row : SortedRows(list)) rows += row.path == setup;
    EXPECT_EQ(rows, 1) << "E:\\setup.exe is reported once";
    EXPECT_EQ(ctx.counters.VirusesFound, 1);

    app.dialogs.shown.clear();
    ::SendMessageW(app.Handle(*f.cmdFixMalwareAll), BM_CLICK, 0, 0);
    for (const ShownRow& row : SortedRows(list)) {
        EXPECT_EQ(row.name.rfind("\u221A - ", 0), 0u) << row;
    }
    for (const auto& shown : app.dialogs.shown) {
        EXPECT_EQ(shown.text.find("Can't be deleted"), std::string::npos) << shown.text;
    }
    EXPECT_EQ(::GetFileAttributesW(Wide(setup).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace velnor
