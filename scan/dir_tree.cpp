/*
 * Builds the folder tree used to pick scan targets and keeps it in step with the scan flags.
 * LoadTreeDir adds three roots: My Computer with its drives, System Areas and Special Paths. Drive
 * folders are listed a level ahead, so each node shows an expand button before it is opened. A
 * check is pushed down to loaded descendants and up to ancestors, and checks on "::" nodes are
 * mirrored into ctx.flags. Listings yield to the message loop, so each one holds a ListingGuard
 * and stops as soon as the tree is rebuilt or the window is destroyed.
 */
#include "scan/dir_tree.h"

#include <memory>

#include "model/command_line.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "text/text.h"

namespace velnor {

using platform::DriveType;
using ui::NodeId;

namespace {

// A folder listing yields between entries; in a yield the tree may be rebuilt (a quick button)
// or the window destroyed. Either makes the listing's node ids stale, so the listing ends at
// once without touching the tree again.
class ListingGuard {
public:
    // The generation is captured when the guard is made. LoadTreeDir bumps it before making its
    // own guard, so any listing started earlier sees a mismatch. Holding the shared_ptr keeps the
    // state readable even after the window is gone.
    explicit ListingGuard(const frmMain& f) : state_(f.DirTreeListing), generation_(state_->generation) {}
    bool Valid() const { return !state_->destroyed && state_->generation == generation_; }

private:
    std::shared_ptr<TreeListingState> state_;
    std::uint64_t generation_;
};

// Only descendants already loaded are touched, not the node itself. Folders listed later take the
// state from AddChild instead.
void SetSubtree(ui::TreeView& tree, NodeId node, bool checked) {
    for (NodeId child = tree.FirstChild(node); child != 0; child = tree.NextSibling(child)) {
        tree.SetChecked(child, checked);
        SetSubtree(tree, child, checked);
    }
}

// Parent(node) of a root is 0, and FirstChild(0) walks the roots, so roots are compared with the
// other roots.
bool AnySiblingChecked(const ui::TreeView& tree, NodeId node) {
    for (NodeId s = tree.FirstChild(tree.Parent(node)); s != 0; s = tree.NextSibling(s)) {
        if (s != node && tree.Checked(s)) return true;
    }
    return false;
}

// A node whose children are not loaded counts as having them all checked exactly when it is
// checked itself.
bool AllChildrenChecked(const ui::TreeView& tree, NodeId node) {
    NodeId child = tree.FirstChild(node);
    if (child == 0) return tree.Checked(node);
    for (; child != 0; child = tree.NextSibling(child)) {
        if (!tree.Checked(child)) return false;
    }
    return true;
}

// One key covers a subtree whose children are all checked. Otherwise the walk descends only
// through checked nodes. Example: a checked C: with a checked, unlisted Windows and an unchecked
// Users yields only "C:\Windows".
void CollectPaths(const ui::TreeView& tree, NodeId node, std::vector<std::string>& list) {
    if (AllChildrenChecked(tree, node)) {
        list.push_back(tree.Key(node));
    } else if (tree.Checked(node)) {
        for (NodeId child = tree.FirstChild(node); child != 0; child = tree.NextSibling(child)) {
            CollectPaths(tree, child, list);
        }
    }
}

// The special folders' target flags outlive a rebuild, so their boxes show them: a run walks
// the Windows, Documents and Program Files folders only when the tree shows them ticked.
void ShowSpecialFolderTargets(ui::TreeView& tree, NodeId special, const SharedFlags& flags) {
    bool any = false;
    for (NodeId node = tree.FirstChild(special); node != 0; node = tree.NextSibling(node)) {
        const std::string key = tree.Key(node);
        const bool on = (key == "::pwin" && flags.TargetWindows) || (key == "::ppro" && flags.TargetProgramFiles) ||
                        (key == "::pdoc" && flags.TargetDocuments);
        tree.SetChecked(node, on);
        any = any || on;
    }
    tree.SetChecked(special, any);
}

// A child takes its parent's check state.
NodeId AddChild(ui::TreeView& tree, NodeId parent, std::string_view key, std::string_view text, int image,
                int selectedImage) {
    // Roots have parent 0 and keep the tree's default state.
    const NodeId node = tree.AddNode(parent, key, text, image, selectedImage);
    if (parent != 0) tree.SetChecked(node, tree.Checked(parent));
    return node;
}

}  // namespace

void LoadTreeDir(Context& ctx, bool checkSystemAreas, bool checkComputer) {
    frmMain& f = *ctx.main;
    ui::TreeView& tree = *f.DirTree;
    tree.Clear();
    // Bumping the generation before the guard is built ends any listing still running from a
    // previous build, while this build's own guard stays valid.
    ++f.DirTreeListing->generation;
    const ListingGuard guard(f);

    const NodeId computer = AddChild(tree, 0, "::komputer", "My Computer", kTreeComputer, kTreeComputer);
    const NodeId system = AddChild(tree, 0, "::sistem", "System Areas", kTreeSystemAreas, kTreeSystemAreas);
    AddChild(tree, system, "::spro", "Process + Service", kTreeProcesses, kTreeProcesses);
    AddChild(tree, system, "::sreg", "Registry", kTreeRegistry, kTreeRegistry);
    AddChild(tree, system, "::ssta", "Startup", kTreeStartup, kTreeStartup);
    const NodeId special = AddChild(tree, 0, "::plain", "[Special Paths]", kTreeFolder, kTreeFolder);
    AddChild(tree, special, "::pwin", "Windows", kTreeFolder, kTreeFolder);
    AddChild(tree, special, "::ppro", "Program Files", kTreeFolder, kTreeFolder);
    AddChild(tree, special, "::pdoc", "My Documents", kTreeDocuments, kTreeDocuments);
    ShowSpecialFolderTargets(tree, special, ctx.flags);

    // A: is never offered. Drive types other than the three handled are skipped, and a removable
    // drive has no fallback label, so an unlabelled one shows as " (E:)".
    for (char letter = 'B'; letter <= 'Z'; ++letter) {
        const std::string root{letter, ':', '\\'};
        int image = 0;
        std::string fallback;
        switch (ctx.platform.files.GetDriveType(root)) {
            case DriveType::Fixed: image = kTreeFixedDisk, fallback = "Local Disk"; break;
            case DriveType::Removable: image = kTreeRemovable; break;
            case DriveType::CdRom: image = kTreeCdDrive, fallback = "CD/DVD-Drive"; break;
            default: continue;
        }
        std::string label = ctx.platform.files.VolumeLabel(root);
        if (label.empty()) label = fallback;
        const NodeId drive = AddChild(tree, computer, root, label + " (" + letter + ":)", image, image);
        // A rebuild during this drive's listing leaves computer and drive as stale ids, so the
        // build stops here.
        LoadSubfolders(ctx, drive);
        if (!guard.Valid()) return;
    }

    tree.Expand(computer);
    tree.Expand(system);
    // The check is applied after listing so that the folders already loaded are covered too.
    if (checkSystemAreas) {
        tree.SetChecked(system, true);
        SetSubtree(tree, system, true);
    }
    if (checkComputer) {
        tree.SetChecked(computer, true);
        SetSubtree(tree, computer, true);
    }
}

void LoadSubfolders(Context& ctx, NodeId node) {
    frmMain& f = *ctx.main;
    ui::TreeView& tree = *f.DirTree;
    // A node with children counts as listed, so each folder is searched at most once.
    if (tree.FirstChild(node) != 0) return;
    const ListingGuard guard(f);
    const std::string path = AddBackslash(tree.Key(node));
    const auto search = ctx.platform.files.Search(path);
    if (search) {
        platform::DirEntry entry;
        while (search->Next(entry)) {
            const std::string name = TrimAtNul(entry.name);
            if (entry.IsFolder() && name != "." && name != "..") {
                const NodeId child = AddChild(tree, node, path + name, name, kTreeFolder, kTreeFolderOpen);
                if (entry.attributes & platform::attr::kHidden) tree.SetGhosted(child, true);
            }
            // The loop yields after every entry, so the guard must be checked before the tree is
            // touched again.
            ctx.platform.loop.Yield();
            if (!guard.Valid()) return;
        }
    }
    // Redraw is restored only when the listing runs to the end.
    tree.SetRedraw(true);
}

void OutPutPath(Context& ctx, std::vector<std::string>& list) {
    const ui::TreeView& tree = *ctx.main->DirTree;
    // The first root is My Computer, because LoadTreeDir adds it first. An unchecked computer
    // contributes no paths at all.
    const NodeId computer = tree.FirstChild(0);
    if (computer == 0 || !tree.Checked(computer)) return;
    for (NodeId drive = tree.FirstChild(computer); drive != 0; drive = tree.NextSibling(drive)) {
        CollectPaths(tree, drive, list);
    }
}

void ResetScanTargets(Context& ctx) {
    // System Areas and its three flags start on unless CommandLineIsScan reports true, and the
    // three flags are set to match the tree.
    const bool systemAreas = !CommandLineIsScan(ctx.commandLine);
    LoadTreeDir(ctx, systemAreas, false);
    ctx.flags.TargetRegistry = ctx.flags.TargetProcesses = ctx.flags.TargetStartup = systemAreas;
}

void DirTreeNodeCheck(Context& ctx, NodeId node) {
    ui::TreeView& tree = *ctx.main->DirTree;
    SharedFlags& flags = ctx.flags;
    const bool state = tree.Checked(node);
    const std::string key = tree.Key(node);
    // The parent keys "::sistem" and "::plain" set all three of their group's flags at once.
    if (key == "::sreg" || key == "::sistem") flags.TargetRegistry = state;
    if (key == "::spro" || key == "::sistem") flags.TargetProcesses = state;
    if (key == "::ssta" || key == "::sistem") flags.TargetStartup = state;
    if (key == "::pwin" || key == "::plain") flags.TargetWindows = state;
    if (key == "::pdoc" || key == "::plain") flags.TargetDocuments = state;
    if (key == "::ppro" || key == "::plain") flags.TargetProgramFiles = state;

    tree.SetChecked(node, state);
    SetSubtree(tree, node, state);
    // Up the tree: checking checks every ancestor; unchecking unchecks a parent only when no
    // other child of it stays checked, and a parent that stays checked keeps its own
    // ancestors checked.
    for (NodeId child = node, parent = tree.Parent(node); parent != 0; child = parent, parent = tree.Parent(parent)) {
        if (!state && AnySiblingChecked(tree, child)) break;
        tree.SetChecked(parent, state);
    }
}

void DirTreeExpand(Context& ctx, NodeId node) {
    frmMain& f = *ctx.main;
    ui::TreeView& tree = *f.DirTree;
    // Special nodes map to flags rather than folders. Expanding a folder lists its children's
    // subfolders so they show expand buttons. The loop stops at the first child that already has
    // children.
    if (tree.Key(node).starts_with("::")) return;
    const ListingGuard guard(f);
    for (NodeId child = tree.FirstChild(node); child != 0; child = tree.NextSibling(child)) {
        if (tree.FirstChild(child) != 0) return;
        LoadSubfolders(ctx, child);
        if (!guard.Valid()) return;
    }
}

void WireDirTree(Context& ctx) {
    ui::TreeView& tree = *ctx.main->DirTree;
    // Both handlers capture ctx by reference, so ctx must outlive the tree.
    tree.onNodeCheck = [&ctx](NodeId node) { DirTreeNodeCheck(ctx, node); };
    tree.onExpand = [&ctx](NodeId node) { DirTreeExpand(ctx, node); };
}

}  // namespace velnor
