// The lists every finding lives in: their columns and images, the one way a detector adds a row,
// the marks of handled rows, and header sorting. The pages' handlers (icon preview, the context
// menu mnAct, "Explore File", "Info File") are scan/result_pages; the fix and exception entries of
// the menu are remedy's.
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

// The columns of the lists that hold objects (0-based): the result lists, the alert list and the
// quarantine list. The fourth column is the information text (lvJail: the record name).
enum ResultColumn : int { kColumnName = 0, kColumnPath = 1, kColumnSize = 2, kColumnInfo = 3 };

// ContextCategory values: the result list last right-clicked.
inline constexpr const char* kCategoryMalware = "MALWARE";
inline constexpr const char* kCategoryRegistry = "REGISTRY";
inline constexpr const char* kCategoryHidden = "HIDDEN";

// A handled row's name begins with one of these marks: done, failed.
inline constexpr std::string_view kRowDoneMark = "\u221A";
inline constexpr std::string_view kRowFailedMark = "!";
bool RowIsHandled(std::string_view name);
// Whether some row of the list is not handled yet.
bool HasUnfixedRows(const ui::ListView& list);

// Start-up: columns, fonts, colours and styles of lvMalware, lvRegistry, lvHidden, lvInfo,
// lvProses, lvJail and (when the alert window exists) lvRTP; then their image lists.
void SetupResultColumns(Context& ctx);
void SetupResultIcons(Context& ctx);

// Adds one unchecked row at the end of the list and returns its 0-based index. The four texts
// are the columns in order; the path column always holds the object's path.
int AddFinding(ui::ListView& list, std::string_view firstColumn, std::string_view objectPath,
               std::string_view sizeText, std::string_view information, int icon, int scrollThreshold);

// The object's path of a row (the key path text in the registry list).
std::string ObjectPath(const ui::ListView& list, int row);

// 1-based index of the first selected row; 0 when none is selected or the list is empty.
int FirstSelectedRow(const ui::ListView& list);

// The list named by ContextCategory, or nullptr for any other value.
ui::ListView* ContextCategoryList(frmMain& form);

// Header sorting: ascending on a column the header's arrow does not stand on, reversed on a
// click of the column it stands on. The arrow is the whole state, so the order a click gives is
// always the one the header showed reversed, also after the list was emptied and filled again.
void SortOnHeaderClick(ui::ListView& list, int column);
// Sorts the list on its header clicks.
void EnableHeaderSort(ui::ListView& list);

}  // namespace velnor
