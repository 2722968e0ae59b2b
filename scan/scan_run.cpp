#include "scan/scan_run.h"

#include "app/context.h"
#include "app/frmMain.h"

namespace velnor {

void RunScan(Context&) {}

void ResetScanState(Context&) {}

void EnableResultPages(Context& ctx) {
    frmMain& f = *ctx.main;
    ui::ListView* lists[] = {f.lvMalware.get(), f.lvRegistry.get(), f.lvHidden.get(), f.lvInfo.get()};
    ui::Button* buttons[][2] = {{f.cmdFixMalware.get(), f.cmdFixMalwareAll.get()},
                                {f.cmdFixReg.get(), f.cmdFixRegAll.get()},
                                {f.cmdFixHidden.get(), f.cmdFixHiddenAll.get()},
                                {f.cmdExplore.get(), f.cmdProperties.get()}};
    for (int i = 0; i < 4; ++i) {
        f.TabMain->Page(kTabMalware + i).SetEnabled(true);
        if (lists[i]->RowCount() > 0) {
            buttons[i][0]->SetEnabled(true);
            buttons[i][1]->SetEnabled(true);
        }
    }
}

}  // namespace velnor
