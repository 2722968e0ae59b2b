/*
 * Two defences against removable-drive malware. tmFlash's tick polls letters C to U:
 * FindNewRemovableDrive moves RemovableDriveLetter and reports a higher removable letter, and
 * PollRemovableDrives then asks whether to scan that drive alone. Guardian folders come from
 * CreateGuardFolder, called for one chosen drive root or for the four names in the Windows folder.
 * Drive1 is rebuilt by FillDriveList each time the Guardian tab is chosen. WireRemovableDrives
 * attaches all handlers, which capture ctx by reference, so ctx must outlive the form.
 */
#include "guard/removable_drives.h"

#include <array>
#include <cstdint>

#include "model/command_line.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "scan/dir_tree.h"
#include "scan/scan_run.h"
#include "text/text.h"

namespace velnor {

namespace {

using platform::DriveType;
namespace mb = platform::mb;

constexpr const char* kGuardianCreated = "Guardian has been Created";
constexpr const char* kGuardianTitle = "Create Guardian";
constexpr std::array<const char*, 4> kSystemGuardianNames = {"runonce.exe", "Explorermgr.exe", "WaterMark.exe",
                                                             "scvh0st.exe"};

std::string RootOf(char letter) { return std::string{letter, ':', '\\'}; }

bool IsRemovable(Context& ctx, char letter) {
    return ctx.platform.files.GetDriveType(RootOf(letter)) == DriveType::Removable;
}

void AnnounceGuardian(Context& ctx) {
    OwnerMessageBox(ctx, kGuardianCreated, kGuardianTitle, mb::kOk | mb::kIconInformation);
}

}  // namespace

void RememberRemovableDrive(Context& ctx) {
    // Ascending order makes the highest removable letter the last one written; with none, the
    // letter is kept.
    for (char letter = kFirstPolledLetter; letter <= kLastPolledLetter; ++letter) {
        if (IsRemovable(ctx, letter)) ctx.main->RemovableDriveLetter = letter;
    }
}

bool FindNewRemovableDrive(Context& ctx) {
    char& known = ctx.main->RemovableDriveLetter;
    char below = 0;
    // Example: known 'F' with E and F present leaves 'F' (false); pulling F leaves below 'E', so
    // known becomes 'E'; plugging F back finds F > E and answers true.
    for (char letter = kFirstPolledLetter; letter <= kLastPolledLetter; ++letter) {
        if (!IsRemovable(ctx, letter)) continue;
        if (letter > known) {
            known = letter;
            return true;
        }
        below = letter;
    }
    known = below;
    return false;
}

// Label "USB" and letter 'E' give " [ USB (E) ]".
std::string DriveMention(std::string_view label, char letter) {
    return " [ " + std::string(label) + " (" + std::string(1, letter) + ") ]";
}

void PollRemovableDrives(Context& ctx) {
    frmMain& f = *ctx.main;
    // ScanStopped false means a scan run is active; the poll then stops its own timer rather than
    // offer a second scan.
    if (!ctx.flags.ScanStopped || CommandLineIsScanNoCase(ctx.commandLine)) {
        f.tmFlash->SetEnabled(false);
        return;
    }
    if (!FindNewRemovableDrive(ctx)) return;
    const char letter = f.RemovableDriveLetter;
    const std::string label = TrimAtNul(ctx.platform.files.VolumeLabel(RootOf(letter)));
    const std::string drive = DriveMention(label, letter);

    // Scan targets are reset before the question, so they are reset even when the user answers No.
    ResetScanTargets(ctx);
    ShowBalloon(ctx, "Removable drive detected" + drive + " !", "Information", 1);
    const int answer = OwnerMessageBox(ctx,
                                       std::string(kAppTitle) + "detect new removable drive inserted, would you like to scan with" +
                                           " Velnor DireDuvuz" + drive + " ?",
                                       kAppTitle, mb::kYesNo | mb::kIconWarning);
    if (answer != mb::kIdYes) return;
    f.SingleRootTarget = RootOf(letter);
    ShowBalloon(ctx, "Scanning removable drive inserted" + drive + " !", "Information", 1);
    RunScan(ctx);
}

bool CreateGuardFolder(Context& ctx, std::string_view folder, std::string_view name) {
    const std::string guardian = std::string(folder) + "\\" + std::string(name);
    // The order matters: CON must exist before NUL can be created inside it, and a failure stops
    // before the next level is tried.
    for (const std::string& path : {guardian, guardian + "\\CON\\", guardian + "\\CON\\NUL\\"}) {
        if (!ctx.platform.files.CreateFolder(path)) return false;
        if (!ctx.platform.files.SetAttributes(path, kGuardianAttributes)) return false;
    }
    return true;
}

void CreateDriveGuardian(Context& ctx) {
    const ui::ListBox& drives = *ctx.main->Drive1;
    const int chosen = drives.SelectedIndex();
    if (chosen < 0 || chosen >= drives.Count()) return;
    // Entries read "x: [label]", so the first two characters give a root such as "e:", and the
    // Guardian lands at "e:\autorun.inf".
    const std::string root = FirstChars(drives.Item(chosen), 2);
    if (!CreateGuardFolder(ctx, root, "autorun.inf")) return;
    AnnounceGuardian(ctx);
}

void CreateSystemGuardians(Context& ctx) {
    const std::string windows = ctx.files.SpecialFolderPath(platform::csidl::kWindows);
    if (windows.empty()) return;
    for (const char* name : kSystemGuardianNames) {
        // The first failure ends the loop without the notice; Guardians already made stay.
        if (!CreateGuardFolder(ctx, windows, name)) return;
    }
    AnnounceGuardian(ctx);
}

void FillDriveList(Context& ctx) {
    ui::ListBox& drives = *ctx.main->Drive1;
    // The chosen entry's text is kept so that the same drive can be chosen again after the
    // rebuild.
    const std::string chosen = drives.SelectedIndex() >= 0 ? drives.Item(drives.SelectedIndex()) : std::string();
    drives.Clear();
    int select = -1;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const DriveType type = ctx.platform.files.GetDriveType(RootOf(letter));
        if (type == DriveType::NoRootDir || type == DriveType::Unknown) continue;
        const char lower = static_cast<char>(letter - 'A' + 'a');
        // A floppy is not asked for its label: that would wait for the disk.
        const bool floppy = type == DriveType::Removable && letter <= 'B';
        const std::string label = floppy ? std::string() : TrimAtNul(ctx.platform.files.VolumeLabel(RootOf(letter)));
        const std::string entry = std::string{lower, ':'} + " [" + label + "]";
        // A matching entry wins wherever it appears; C is only the fallback. If a drive's label
        // changed, its text no longer matches and C, or else the first entry, is chosen; with no
        // entries the index set is -1.
        if (entry == chosen || (select < 0 && letter == 'C')) select = drives.Count();
        drives.AddItem(entry);
    }
    if (select < 0 && drives.Count() > 0) select = 0;
    drives.SetSelectedIndex(select);
}

void WireRemovableDrives(Context& ctx) {
    frmMain& f = *ctx.main;
    f.tmFlash->onTick = [&ctx] { PollRemovableDrives(ctx); };
    f.cmdCG->onClick = [&ctx] { CreateDriveGuardian(ctx); };
    f.mnucreateguradian->onClick = [&ctx] { CreateSystemGuardians(ctx); };
    // The list is filled when its tab is chosen: asking every drive for its label at start-up
    // would wait on slow drives for a tab the user may never open.
    f.TabTool->onTabChange = [&ctx, previous = std::move(f.TabTool->onTabChange)](int tab) {
        // The earlier tab handler runs first, so wiring here does not replace another module's
        // handler.
        if (previous) previous(tab);
        if (tab == kTabGuardian) FillDriveList(ctx);
    };
}

}  // namespace velnor
