// The desktop program's scan with "System Areas" checked, on real controls and the prefix's own
// registry: the rows of planted startup entries and registry values in the result lists, as the
// list views show them, and the Registry tab on the screen.
#include "tests/win32/real_app.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "tests/win32/planted_values.h"

namespace velnor {
namespace {

using test_support::ListItemImage;
using test_support::ListItemText;
using test_support::RealApp;
using test_support::Row;

// The rows as the list view control shows them.
std::vector<Row> ShownRows(HWND list) {
    std::vector<Row> rows;
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        rows.push_back({ListItemText(list, i, kColumnName), ListItemText(list, i, kColumnPath),
                        ListItemText(list, i, kColumnSize), ListItemText(list, i, kColumnInfo), ListItemImage(list, i)});
    }
    return rows;
}

// A press on "Start Scan", as a user's click delivers it; the run ends inside the press.
void PressStartScan(RealApp& app) {
    ::SendMessageW(app.Handle(*app.form->cmdStartScan), BM_CLICK, 0, 0);
    ASSERT_TRUE(app.ctx->flags.ScanStopped) << "the run has ended";
}

TEST(SystemAreasScan, ShowsThePlantedStartupEntriesAndRegistryValues) {
    RealApp app;
    ASSERT_TRUE(app.turn.Held());
    ASSERT_TRUE(FormLoad(*app.ctx));
    app.form->window->Show();
    frmMain& f = *app.form;
    ASSERT_TRUE(app.ctx->flags.TargetRegistry && app.ctx->flags.TargetStartup) << "System Areas is checked at start-up";
    // "Clean Registry Before Scan" ticked, as velnor.exe's default: the policy clean-up runs too.
    f.ck3->SetValue(1);

    PressStartScan(app);
    const HWND registry = app.Handle(*f.lvRegistry);
    const HWND malware = app.Handle(*f.lvMalware);
    const std::vector<Row> before = ShownRows(registry);
    EXPECT_EQ(ShownRows(malware), std::vector<Row>{});
    for (const Row& row : before) EXPECT_TRUE(test_support::IsDatabaseRow(row)) << row;

    const test_support::PlantedSystemValues planted;
    ASSERT_TRUE(planted.Planted());
    PressStartScan(app);
    EXPECT_EQ(ShownRows(malware), planted.MalwareRows());
    const std::vector<Row> after = ShownRows(registry);
    EXPECT_EQ(test_support::RowsAdded(before, after), planted.RegistryRows());
    EXPECT_EQ(after.size(), before.size() + planted.RegistryRows().size());
    EXPECT_EQ(app.ctx->counters.BadValues, static_cast<std::int32_t>(after.size()));
    EXPECT_EQ(app.ctx->counters.ValuesScanned, 106);
    EXPECT_EQ(f.lbReg->Caption(), ": " + std::to_string(after.size()) + " File(s)");

    ShowPanel(f, kPanelScan);
    f.TabMain->AktifTab(kTabRegistry);
    app.Screenshot("system-areas-registry");
    f.TabMain->AktifTab(kTabMalware);
    app.Screenshot("system-areas-malware");
}

}  // namespace
}  // namespace velnor
