// The options are the check boxes of the "General" page: code reads a box at the moment it
// needs the option, so a change on the page takes effect at once.
#pragma once

#include "model/frmMain.h"

namespace velnor {

class Settings {
public:
    explicit Settings(const frmMain& form) : f_(form) {}
    bool QuickScan() const { return On(*f_.ck1); }
    bool UseHeuristic() const { return On(*f_.ck2); }
    bool CleanRegistryBeforeScan() const { return On(*f_.ck3); }
    bool ScanHidden() const { return On(*f_.ck4); }
    bool ShowScanInfo() const { return On(*f_.ck5); }
    bool LaunchAtStartup() const { return On(*f_.ck7); }
    bool EnableProtection() const { return On(*f_.ck8); }
    bool AutoCheckUpdate() const { return On(*f_.ck9); }
    bool AutoScanRemovable() const { return On(*f_.ck10); }
    bool AlwaysOnTop() const { return On(*f_.ck11); }
    bool ContextMenu() const { return On(*f_.ck12); }

private:
    // Only "checked" (1) switches an option on; "grayed" (2) does not.
    static bool On(const ui::CheckBox& box) { return box.Value() == 1; }
    const frmMain& f_;
};

}  // namespace velnor
