// The scan-target tree on the "Path Scan" tab: the system areas, three special folders and the
// drives and folders of the computer, each with a check box. Check clicks on the special nodes
// set the six target flags; OutPutPath hands the scan run the checked folders. Folders are
// loaded lazily, always one level beyond what the user has opened, so that nodes show their
// expand buttons.
#pragma once

#include <string>
#include <vector>

#include "platform/widgets.h"

namespace velnor {

struct Context;

// Rebuilds the whole tree. Checking here sets check boxes only, never the target flags; the
// special folders' nodes show their flags as they stand.
void LoadTreeDir(Context& ctx, bool checkSystemAreas, bool checkComputer);
// Adds the folders of a drive or folder node as its children, unless it has children already.
void LoadSubfolders(Context& ctx, ui::NodeId node);
// Appends the keys of the folders and drives to walk.
void OutPutPath(Context& ctx, std::vector<std::string>& list);
// The start-up tree: system areas checked (and their three flags set) unless started with "-S".
void ResetScanTargets(Context& ctx);

// The user clicked a node's check box (the node already shows its new state).
void DirTreeNodeCheck(Context& ctx, ui::NodeId node);
// The user expanded a node.
void DirTreeExpand(Context& ctx, ui::NodeId node);

void WireDirTree(Context& ctx);

}  // namespace velnor
