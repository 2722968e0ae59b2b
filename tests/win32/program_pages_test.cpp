// The main window's pages on real controls: the scan-target tree over the real file system, the
// result lists read back through list-view messages, and the quarantine in a real folder.
#include "tests/win32/real_app.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "jail/quarantine.h"
#include "platform/text.h"
#include "model/result_lists.h"
#include "scan/scan_run.h"

namespace velnor {
namespace {

using platform::win32::Narrow;
using platform::win32::Wide;
using test_support::ListItemText;
using test_support::RealApp;

using test_support::ListItemImage;
using test_support::SourcePath;

// A list-view check box shows state image 2 when ticked, so the masked item state is compared
// against that index.
bool ItemChecked(HWND list, int row) {
    return ::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) ==
           INDEXTOSTATEIMAGEMASK(2);
}

// The child of a tree node whose key is `key` (keys are paths; compared as Windows compares).
ui::NodeId ChildWithKey(const ui::TreeView& tree, ui::NodeId parent, std::string_view key) {
    // A handle of 0 ends the sibling chain, and 0 is also what this returns when no child matches.
    for (ui::NodeId child = tree.FirstChild(parent); child != 0; child = tree.NextSibling(child)) {
        if (platform::EqualsNoCase(tree.Key(child), key)) return child;
    }
    return 0;
}

// The same state-image test as ItemChecked, asked of the tree control.
bool NodeChecked(HWND tree, ui::NodeId node) {
    return ::SendMessageW(tree, TVM_GETITEMSTATE, static_cast<WPARAM>(node), TVIS_STATEIMAGEMASK) ==
           INDEXTOSTATEIMAGEMASK(2);
}

// A user's click on a node's check box, the node scrolled into view first; false when the node
// shows no check box.
bool ClickCheckBox(HWND tree, ui::NodeId node) {
    ::SendMessageW(tree, TVM_ENSUREVISIBLE, 0, static_cast<LPARAM>(node));
    // StateIconX fills y and returns a negative x when the node has no state icon.
    int y = 0;
    const int x = test_support::StateIconX(tree, reinterpret_cast<HTREEITEM>(node), y);
    if (x < 0) return false;
    test_support::ClickAt(tree, x, y);
    return true;
}

// Three real folders are made, one of them to be marked hidden, so the tree has something known to
// show under the scratch folder.
TEST(ProgramPages, ScanTargetTreeOnTheRealFileSystem) {
    test_support::TempFolder scratch;
    ASSERT_TRUE(::CreateDirectoryW(Wide(scratch / "visible").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(Wide(scratch / "visible\\inner").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(Wide(scratch / "hiddenone").c_str(), nullptr));

    // The attribute is set before FormLoad, so the tree sees it from its first load.
    RealApp app;
    // The hidden attribute is set through the platform, as the program sees it.
    ASSERT_TRUE(app.files.SetAttributes(scratch / "hiddenone", platform::attr::kHidden));
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.form->window->Show();
    ShowPanel(*app.form, kPanelScan);
    ui::TreeView& tree = *app.form->DirTree;
    const HWND control = app.Handle(tree);

    // Down from the drive to the scratch folder, expanding as a user would.
    const ui::NodeId computer = tree.FirstChild(0);
    // The first top-level node must be the computer node. Everything below is found by path keys.
    ASSERT_EQ(tree.Key(computer), "::komputer");
    const std::string& path = scratch.Path();
    // The first three characters are the drive root, such as "C:\" for "C:\Temp\x".
    ui::NodeId node = ChildWithKey(tree, computer, path.substr(0, 3));
    ASSERT_NE(node, 0) << path.substr(0, 3);
    // Each node is expanded before its children are searched. For "C:\Temp\x", end is first 7,
    // giving the key "C:\Temp". The next find returns npos, so substr takes the whole path, the
    // node becomes the scratch folder, and the loop stops.
    for (std::size_t end = path.find('\\', 3); node != 0; end = path.find('\\', end + 1)) {
        ::SendMessageW(control, TVM_EXPAND, TVE_EXPAND, static_cast<LPARAM>(node));
        const std::string key = path.substr(0, end);
        node = ChildWithKey(tree, node, key);
        ASSERT_NE(node, 0) << key;
        if (end == std::string::npos) break;
    }
    const ui::NodeId visible = ChildWithKey(tree, node, scratch / "visible");
    const ui::NodeId hidden = ChildWithKey(tree, node, scratch / "hiddenone");
    // The scratch folder itself was never expanded, yet its children are present because its
    // parent's expansion loaded them.
    ASSERT_NE(visible, 0) << "the parent's expansion loads one level ahead";
    ASSERT_NE(hidden, 0);
    // A hidden folder is drawn with the cut state and a plain one without it.
    EXPECT_EQ(::SendMessageW(control, TVM_GETITEMSTATE, static_cast<WPARAM>(hidden), TVIS_CUT), TVIS_CUT);
    EXPECT_EQ(::SendMessageW(control, TVM_GETITEMSTATE, static_cast<WPARAM>(visible), TVIS_CUT), 0);
    // The child of the unexpanded scratch folder has no children loaded yet.
    EXPECT_EQ(tree.FirstChild(visible), 0);
    ::SendMessageW(control, TVM_EXPAND, TVE_EXPAND, static_cast<LPARAM>(node));
    EXPECT_NE(ChildWithKey(tree, visible, scratch / "visible\\inner"), 0) << "expanding loads the next level";

    // A click on the folder's check box checks its drive and "My Computer".
    ASSERT_TRUE(ClickCheckBox(control, visible));
    EXPECT_TRUE(NodeChecked(control, visible));
    EXPECT_TRUE(NodeChecked(control, ChildWithKey(tree, computer, path.substr(0, 3))));
    EXPECT_TRUE(NodeChecked(control, computer));
    app.Screenshot("path-scan");

    // The settings panel and its whitelist tab are only photographed here, not checked.
    ShowPanel(*app.form, kPanelSettings);
    app.Screenshot("settings-general");
    app.form->TabConfig->AktifTab(2);
    app.Screenshot("settings-whitelist");
}

// "Scan System (Recommended)" as a user presses it: the tree shows the special folders it scans
// ticked, and after the user unticks "[Special Paths]" the next run walks none of them.
TEST(ProgramPages, ScanSystemShowsTheSpecialFoldersItScansAndTheNextRunWalksWhatTheTreeShows) {
    // The run looks at the removable drive's root too, where other tests put files for a while.
    const test_support::ProgramTurn removableRoot(test_support::kRemovableRootTurn);
    // Without the turn, the run could meet files that other tests are still placing on that root.
    ASSERT_TRUE(removableRoot.Held());
    RealApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.form->window->Show();
    ShowPanel(*app.form, kPanelScan);
    frmMain& f = *app.form;
    ui::TreeView& tree = *f.DirTree;
    const HWND control = app.Handle(tree);

    ::SendMessageW(app.Handle(*f.cmdscansys), BM_CLICK, 0, 0);
    ASSERT_TRUE(app.ctx->flags.ScanStopped) << "the run has ended";
    EXPECT_FALSE(f.SpecialFolders[0].empty()) << "the Windows folder was walked";
    // The third top-level node holds the special folders and is identified by its key.
    const ui::NodeId special = tree.NextSibling(tree.NextSibling(tree.FirstChild(0)));
    ASSERT_EQ(tree.Key(special), "::plain");
    EXPECT_TRUE(NodeChecked(control, special));
    // Every special folder below it must show ticked after the run.
    for (ui::NodeId node = tree.FirstChild(special); node != 0; node = tree.NextSibling(node)) {
        EXPECT_TRUE(NodeChecked(control, node)) << tree.Key(node);
    }
    f.TabMain->AktifTab(kTabPathScan);
    app.Screenshot("path-scan-after-scan-system");

    // Unticking the parent alone must be enough for the next run to skip all of them.
    ASSERT_TRUE(ClickCheckBox(control, special));
    EXPECT_FALSE(NodeChecked(control, special));
    ::SendMessageW(app.Handle(*f.cmdStartScan), BM_CLICK, 0, 0);
    ASSERT_TRUE(app.ctx->flags.ScanStopped);
    // All three entries must be empty after the second run, not merely the first.
    EXPECT_EQ(f.SpecialFolders, (std::array<std::string, 3>{})) << "no special folder walked";
}

TEST(ProgramPages, ResultListsReadBackThroughListViewMessages) {
    RealApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.form->window->Show();
    ShowPanel(*app.form, kPanelScan);
    frmMain& f = *app.form;
    // AddFinding's arguments are name, path, size, information, image index and the scroll
    // threshold. The rows are read back below through the control itself.
    AddFinding(*f.lvMalware, "Velnor.TestSample", "C:\\stick\\setup.exe", "1,024", "Virus file", 0, kMainScrollThreshold);
    AddFinding(*f.lvMalware, "Win32/Sality.A", "C:\\tools\\calc.exe", "114,688", "Infected file", 2, kMainScrollThreshold);
    AddFinding(*f.lvRegistry, "Hidden", "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\Hidden",
               "", "Bad Value", 0, kMainScrollThreshold);
    AddFinding(*f.lvHidden, "secret", "E:\\secret", "", "Hidden folder", 1, kMainScrollThreshold);
    AddFinding(*f.lvInfo, "setup.exe", "C:\\stick\\setup.exe", "140,000", "Dirty PE File", 0, kMainScrollThreshold);
    // Only the second row is ticked, so both ticked and unticked states are checked.
    f.lvMalware->SetChecked(1, true);

    const HWND malware = app.Handle(*f.lvMalware);
    ASSERT_EQ(::SendMessageW(malware, LVM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(ListItemText(malware, 1, 0), "Win32/Sality.A");
    EXPECT_EQ(ListItemText(malware, 1, 1), "C:\\tools\\calc.exe");
    EXPECT_EQ(ListItemText(malware, 1, 2), "114,688");
    EXPECT_EQ(ListItemText(malware, 1, 3), "Infected file");
    // Each row's image index must be the one AddFinding was given.
    EXPECT_EQ(ListItemImage(malware, 0), 0);
    EXPECT_EQ(ListItemImage(malware, 1), 2);
    EXPECT_FALSE(ItemChecked(malware, 0));
    EXPECT_TRUE(ItemChecked(malware, 1));
    EXPECT_EQ(ListItemImage(app.Handle(*f.lvHidden), 0), 1);
    EXPECT_EQ(ListItemText(app.Handle(*f.lvInfo), 0, 3), "Dirty PE File");

    // The header is fetched from the list itself, so the column count and title come from the real
    // control.
    HWND header = reinterpret_cast<HWND>(::SendMessageW(malware, LVM_GETHEADER, 0, 0));
    ASSERT_EQ(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 4);
    wchar_t title[64] = {};
    HDITEMW column{};
    column.mask = HDI_TEXT;
    column.pszText = title;
    column.cchTextMax = 64;
    ::SendMessageW(header, HDM_GETITEMW, 2, reinterpret_cast<LPARAM>(&column));
    EXPECT_EQ(Narrow(title), "Size [B]");

    // Each result tab is shown in turn only to take its screenshot.
    for (const auto& [tab, name] : {std::pair{kTabMalware, "malware"}, std::pair{kTabRegistry, "registry"},
                                    std::pair{kTabHidden, "hidden"}, std::pair{kTabSuspicious, "suspicious"}}) {
        f.TabMain->AktifTab(tab);
        app.Screenshot(name);
    }
}

TEST(ProgramPages, HeaderClicksSortTheRealListUpThenDown) {
    RealApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.form->window->Show();
    ShowPanel(*app.form, kPanelScan);
    frmMain& f = *app.form;
    // The names go in out of order, so either sort direction changes what is shown.
    for (const char* name : {"beta", "alpha", "gamma"}) {
        AddFinding(*f.lvMalware, name, std::string("C:\\") + name + ".exe", "1", "Virus file", 0, kMainScrollThreshold);
    }
    const HWND list = app.Handle(*f.lvMalware);
    const HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    // The first column's rectangle gives the point at its centre where both clicks land.
    RECT first{};
    ::SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    const auto names = [&] {
        std::vector<std::string> shown;
        for (int row = 0; row < 3; ++row) shown.push_back(ListItemText(list, row, 0));
        return shown;
    };
    // The first click sorts up. The second click on the same column reverses the order.
    test_support::ClickAt(header, (first.left + first.right) / 2, (first.top + first.bottom) / 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    test_support::ClickAt(header, (first.left + first.right) / 2, (first.top + first.bottom) / 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"gamma", "beta", "alpha"})) << "the second click reverses";
}

TEST(ProgramPages, LastProcessedShowsALongPathOnOneLine) {
    RealApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.form->window->Show();
    ShowPanel(*app.form, kPanelScan);
    // The path mixes non-ASCII letters with a length beyond the label's width, so both the text
    // round-trip and the shortening are exercised.
    const std::string path = "C:\\Documents and Settings\\All Users\\Application Data\\Some Vendor\\Some Product\\"
                             "Cache\\0123456789ABCDEF\\\u0414\u0430\u043D\u043D\u044B\u0435\\a-rather-long-file-name.exe";
    app.form->lbObject->SetCaption(path);
    const HWND label = app.Handle(*app.form->lbObject);
    // With this style the control shortens what it draws, while the window text still holds the
    // whole path.
    EXPECT_EQ(::GetWindowLongPtrW(label, GWL_STYLE) & SS_PATHELLIPSIS, SS_PATHELLIPSIS);
    EXPECT_EQ(platform::win32::WindowText(label), path) << "the label holds the whole path";

    // One line of the label's font fits its height, two do not.
    RECT client{};
    ::GetClientRect(label, &client);
    // The label's own font is selected into its DC so the metrics match what it draws. The old
    // object goes back before the DC is released.
    const HDC dc = ::GetDC(label);
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0));
    const HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    // The client rectangle starts at 0, so bottom is its height. It must fit one line but not two.
    EXPECT_GE(client.bottom, metrics.tmHeight);
    EXPECT_LT(client.bottom, 2 * metrics.tmHeight);
    app.Screenshot("last-processed");
}

TEST(ProgramPages, ScanFindsTheShippedSampleAndTheDatabasePanelListsIt) {
    test_support::TempFolder scratch;
    // The sample is placed in a subfolder, next to a plain text file that must not be reported.
    ASSERT_TRUE(::CreateDirectoryW(Wide(scratch / "stick").c_str(), nullptr));
    ASSERT_TRUE(::CopyFileW(Wide(SourcePath("resources/samples/velnor-test-sample.exe")).c_str(),
                            Wide(scratch / "stick\\setup.exe").c_str(), FALSE));
    ASSERT_TRUE(test_support::WriteBytes(scratch / "readme.txt", "nothing to see"));

    // "-S" with a path makes the program scan that path on start.
    RealApp app("-S " + scratch.Path());
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.form->window->Show();
    frmMain& f = *app.form;
    // The database panel counts one known name, listed with a five-digit number.
    EXPECT_EQ(f.lbWorm->Caption(), ": 1");
    const HWND names = app.Handle(*f.lstListWorm);
    ASSERT_EQ(::SendMessageW(names, LB_GETCOUNT, 0, 0), 1);
    wchar_t first[128] = {};
    ::SendMessageW(names, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first));
    EXPECT_EQ(Narrow(first), "00001 - Velnor.TestSample");
    ShowPanel(f, kPanelDatabase);
    app.Screenshot("database");

    // The "-S" start: the first tick of the start timer runs the scan.
    ASSERT_TRUE(test_support::PumpUntil([&] { return !f.tmAwal->Enabled(); }, 20000));
    const HWND malware = app.Handle(*f.lvMalware);
    // There is exactly one finding, so the text file was not reported.
    ASSERT_EQ(::SendMessageW(malware, LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(ListItemText(malware, 0, 0), "Velnor.TestSample");
    EXPECT_EQ(ListItemText(malware, 0, 1), scratch / "stick\\setup.exe");
    EXPECT_EQ(ListItemText(malware, 0, 2), "1,024");
    EXPECT_EQ(ListItemText(malware, 0, 3), "Virus file");
    EXPECT_EQ(f.lbMalware->Caption(), ": 1 File(s)");
    // A finding switches the main tab to the malware list.
    EXPECT_EQ(f.TabMain->AktifTab(), kTabMalware);
    ShowPanel(f, kPanelScan);
    app.Screenshot("scan-found");
}

TEST(ProgramPages, QuarantineInARealFolder) {
    test_support::TempFolder scratch;
    std::string content;
    // The content is 5000 bytes of a repeating 14-character pattern, so the size column must read
    // "5,000".
    for (int i = 0; i < 5000; ++i) content += static_cast<char>("MZ virus body "[i % 14]);
    const std::string victim = scratch / "victim.exe";
    ASSERT_TRUE(test_support::WriteBytes(victim, content));

    RealApp app;
    ASSERT_TRUE(FormLoad(*app.ctx));
    // FormLoad must have created the quarantine folder with the hidden attribute.
    const std::string& folder = app.ctx->jail.QuarantineFolder;
    const DWORD attributes = ::GetFileAttributesW(Wide(folder).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << folder;
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);

    // The victim must be gone from its place once the quarantine reports done.
    EXPECT_EQ(SendToQuarantine(*app.ctx, victim, folder, "Velnor.TestSample"), kQuarantineDone);
    EXPECT_EQ(::GetFileAttributesW(Wide(victim).c_str()), INVALID_FILE_ATTRIBUTES);
    // The list is rebuilt from the folder's contents, so these rows come from what the quarantine
    // stored.
    LoadQuarantineList(*app.ctx, folder);
    const HWND jail = app.Handle(*app.form->lvJail);
    ASSERT_EQ(::SendMessageW(jail, LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(ListItemText(jail, 0, 0), "Velnor.TestSample");
    EXPECT_EQ(ListItemText(jail, 0, 1), victim);
    EXPECT_EQ(ListItemText(jail, 0, 2), "5,000");
    EXPECT_EQ(app.form->frJail->Caption(), "Count ( 1 )");
    app.form->window->Show();
    ShowPanel(*app.form, kPanelTools);
    app.form->TabTool->AktifTab(kTabQuarantine);
    app.Screenshot("quarantine");

    // The fourth column's text is passed back to identify the stored copy. The release must
    // restore the exact bytes and empty the list.
    ReleaseQuarantined(*app.ctx, victim, ListItemText(jail, 0, 3));
    EXPECT_EQ(test_support::ReadBytes(victim), content);
    EXPECT_EQ(::SendMessageW(jail, LVM_GETITEMCOUNT, 0, 0), 0);
}

}  // namespace
}  // namespace velnor
