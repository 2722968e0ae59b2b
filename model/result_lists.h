// The lists every finding lives in: their columns and images, the one way a detector adds a row,
// and the user's ways into the rows (header sorting, the icon preview, the context menu mnAct, the
// "Explore File" and "Info File" buttons).
#pragma once

#include <string>
#include <string_view>

#include "platform/widgets.h"

namespace velnor {

struct Context;
class frmMain;

// Past this many rows a new row scrolls its list, so the newest finding stays in view once the
// visible page is full (18 rows fit the main window's lists, 8 the alert window's).
inline constexpr int kMainScrollThreshold = 18;
inline constexpr int kAlertScrollThreshold = 8;
inline constexpr int kFindingScrollPixels = 25;

// ContextCategory values: the result list last right-clicked.
inline constexpr const char* kCategoryMalware = "MALWARE";
inline constexpr const char* kCategoryRegistry = "REGISTRY";
inline constexpr const char* kCategoryHidden = "HIDDEN";

// Start-up: columns, fonts, colours and styles of lvMalware, lvRegistry, lvHidden, lvInfo,
// lvProses, lvJail and (when the alert window exists) lvRTP; then their image lists.
void SetupResultColumns(Context& ctx);
void SetupResultIcons(Context& ctx);

// Adds one unchecked row at the end of the list and returns its 0-based index. The four texts
// are the first column and columns 2 to 4; column 2 is always the object's path.
int AddFinding(ui::ListView& list, std::string_view firstColumn, std::string_view objectPath,
               std::string_view sizeText, std::string_view information, int icon, int scrollThreshold);

// 1-based index of the first selected row; 0 when none is selected or the list is empty.
int FirstSelectedRow(const ui::ListView& list);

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

// Header sorting: ascending on a new column, reversed on each further click of the same column.
struct ListSortState {
    int column = -1;
    bool ascending = true;
};
void SortOnHeaderClick(ui::ListView& list, ListSortState& state, int column);

// The four result lists as item clicks tell them apart.
enum class ResultList { Malware, Registry, Hidden, Info };
void ResultItemClick(Context& ctx, ResultList which, int row, ui::MouseButton button);

// The list named by ContextCategory, or nullptr for any other value.
ui::ListView* ContextCategoryList(frmMain& form);

// Rows a fix acts on.
enum class FixScope { Checked, Selected, All };

// Handlers of mnAct and of the "Suspicious File" page's buttons.
void MenuFix(Context& ctx, FixScope scope);
void MenuAddToException(Context& ctx);
void MenuExploreObject(Context& ctx);
void MenuProperties(Context& ctx);
void ExploreFileClick(Context& ctx);
void InfoFileClick(Context& ctx);

// Connects the handlers above to the main window's lists, menu and buttons, and header sorting
// to lvRTP when the alert window exists.
void WireResultLists(Context& ctx);

}  // namespace velnor
