// The fixes on the real system: files deleted and quarantined through the main window's button and
// context menu, attributes cleared, registry values deleted and reset, and a repaired image that
// replaces a file Windows holds.
#include "tests/win32/real_app.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "heal/entry_point_cleaner.h"
#include "jail/quarantine.h"
#include "model/result_lists.h"
#include "remedy/fix_actions.h"
#include "tests/support/infected_images.h"
#include "tests/support/pe_builder.h"
#include "tests/support/registry_fix_cases.h"

namespace velnor {
namespace {

using platform::win32::Narrow;
using platform::win32::UniqueHandle;
using platform::win32::Wide;
using test_support::RealApp;

using test_support::ListItemText;
using test_support::ListItemImage;
using test_support::SourcePath;

// The row whose path column holds the path.
int RowOf(HWND list, const std::string& path) {
    // Column 1 of the result list holds the path. The result is -1 when no row matches, which the
    // callers assert against.
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        if (ListItemText(list, row, 1) == path) return row;
    }
    return -1;
}

// A point inside a row: on its check box, or on its text.
POINT PointOf(HWND list, int row, bool checkBox) {
    RECT bounds{};
    // For LVM_GETITEMRECT the list reads which rectangle to return from `left`. LVIR_BOUNDS asks
    // for the whole row.
    bounds.left = LVIR_BOUNDS;
    ::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
    const int y = (bounds.top + bounds.bottom) / 2;
    // A point 120 pixels into the row is taken as lying on its text.
    if (!checkBox) return POINT{bounds.left + 120, y};
    // Hit-tests the first 40 pixels of the row at mid-height until the point lands on this row's
    // state icon, the check box. It returns a point 3 pixels further in so the click falls inside
    // the box, or {-1, -1} when no such pixel is found.
    for (int x = bounds.left; x < bounds.left + 40; ++x) {
        LVHITTESTINFO hit{};
        hit.pt = POINT{x, y};
        ::SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        if (hit.iItem == row && (hit.flags & LVHT_ONITEMSTATEICON)) return POINT{x + 3, y};
    }
    return POINT{-1, -1};
}

// Posting queues the mouse message with the point packed into lParam, so it reaches the list
// through the message loop as real input would. The test pumps afterwards.
void Post(HWND window, UINT message, WPARAM w, POINT at) {
    ::PostMessageW(window, message, w, MAKELPARAM(at.x, at.y));
}

// Three copies of the sample in one folder are scanned through the command line. The first copy is
// deleted by check box and button. The second is quarantined from the context menu after a failed
// delete. The third is taken by "Delete All". The quarantine tab must then list one record.
TEST(FixActionsOnWindows, DeleteByButtonAndQuarantineByContextMenu) {
    test_support::TempFolder scratch;
    ASSERT_TRUE(::CreateDirectoryW(Wide(scratch / "stick").c_str(), nullptr));
    const std::string setup = scratch / "stick\\setup.exe", update = scratch / "stick\\update.exe",
                      tool = scratch / "stick\\tool.exe";
    for (const std::string& copy : {setup, update, tool}) {
        ASSERT_TRUE(::CopyFileW(Wide(SourcePath("resources/samples/velnor-test-sample.exe")).c_str(), Wide(copy).c_str(), FALSE));
    }

    RealApp app("-S " + scratch.Path());
    ASSERT_TRUE(FormLoad(*app.ctx));
    // A quarantine of the test's own, beside the scratch folder's files.
    app.ctx->jail.QuarantineFolder = scratch / "jail";
    // Every yes/no question the fixes ask is answered yes.
    app.dialogs.defaultYesNo = platform::mb::kIdYes;
    app.form->window->Show();
    frmMain& f = *app.form;
    // Waits up to 20 seconds for tmAwal to be disabled before reading the scan panel's list.
    ASSERT_TRUE(test_support::PumpUntil([&] { return !f.tmAwal->Enabled(); }, 20000));
    ShowPanel(f, kPanelScan);
    const HWND list = app.Handle(*f.lvMalware);
    ASSERT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
    const int deleted = RowOf(list, setup), quarantined = RowOf(list, update), last = RowOf(list, tool);
    ASSERT_GE(deleted, 0);
    ASSERT_GE(quarantined, 0);
    ASSERT_GE(last, 0);

    // Check the row's box and press "Delete Selected".
    const POINT box = PointOf(list, deleted, true);
    ASSERT_GE(box.x, 0);
    // Down and up on the check box toggles it. PumpFor lets both messages be handled before
    // Checked is read.
    Post(list, WM_LBUTTONDOWN, MK_LBUTTON, box);
    Post(list, WM_LBUTTONUP, 0, box);
    test_support::PumpFor(100);
    ASSERT_TRUE(f.lvMalware->Checked(deleted));
    ::SendMessageW(app.Handle(*f.cmdFixMalware), BM_CLICK, 0, 0);
    EXPECT_EQ(ListItemText(list, deleted, 0), "\u221A - Velnor.TestSample");
    EXPECT_EQ(ListItemText(list, deleted, 3), "Has been deleted !");
    EXPECT_EQ(ListItemImage(list, deleted), kIconRemoved);
    EXPECT_EQ(::GetFileAttributesW(Wide(setup).c_str()), INVALID_FILE_ATTRIBUTES);

    // The other file is held by someone who lets no one delete it, until the warning is up.
    UniqueHandle held(::CreateFileW(Wide(update).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    std::vector<std::string> warnings;
    app.dialogs.onShow = [&](const headless::HeadlessDialogs::Shown& shown) {
        // The 0xF0 mask keeps the icon bits of the message box style, so only warnings are
        // recorded.
        if ((shown.style & 0xF0) != platform::mb::kIconWarning) return;
        warnings.push_back(shown.text);
        held.reset();
    };
    // Select the row, then right-click it and choose the menu's first entry, "Fix Selected".
    const POINT text = PointOf(list, quarantined, false);
    Post(list, WM_LBUTTONDOWN, MK_LBUTTON, text);
    Post(list, WM_LBUTTONUP, 0, text);
    test_support::PumpFor(100);
    // The right-click opens the context menu. Down then Return choose its first entry.
    Post(list, WM_RBUTTONDOWN, MK_RBUTTON, text);
    Post(list, WM_RBUTTONUP, 0, text);
    ::PostMessageW(app.MainWindow(), WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(app.MainWindow(), WM_KEYDOWN, VK_RETURN, 0);
    // The menu choice runs from the message loop, so the test pumps until the info column shows
    // the quarantine text.
    EXPECT_TRUE(test_support::PumpUntil([&] { return ListItemText(list, quarantined, 3) == kQuarantineDoneText; }, 10000));
    EXPECT_EQ(f.ContextCategory, kCategoryMalware);
    EXPECT_EQ(warnings, std::vector<std::string>{"The - Velnor.TestSample: Can't be deleted and will try to quarantine automatically"});
    EXPECT_EQ(ListItemText(list, quarantined, 0), "\u221A - Velnor.TestSample");
    EXPECT_EQ(ListItemImage(list, quarantined), kIconQuarantined);
    EXPECT_EQ(::GetFileAttributesW(Wide(update).c_str()), INVALID_FILE_ATTRIBUTES);
    // The third row is still unfixed.
    EXPECT_TRUE(HasUnfixedRows(*f.lvMalware));

    // "Delete All" takes the row that is left and counts the other two as fixed.
    ::SendMessageW(app.Handle(*f.cmdFixMalwareAll), BM_CLICK, 0, 0);
    // The confirmation counts 1 row still to fix and 2 already fixed.
    EXPECT_EQ(app.dialogs.shown.back().text, "Are you sure to fixed all item ?\rall item will be fixed : 1\rall item has been fixed : 2");
    EXPECT_EQ(ListItemText(list, last, 0), "\u221A - Velnor.TestSample");
    EXPECT_EQ(ListItemText(list, last, 3), "Has been deleted !");
    EXPECT_EQ(::GetFileAttributesW(Wide(tool).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(HasUnfixedRows(*f.lvMalware));
    app.Screenshot("fixed-rows");

    // The record is on the Quarantine tab, as a user opens it.
    ShowPanel(f, kPanelTools);
    // AktifTab shows the tab, and onTabChange is called directly so the list is filled as a user's
    // tab change would fill it.
    f.TabTool->AktifTab(kTabQuarantine);
    f.TabTool->onTabChange(kTabQuarantine);
    const HWND jail = app.Handle(*f.lvJail);
    ASSERT_EQ(::SendMessageW(jail, LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(ListItemText(jail, 0, 0), "Velnor.TestSample");
    EXPECT_EQ(ListItemText(jail, 0, 1), update);
    // The size column shows the copied sample's size with a thousands separator.
    EXPECT_EQ(ListItemText(jail, 0, 2), "1,024");
    app.Screenshot("quarantine-after-fix");
}

// A file marked hidden, system and read-only and a folder marked hidden and system are added as
// rows. "Fix all" must clear all three bits on both and mark each row normalized.
TEST(FixActionsOnWindows, UnhideClearsTheRealAttributes) {
    test_support::TempFolder scratch;
    const std::string file = scratch / "secret.txt", folder = scratch / "private";
    ASSERT_TRUE(test_support::WriteBytes(file, "secret"));
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder).c_str(), nullptr));
    for (const std::string& path : {file, folder}) {
        ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    }
    ASSERT_TRUE(::SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));

    RealApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    frmMain& f = *app.form;
    // The rows as the hidden-object check adds them, each with its object.
    RememberObject(*app.ctx, *f.lvHidden, AddFinding(*f.lvHidden, "secret.txt", file, "6", "Hidden File", 0, kMainScrollThreshold), file);
    RememberObject(*app.ctx, *f.lvHidden, AddFinding(*f.lvHidden, "private", folder, "N/A", "Hidden Folder", 1, kMainScrollThreshold),
                   folder);
    ::SendMessageW(app.Handle(*f.cmdFixHiddenAll), BM_CLICK, 0, 0);

    const HWND list = app.Handle(*f.lvHidden);
    EXPECT_EQ(ListItemText(list, 0, 0), "\u221A - secret.txt");
    EXPECT_EQ(ListItemText(list, 0, 3), "File Normalized");
    EXPECT_EQ(ListItemText(list, 1, 3), "Folder Normalized");
    constexpr DWORD kHiding = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(::GetFileAttributesW(Wide(file).c_str()) & kHiding, 0u);
    EXPECT_EQ(::GetFileAttributesW(Wide(folder).c_str()) & kHiding, 0u);
}

// What the system will not let change: a file held open by someone who shares nothing, and a
// Guardian folder whose path ends in device names (a plain path to it names the device). A row is
// marked normalized only when the attributes read back cleared.
TEST(FixActionsOnWindows, UnhideSaysNormalizedOnlyWhenTheAttributesAreGone) {
    test_support::TempFolder scratch;
    const std::string held = scratch / "held.txt";
    ASSERT_TRUE(test_support::WriteBytes(held, "held"));
    constexpr DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_TRUE(::SetFileAttributesW(Wide(held).c_str(), kHiddenSystem));
    const std::string guardian = scratch / "stick\\autorun.inf\\CON\\NUL";
    const std::wstring longGuardian = L"\\\\?\\" + Wide(guardian);
    // CreateDirectoryW makes only the last folder of a path, so the chain is created one level at
    // a time, outermost first.
    for (const std::string& folder : {scratch / "stick", scratch / "stick\\autorun.inf", scratch / "stick\\autorun.inf\\CON", guardian}) {
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + Wide(folder)).c_str(), nullptr)) << folder;
    }
    ASSERT_TRUE(::SetFileAttributesW(longGuardian.c_str(), kHiddenSystem));

    RealApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    frmMain& f = *app.form;
    RememberObject(*app.ctx, *f.lvHidden, AddFinding(*f.lvHidden, "held.txt", held, "4", "Hidden File", 0, kMainScrollThreshold), held);
    RememberObject(*app.ctx, *f.lvHidden, AddFinding(*f.lvHidden, "NUL", guardian, "N/A", "Hidden Folder", 1, kMainScrollThreshold),
                   guardian);
    {
        // Sharing 0 keeps every other open out while the click runs. The block closes the handle
        // only after the fix has returned.
        const UniqueHandle holder(::CreateFileW(Wide(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        ::SendMessageW(app.Handle(*f.cmdFixHiddenAll), BM_CLICK, 0, 0);
    }
    const HWND list = app.Handle(*f.lvHidden);
    EXPECT_EQ(ListItemText(list, 0, 0), "! - held.txt");
    EXPECT_EQ(ListItemText(list, 0, 3), "Cannot be normalized !!");
    EXPECT_EQ(::GetFileAttributesW(Wide(held).c_str()) & kHiddenSystem, kHiddenSystem);

    const DWORD now = ::GetFileAttributesW(longGuardian.c_str());
    ASSERT_NE(now, INVALID_FILE_ATTRIBUTES);
    // The outcome for the guardian folder may differ from system to system. The row is checked
    // against the attributes actually read back, and the info text is checked only when they
    // cleared.
    const bool cleared = (now & kHiddenSystem) == 0;
    EXPECT_EQ(ListItemText(list, 1, 0), (cleared ? "\u221A - " : "! - ") + std::string("NUL"))
        << "attributes now " << now << ", row says " << ListItemText(list, 1, 3);
    if (cleared) {
        EXPECT_EQ(ListItemText(list, 1, 3), "Folder Normalized");
    }
    // The guardian row's text is recorded in the test report whatever the outcome.
    RecordProperty("guardian_row", ListItemText(list, 1, 0) + " | " + ListItemText(list, 1, 3));
    // The scratch folder's own removal goes by plain paths, which name devices here.
    ::SetFileAttributesW(longGuardian.c_str(), FILE_ATTRIBUTE_NORMAL);
    for (const std::string& folder : {guardian, scratch / "stick\\autorun.inf\\CON", scratch / "stick\\autorun.inf"}) {
        ::RemoveDirectoryW((L"\\\\?\\" + Wide(folder)).c_str());
    }
}

TEST(FixActionsOnWindows, RegistryRowsFixTheRealRegistry) {
    // The process id in the key name keeps concurrent runs apart. The whole tree is deleted after
    // the checks.
    const std::string base = "Software\\VelnorFixTests-" + std::to_string(::GetCurrentProcessId());
    RealApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.dialogs.defaultYesNo = platform::mb::kIdYes;
    test_support::CheckRegistryFixes(*app.ctx, *app.form->lvRegistry, platform::regroot::kCurrentUser, base);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(base).c_str());
}

// The repair must fail with kRepairCannotOpen while another handle holds the file for writing, and
// succeed once it is closed. After that, the entry point must be back at 0x1000 and the second
// section's raw size must be zero.
TEST(FixActionsOnWindows, RepairReplacesTheFileWhenNobodyWritesIt) {
    test_support::TempFolder scratch;
    // A Gaelicum entry at the start of a second section, carrying the host's entry 0x1000.
    test_support::PeImage shape = test_support::TestSampleImage();
    test_support::PeSection virus;
    virus.name = ".v";
    virus.data = {0x52, 0x60, 0xB9, 0x00, 0x10, 0x00, 0x00, 0xE8, 0, 0, 0, 0, 0x5F, 0x4F, 0x66, 0x31, 0xFF, 0x66, 0x81};
    // The section is padded to 0x100 bytes with 0xCC.
    virus.data.resize(0x100, 0xCC);
    shape.sections.push_back(virus);
    // Entry section 1 puts the entry point in the added section instead of the host's code.
    shape.entrySection = 1;
    const Bytes image = test_support::BuildPe(shape);
    const std::string path = scratch / "victim.exe";
    ASSERT_TRUE(test_support::WriteBytes(path, std::string(image.begin(), image.end())));

    RealApp app;
    {
        // Someone holds it for writing: the repair cannot open it.
        UniqueHandle writer(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_EQ(RepairEntryPointInfection(*app.ctx, path, EntryPointVariant::Gaelicum), kRepairCannotOpen);
    }
    EXPECT_EQ(RepairEntryPointInfection(*app.ctx, path, EntryPointVariant::Gaelicum), kRepairDone);
    const std::string repaired = test_support::ReadBytes(path);
    ASSERT_GT(repaired.size(), 0x200u);
    // Only the low byte of e_lfanew at offset 60 is read. It holds the whole offset when the
    // headers start below 256.
    const std::uint32_t lfanew = static_cast<std::uint8_t>(repaired[60]);
    // Reads a little-endian 32-bit value at the given offset.
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(repaired[at + static_cast<std::size_t>(i)]);
        return v;
    };
    // lfanew + 24 skips the 4-byte signature and the 20-byte file header to the optional header.
    // Its field at +16 is AddressOfEntryPoint, restored to 0x1000.
    EXPECT_EQ(u32(lfanew + 24 + 16), 0x1000u);
    // lfanew + 248 is the section table after a 224-byte PE32 optional header. The second header
    // starts 40 bytes in, and its field at +16 is SizeOfRawData.
    EXPECT_EQ(u32(lfanew + 248 + 40 + 16), 0u) << "the virus section is cut to nothing";
}

// Hidden, read-only and archive must survive the repair with system still clear. The repaired file
// must be exactly as long as a built clean three-section program.
TEST(FixActionsOnWindows, RepairedProgramKeepsItsAttributes) {
    test_support::TempFolder scratch;
    test_support::PeLayout clean;
    const Bytes image = test_support::BuildPe(test_support::InfectedProgram(test_support::EntryPointVirus::Gaelicum, clean));
    const std::string path = scratch / "tool.exe";
    ASSERT_TRUE(test_support::WriteBytes(path, std::string(image.begin(), image.end())));
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), kKept));

    RealApp app;
    EXPECT_EQ(RepairEntryPointInfection(*app.ctx, path, EntryPointVariant::Gaelicum), kRepairDone);
    EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()) & (kKept | FILE_ATTRIBUTE_SYSTEM), kKept);
    EXPECT_EQ(test_support::ReadBytes(path).size(), test_support::BuildPe(test_support::CleanThreeSectionProgram()).size());
    ::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace velnor
