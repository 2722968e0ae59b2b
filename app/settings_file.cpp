#include "app/settings_file.h"

#include <array>
#include <vector>

#include "app/main_window.h"
#include "app/shell_integration.h"
#include "guard/removable_drives.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "model/settings.h"

namespace velnor {

namespace {

constexpr std::size_t kLineCount = 13;

// A plain integer (blanks around it allowed, an optional sign); 0 when the text is none. Values
// far outside what a box accepts are kept out of range rather than wrapped into it.
int IntegerValue(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        if (value < 1'000'000) value = value * 10 + (c - '0');
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::string SettingsFilePath(Context& ctx) { return ctx.files.ProgramFolder() + "\\main.ini"; }

void SaveSettings(Context& ctx, std::string_view path) {
    // The new file replaces the old one only once it is whole: a write that fails keeps every
    // option the old file held.
    const frmMain& f = *ctx.main;
    const auto v = [](const Owned<ui::CheckBox>& box) { return std::to_string(box->Value()); };
    std::string text;
    for (const std::string& line :
         {std::string("[SCAN]"), "001-" + v(f.ck1), "002-" + v(f.ck2), "003-" + v(f.ck3), "004-" + v(f.ck4),
          "005-" + v(f.ck5), std::string("[APP]"), "001-" + v(f.ck7), "002-" + v(f.ck8), "003-" + v(f.ck9),
          "004-" + v(f.ck10), "005-" + v(f.ck11), "006-" + v(f.ck12)}) {
        text += line;
        text += '\r';
    }
    ctx.files.WriteFileText(path, text);
}

void LoadSettings(Context& ctx, std::string_view path) {
    frmMain& f = *ctx.main;
    const std::string text = ctx.files.ReadFileText(path);
    const std::vector<std::string_view> lines = SplitPieces(text, '\r');

    // A missing line reuses the pieces of the last line that was split: a file cut short after
    // a line repeats that line's value.
    std::array<int, kLineCount> value{};
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i < kLineCount; ++i) {
        if (i < lines.size()) pieces = SplitPieces(lines[i], '-');
        value[i] = pieces.size() >= 2 ? IntegerValue(pieces[1]) : 0;
    }

    f.ck1->SetValue(value[1]);
    f.ck2->SetValue(value[2]);
    f.ck3->SetValue(value[3]);
    f.ck4->SetValue(value[4]);
    f.ck5->SetValue(value[5]);

    f.ck7->SetValue(value[7]);
    if (Settings(f).LaunchAtStartup()) {
        InstallRunEntry(ctx, ctx.files.OwnExecutablePath(), kLogonSwitch);
    } else {
        RemoveRunEntry(ctx, kRunValueName);
    }
    f.mnRun->SetChecked(Settings(f).LaunchAtStartup());

    f.ck8->SetValue(value[8]);
    ctx.flags.ProtectionEnabled = Settings(f).EnableProtection();
    f.mnEPro->SetChecked(ctx.flags.ProtectionEnabled);

    f.ck9->SetValue(value[9]);

    f.ck10->SetValue(value[10]);
    if (Settings(f).AutoScanRemovable()) RememberRemovableDrive(ctx);
    f.tmFlash->SetEnabled(Settings(f).AutoScanRemovable());

    f.ck11->SetValue(value[11]);
    SetTopmost(*f.window, Settings(f).AlwaysOnTop());

    // A changed value runs the box's own click action first, as a user's click would.
    f.ck12->SetValue(value[12]);
    if (Settings(f).ContextMenu()) {
        InstallScanWithMenu(ctx, kSettingsVerb);
    } else {
        RemoveScanWithMenu(ctx, kSettingsVerb);
    }
}

void SaveConfiguration(Context& ctx) {
    const std::string path = SettingsFilePath(ctx);
    SaveSettings(ctx, path);
    LoadSettings(ctx, path);
    OwnerMessageBox(ctx, "Restart Application for apply all change", kAppTitle,
                    platform::mb::kOk | platform::mb::kIconInformation);
}

void WireSettingsFile(Context& ctx) {
    ctx.main->cmdSave->onClick = [&ctx] { SaveConfiguration(ctx); };
}

}  // namespace velnor
