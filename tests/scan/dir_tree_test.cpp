/*
 * Tests the main form's directory tree through a headless tree view. LoadTreeDir builds three
 * roots: My Computer, System Areas and Special Paths, with drive and folder nodes under My
 * Computer. User checks spread through the tree and set target flags, and OutPutPath turns the
 * checked nodes into the folder list a scan walks. The fixture lays out folders in a temporary
 * folder that appears as drive C and marks C:\H hidden. Its helpers find nodes by key, click their
 * boxes and list sorted child keys. Other tests drive the quick-scan buttons, start-up command
 * lines, and listings interrupted from the event loop's yield hook.
 */
#include "scan/dir_tree.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "scan/scan_run.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using headless::HeadlessTreeView;
using platform::DriveType;
using test_support::TestApp;
using ui::NodeId;

class DirTreeTest : public ::testing::Test {
protected:
    // Each test gets a fresh TestApp, so these files exist before any tree is loaded; the hidden
    // attribute set on C:\H is what the ghosting test reads back later.
    DirTreeTest() {
        // C:\A\B\deep.txt, C:\A\B\C2\..., C:\A\X\x.txt, C:\A\a.txt, C:\Program\, C:\H\ (hidden)
        app.temp.Write("A/B/deep.txt", "x");
        app.temp.Write("A/B/C2/c.txt", "x");
        app.temp.Write("A/X/x.txt", "x");
        app.temp.Write("A/a.txt", "x");
        app.temp.MakeFolder("H/inner");
        app.temp.Write("root.txt", "x");
        EXPECT_TRUE(app.files.SetAttributes("C:\\H", platform::attr::kHidden));
    }
    HeadlessTreeView& Tree() { return headless::As<HeadlessTreeView>(*app.form->DirTree); }
    // Reports a failed expectation naming the key when no node has it, but still returns the id so
    // the caller's own check fails as well.
    NodeId Node(std::string_view key) {
        const NodeId id = Tree().FindKey(key);
        EXPECT_NE(id, 0) << key;
        return id;
    }
    // Goes through UserCheck, as a user's click would, so the propagation and flag rules under
    // test run; each call toggles the box, so a second click on the same key undoes the first.
    void Click(std::string_view key) { Tree().UserCheck(Node(key)); }
    bool Checked(std::string_view key) { return Tree().Checked(Node(key)); }
    // Collects the keys of a node's direct children and sorts them, so comparisons do not depend
    // on the order in which the tree inserted them.
    std::vector<std::string> Children(NodeId node) {
        std::vector<std::string> keys;
        for (NodeId c = Tree().FirstChild(node); c != 0; c = Tree().NextSibling(c)) keys.push_back(Tree().Key(c));
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // A fresh list on each call, so the result holds only what OutPutPath appends for the current
    // checks.
    std::vector<std::string> Output() {
        std::vector<std::string> list;
        OutPutPath(ctx, list);
        return list;
    }

    // ctx refers into app, so it must be declared after app, which C++ initialises first; it then
    // stays valid for the fixture's whole life.
    TestApp app;
    Context& ctx = *app.ctx;
};

TEST_F(DirTreeTest, BuildsTheSpecialNodesAndTheDrivesByType) {
    // All seven extra drives point at the same folder and differ only in type and label; the
    // expectations below list no node for the Remote drive G or the RamDisk drive R.
    app.files.Drives().Set('B', {app.temp.NativePath("A"), DriveType::Fixed, "Floppy"});
    app.files.Drives().Set('D', {app.temp.NativePath("A"), DriveType::Fixed, ""});
    app.files.Drives().Set('E', {app.temp.NativePath("A"), DriveType::Removable, ""});
    app.files.Drives().Set('F', {app.temp.NativePath("A"), DriveType::CdRom, ""});
    app.files.Drives().Set('G', {app.temp.NativePath("A"), DriveType::Remote, "net"});
    app.files.Drives().Set('R', {app.temp.NativePath("A"), DriveType::RamDisk, "ram"});
    app.files.Drives().Set('Y', {app.temp.NativePath("A"), DriveType::CdRom, "DISC"});
    LoadTreeDir(ctx, false, false);
    HeadlessTreeView& t = Tree();

    struct Expected {
        const char* key;
        const char* text;
        int image;
        const char* parent;
    };
    // Label rule: a Fixed drive with an empty label reads "Local Disk (D:)", an empty Removable
    // one reads just " (E:)", and an empty CdRom reads "CD/DVD-Drive (F:)"; a set label replaces
    // the default, as Floppy and DISC show. Fixed drives take image 2, CdRom 3 and Removable 4.
    const Expected nodes[] = {
        {"::komputer", "My Computer", 5, ""},       {"::sistem", "System Areas", 6, ""},
        {"::spro", "Process + Service", 7, "::sistem"}, {"::sreg", "Registry", 8, "::sistem"},
        {"::ssta", "Startup", 9, "::sistem"},        {"::plain", "[Special Paths]", 0, ""},
        {"::pwin", "Windows", 0, "::plain"},         {"::ppro", "Program Files", 0, "::plain"},
        {"::pdoc", "My Documents", 10, "::plain"},   {"B:\\", "Floppy (B:)", 2, "::komputer"},
        {"C:\\", "TEST (C:)", 2, "::komputer"},      {"D:\\", "Local Disk (D:)", 2, "::komputer"},
        {"E:\\", " (E:)", 4, "::komputer"},          {"F:\\", "CD/DVD-Drive (F:)", 3, "::komputer"},
        {"Y:\\", "DISC (Y:)", 3, "::komputer"},
    };
    for (const Expected& e : nodes) {
        const NodeId id = Node(e.key);
        EXPECT_EQ(t.Text(id), e.text) << e.key;
        EXPECT_EQ(t.Image(id), e.image) << e.key;
        EXPECT_EQ(t.Key(t.Parent(id)), e.parent) << e.key;
    }
    // Walks the root level from node 0 to check that the three roots come in this order with
    // nothing beside them.
    std::vector<std::string> roots;
    for (NodeId r = t.FirstChild(0); r != 0; r = t.NextSibling(r)) roots.push_back(t.Key(r));
    EXPECT_EQ(roots, (std::vector<std::string>{"::komputer", "::sistem", "::plain"}));
    std::vector<std::string> drives;
    for (NodeId d = t.FirstChild(Node("::komputer")); d != 0; d = t.NextSibling(d)) drives.push_back(t.Key(d));
    EXPECT_EQ(drives, (std::vector<std::string>{"B:\\", "C:\\", "D:\\", "E:\\", "F:\\", "Y:\\"})) << "in letter order";
    // Only My Computer and System Areas start expanded; Special Paths stays closed.
    EXPECT_TRUE(t.Expanded(Node("::komputer")));
    EXPECT_TRUE(t.Expanded(Node("::sistem")));
    EXPECT_FALSE(t.Expanded(Node("::plain")));
    EXPECT_EQ(t.Images(), TreeImages());
    EXPECT_EQ(t.ItemHeight(), 19);
    EXPECT_EQ(t.Indent(), 22);
}

TEST_F(DirTreeTest, LoadsOneLevelAheadAndGhostsHiddenFolders) {
    LoadTreeDir(ctx, false, false);
    HeadlessTreeView& t = Tree();
    // The first load lists only the drive's own folders; hidden C:\H is listed too, but drawn
    // ghosted.
    EXPECT_EQ(Children(Node("C:\\")), (std::vector<std::string>{"C:\\A", "C:\\H", "C:\\Program"}));
    EXPECT_EQ(t.FirstChild(Node("C:\\A")), 0) << "the second level waits for the drive to be opened";
    EXPECT_TRUE(t.Ghosted(Node("C:\\H")));
    EXPECT_FALSE(t.Ghosted(Node("C:\\A")));
    EXPECT_EQ(t.Text(Node("C:\\A")), "A");
    EXPECT_EQ(t.Image(Node("C:\\A")), kTreeFolder);

    t.UserExpand(Node("C:\\"));
    EXPECT_EQ(Children(Node("C:\\A")), (std::vector<std::string>{"C:\\A\\B", "C:\\A\\X"}));
    EXPECT_EQ(Children(Node("C:\\H")), (std::vector<std::string>{"C:\\H\\inner"}));
    EXPECT_EQ(t.FirstChild(Node("C:\\A\\B")), 0);

    t.UserExpand(Node("C:\\A"));
    EXPECT_EQ(Children(Node("C:\\A\\B")), (std::vector<std::string>{"C:\\A\\B\\C2"}));
    const int nodes = t.NodeCount();
    t.UserExpand(Node("C:\\"));  // already one level ahead: nothing is listed again
    t.UserExpand(Node("::plain"));
    // Equal counts prove that the repeated expansion and opening Special Paths added no nodes.
    EXPECT_EQ(t.NodeCount(), nodes);
}

TEST_F(DirTreeTest, SpecialNodesSetTheTargetFlags) {
    LoadTreeDir(ctx, false, false);
    const SharedFlags& fl = ctx.flags;
    // Checking Special Paths sets all three path flags and no system-area flag; unchecking one
    // child then clears just that child's flag.
    Click("::plain");
    EXPECT_TRUE(fl.TargetWindows && fl.TargetDocuments && fl.TargetProgramFiles);
    EXPECT_FALSE(fl.TargetRegistry || fl.TargetProcesses || fl.TargetStartup);
    Click("::pwin");
    EXPECT_FALSE(fl.TargetWindows);
    EXPECT_TRUE(fl.TargetDocuments && fl.TargetProgramFiles);

    // Checking Registry alone sets only its own flag, and checks System Areas as its parent.
    Click("::sreg");
    EXPECT_TRUE(fl.TargetRegistry);
    EXPECT_FALSE(fl.TargetProcesses || fl.TargetStartup) << "a parent checked by propagation sets no flag";
    EXPECT_TRUE(Checked("::sistem"));
    Click("::sistem");  // now unchecked
    EXPECT_FALSE(fl.TargetRegistry || fl.TargetProcesses || fl.TargetStartup);
    // Checking System Areas itself sets the flags of all three of its children.
    Click("::sistem");
    EXPECT_TRUE(fl.TargetRegistry && fl.TargetProcesses && fl.TargetStartup);

    // Snapshot of the flags, to show that the drive and folder clicks and the rebuild below change
    // none of them.
    const SharedFlags before = fl;
    Click("::komputer");
    Click("C:\\");
    Click("C:\\A");
    // After this rebuild System Areas is unchecked while TargetRegistry is still set, so a flag
    // and its box can differ.
    LoadTreeDir(ctx, false, true);
    EXPECT_EQ(fl.TargetWindows, before.TargetWindows) << "drives, folders and rebuilds leave the flags alone";
    EXPECT_EQ(fl.TargetRegistry, before.TargetRegistry);
    EXPECT_FALSE(Checked("::sistem")) << "the rebuild's own checks are boxes only";
    EXPECT_TRUE(fl.TargetRegistry);
}

TEST_F(DirTreeTest, ChecksPropagateDownAndUp) {
    LoadTreeDir(ctx, false, false);
    // Both expansions are needed so that C2 and X exist as nodes before they are clicked.
    Tree().UserExpand(Node("C:\\"));
    Tree().UserExpand(Node("C:\\A"));

    // Checking B checks C2 below it and every ancestor up to My Computer, but no sibling.
    Click("C:\\A\\B");
    EXPECT_TRUE(Checked("C:\\A\\B\\C2")) << "down";
    EXPECT_TRUE(Checked("C:\\A") && Checked("C:\\") && Checked("::komputer")) << "up to My Computer";
    EXPECT_FALSE(Checked("C:\\A\\X") || Checked("C:\\Program"));

    Click("C:\\A\\X");
    Click("C:\\A\\B");  // unchecked, X stays checked
    EXPECT_TRUE(Checked("C:\\A") && Checked("C:\\") && Checked("::komputer"))
        << "a parent that keeps a checked child keeps its ancestors checked";
    // Unchecking the last checked child unchecks the whole chain up to the root.
    Click("C:\\A\\X");  // the last checked child
    EXPECT_FALSE(Checked("C:\\A") || Checked("C:\\") || Checked("::komputer"));

    Click("::komputer");
    EXPECT_TRUE(Checked("C:\\H\\inner"));
    Click("C:\\Program");  // unchecked while its siblings stay checked
    EXPECT_TRUE(Checked("C:\\") && Checked("::komputer"));
    EXPECT_FALSE(Checked("::sistem")) << "other roots are untouched";
}

TEST_F(DirTreeTest, OutPutPathTakesWholeNodesByTheirDirectChildren) {
    app.files.Drives().Set('D', {app.temp.NativePath("A/X"), DriveType::Fixed, ""});
    app.temp.MakeFolder("A/B/C3");
    struct Case {
        const char* what;
        std::vector<const char*> clicks;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing checked", {}, {}},
        {"one deep folder: exactly that path", {"C:\\A\\B\\C2"}, {"C:\\A\\B\\C2"}},
        {"a folder whose direct children are all checked is taken whole", {"C:\\A\\B\\C2", "C:\\A\\B\\C3"},
         {"C:\\A\\B"}},
        {"My Computer: every drive root", {"::komputer"}, {"C:\\", "D:\\"}},
        {"only direct children are examined", {"::komputer", "C:\\A\\B\\C2"}, {"C:\\", "D:\\"}},
        {"a partly checked folder gives its checked children, not its own files",
         {"::komputer", "C:\\Program", "C:\\A\\X"}, {"C:\\A\\B", "C:\\H", "D:\\"}},
    };
    for (const Case& c : cases) {
        // Each case rebuilds and re-expands the tree, which drops the previous case's checks.
        LoadTreeDir(ctx, false, false);
        Tree().UserExpand(Node("C:\\"));
        Tree().UserExpand(Node("C:\\A"));
        for (const char* key : c.clicks) Click(key);
        EXPECT_EQ(Output(), c.expected) << c.what;
    }
}

TEST_F(DirTreeTest, ARunWalksTheCheckedFoldersOnly) {
    LoadTreeDir(ctx, false, false);
    Tree().UserExpand(Node("C:\\"));
    Click("C:\\A\\X");
    app.Button(app.form->cmdStartScan).Click();
    // C:\A\X\x.txt and the root file; C:\A\a.txt lies in a partly checked folder.
    EXPECT_EQ(ctx.counters.FilesFound, 2);
    EXPECT_EQ(ctx.counters.PreCountFiles, 1);
}

TEST_F(DirTreeTest, StartUpTreeDependsOnTheScanSwitch) {
    struct Case {
        const char* commandLine;
        bool systemAreas;
    };
    // Only the upper-case -S switch leaves the system areas unchecked; no switch, -A and
    // lower-case -s all check them.
    for (const Case c : {Case{"", true}, Case{"-A", true}, Case{"-S C:\\x", false}, Case{"-s C:\\x", true}}) {
        TestApp started(c.commandLine);
        // Each case builds its own TestApp from the command line and runs FormLoad on it, apart
        // from the fixture's app.
        ASSERT_TRUE(FormLoad(*started.ctx));
        auto& t = headless::As<HeadlessTreeView>(*started.form->DirTree);
        for (const char* key : {"::sistem", "::spro", "::sreg", "::ssta"}) {
            EXPECT_EQ(t.Checked(t.FindKey(key)), c.systemAreas) << c.commandLine << " " << key;
        }
        EXPECT_FALSE(t.Checked(t.FindKey("::komputer")));
        EXPECT_FALSE(t.Checked(t.FindKey("::plain")));
        const SharedFlags& fl = started.ctx->flags;
        EXPECT_EQ(fl.TargetRegistry && fl.TargetProcesses && fl.TargetStartup, c.systemAreas) << c.commandLine;
        EXPECT_EQ(fl.TargetRegistry || fl.TargetProcesses || fl.TargetStartup, c.systemAreas) << c.commandLine;
        std::vector<std::string> list;
        OutPutPath(*started.ctx, list);
        // Whatever the switch, no folder is checked, so the path list stays empty.
        EXPECT_TRUE(list.empty());
    }
}

TEST_F(DirTreeTest, QuickButtonsRebuildTheTree) {
    // Scan Whole Computer rebuilds the tree with the drives and the system areas checked, then
    // runs a scan at once.
    app.Button(app.form->cmdscancomp).Click();
    EXPECT_TRUE(Checked("::komputer") && Checked("C:\\A") && Checked("::sistem"));
    EXPECT_FALSE(ctx.flags.TargetRegistry) << "Scan Whole Computer leaves the flags";
    EXPECT_EQ(ctx.counters.FilesFound, 5 + 1) << "every file of the drive, plus its root file again";

    // Scan System checks the system areas and sets the path flags, but leaves the drives out.
    app.Button(app.form->cmdscansys).Click();
    EXPECT_TRUE(Checked("::sistem") && Checked("::sreg"));
    EXPECT_FALSE(Checked("::komputer") || Checked("C:\\A"));
    EXPECT_TRUE(ctx.flags.TargetWindows && ctx.flags.TargetRegistry);
}

// "Scan System (Recommended)" ticks the special folders as well as it scans them, and every later
// rebuild shows them as their flags stand: a run walks what the tree shows, no more.
TEST_F(DirTreeTest, ScanSystemShowsTheSpecialFoldersItScansAndARunWalksOnlyWhatTheTreeShows) {
    app.temp.Write("Windows/w.exe", "MZ");
    app.temp.Write("Documents/d.doc", "x");
    app.temp.Write("Program Files/p.exe", "MZ");
    app.Button(app.form->cmdscansys).Click();
    for (const char* key : {"::plain", "::pwin", "::ppro", "::pdoc"}) EXPECT_TRUE(Checked(key)) << key;

    ResetScanTargets(ctx);  // as before a removable drive's own scan
    for (const char* key : {"::plain", "::pwin", "::ppro", "::pdoc"}) EXPECT_TRUE(Checked(key)) << key << ", rebuilt";

    // Unchecking Windows clears its flag, and the next rebuild follows the flag by leaving that
    // box unchecked.
    Click("::pwin");
    EXPECT_FALSE(ctx.flags.TargetWindows);
    LoadTreeDir(ctx, false, false);
    EXPECT_FALSE(Checked("::pwin"));
    EXPECT_TRUE(Checked("::plain") && Checked("::ppro") && Checked("::pdoc"));

    // Unchecking Special Paths leaves every path box empty, so the run scans no special folder.
    // C:\A adds its four files (deep.txt, c.txt, x.txt, a.txt), and the root file makes five.
    Click("::plain");
    Click("C:\\A");
    app.Button(app.form->cmdStartScan).Click();
    EXPECT_EQ(app.form->SpecialFolders, (std::array<std::string, 3>{}));
    EXPECT_EQ(ctx.counters.FilesFound, 4 + 1) << "the files of C:\\A and the root file";
}

TEST_F(DirTreeTest, ARebuildDuringAListingEndsTheListing) {
    // Twenty subfolders make the listing of "many" long enough to yield several times.
    for (int i = 0; i < 20; ++i) app.temp.MakeFolder("A/B/many/f" + std::to_string(i));
    LoadTreeDir(ctx, false, false);
    Tree().UserExpand(Node("C:\\"));
    Tree().UserExpand(Node("C:\\A"));
    // Expanding B lists "many" (20 entries); a quick rebuild happens in the middle of it.
    bool rebuilding = false, rebuilt = false;
    int yieldsAfter = 0;
    // The hook runs on every event-loop yield; once "many" has its first child, the listing is in
    // progress and the hook rebuilds the tree.
    app.loop.EveryYield([&] {
        if (rebuilt) ++yieldsAfter;
        const NodeId many = Tree().FindKey("C:\\A\\B\\many");
        if (!rebuilding && many != 0 && Tree().FirstChild(many) != 0) {
            // Set before the rebuild, so that a yield inside LoadTreeDir cannot start a second
            // rebuild.
            rebuilding = true;
            LoadTreeDir(ctx, false, false);
            rebuilt = true;
        }
    });
    Tree().UserExpand(Node("C:\\A\\B"));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(yieldsAfter, 0) << "the old listing stops at its first test after the rebuild";
    // Removes the hook so that the lookups below run without it.
    app.loop.EveryYield(nullptr);
    EXPECT_EQ(Tree().FindKey("C:\\A\\B"), 0) << "the new tree holds one level only";
    EXPECT_EQ(Children(Node("C:\\")), (std::vector<std::string>{"C:\\A", "C:\\H", "C:\\Program"}));
}

TEST_F(DirTreeTest, DestroyingTheWindowEndsAListing) {
    for (int i = 0; i < 10; ++i) app.temp.MakeFolder("A/B/many/f" + std::to_string(i));
    LoadTreeDir(ctx, false, false);
    Tree().UserExpand(Node("C:\\"));
    Tree().UserExpand(Node("C:\\A"));
    // The tree reference and node id are taken beforehand, because Tree() reads through app.form,
    // which the hook sets to null.
    auto& tree = Tree();
    const NodeId b = Node("C:\\A\\B");
    int yieldsAfter = 0;
    bool destroyed = false;
    // On the listing's first yield the hook tears down the form, app.rtp and the windows; any
    // later yield is counted.
    app.loop.EveryYield([&] {
        if (destroyed) {
            ++yieldsAfter;
            return;
        }
        destroyed = true;
        app.form = nullptr;
        app.rtp = nullptr;
        app.windows.reset();
    });
    tree.UserExpand(b);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(yieldsAfter, 0) << "the listing stops at its first test after the end of the window";
}

}  // namespace
}  // namespace velnor
