// The user's ways into the rows of the four result pages: header sorting, the icon preview, the
// context menu mnAct (its entries "Explore Object" and "Properties"; the fix entries and "Add to
// Exception" are remedy's), and the "Explore File" and "Info File" buttons of the "Suspicious
// File" page.
#pragma once

#include <string>
#include <string_view>

#include "platform/widgets.h"

namespace velnor {

struct Context;

// The shell's Properties dialog of a file; failures are the shell's to ignore.
void ShowPropertiesDialog(Context& ctx, std::string_view path, ui::Window* owner);

// The shell's icon of a file at the top-left of a picture box; sizes other than 16 and 32 draw
// nothing.
void DrawShellIcon(std::string_view path, ui::PictureBox& picture, int size);

// Explorer's arguments that open `folder` in the tree view: /e,"<folder>". The folder travels as
// one quoted argument so that commas in it cannot add switches. A text holding a double quote can
// be no folder and could close the quotes early: it gives the empty text, and callers then start
// nothing.
std::string ExplorerFolderArguments(std::string_view folder);

// The four result lists as item clicks tell them apart.
enum class ResultList { Malware, Registry, Hidden, Info };
void ResultItemClick(Context& ctx, ResultList which, int row, ui::MouseButton button);

// Handlers of mnAct's "Explore Object" and "Properties" and of the "Suspicious File" page's
// buttons.
void MenuExploreObject(Context& ctx);
void MenuProperties(Context& ctx);
void ExploreFileClick(Context& ctx);
void InfoFileClick(Context& ctx);

// Connects the handlers above to the main window's lists, menu and buttons, and header sorting
// to the four lists and to lvRTP when the alert window exists.
void WireResultPages(Context& ctx);

}  // namespace velnor
