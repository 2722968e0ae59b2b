// The main window: its controls under their own names, built from a portable layout by the
// platform's widget factory, and the window's own fields. Behaviour lives in the subsystems, which
// reach the controls through Context::main; each subsystem wires its own handlers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/widgets.h"

namespace velnor {

struct Context;
class Downloader;
class rtp_mode;

template <class T>
using Owned = std::unique_ptr<T>;

// Indices of the navigation buttons and panels.
enum PanelIndex : int { kPanelScan = 0, kPanelSettings = 1, kPanelTools = 2, kPanelUpdate = 3, kPanelDatabase = 4, kPanelHome = 5 };

// Tabs of TabMain (1-based, as AktifTab counts them).
enum MainTab : int { kTabPathScan = 1, kTabScanning = 2, kTabMalware = 3, kTabRegistry = 4, kTabHidden = 5, kTabSuspicious = 6 };

// Tabs of TabTool.
enum ToolTab : int { kTabProcesses = 1, kTabAddSuspected = 2, kTabQuarantine = 3, kTabGuardian = 4 };

// Image indices of the scan-target tree's image list (DirTree).
enum TreeImage : int {
    kTreeFolder = 0,
    kTreeFolderOpen = 1,
    kTreeFixedDisk = 2,
    kTreeCdDrive = 3,
    kTreeRemovable = 4,
    kTreeComputer = 5,
    kTreeSystemAreas = 6,
    kTreeProcesses = 7,
    kTreeRegistry = 8,
    kTreeStartup = 9,
    kTreeDocuments = 10,
};

// DirTree's image list in index order.
std::vector<ui::Picture> TreeImages();

// Lets a folder listing of the scan-target tree, which yields between entries, see whether the
// tree it fills is still the same: a rebuild or the window's end makes its node ids stale.
struct TreeListingState {
    std::uint64_t generation = 0;
    bool destroyed = false;
};

struct ElapsedClock {
    // Hours keep counting past 255; minutes and seconds wrap at 60.
    std::uint32_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
};

class frmMain {
public:
    // The caption: 35 spaces, two backquotes, the title, two backquotes.
    static const std::string& MainCaption();

    explicit frmMain(Context& ctx);
    ~frmMain();
    frmMain(const frmMain&) = delete;
    frmMain& operator=(const frmMain&) = delete;

    Context& ctx;

    // ------------------------------------------------------------------ window and navigation
    Owned<ui::Window> window;
    std::array<Owned<ui::Button>, 6> cmdaksi;
    std::array<Owned<ui::Panel>, 6> picMenu;

    // ------------------------------------------------------------------ Home panel
    Owned<ui::Label> lblTitle, lblEdition, lblVersion, lblLink;
    Owned<ui::Panel> frSystemInfo;
    Owned<ui::Label> lblPlatform, lblCompName, lblUser;

    // ------------------------------------------------------------------ Scan panel
    Owned<ui::TabStrip> TabMain;
    // "Path Scan"
    Owned<ui::TreeView> DirTree;
    std::shared_ptr<TreeListingState> DirTreeListing = std::make_shared<TreeListingState>();
    Owned<ui::Button> cmdStartScan, cmdscancomp, cmdscansys;
    // "Scanning"
    Owned<ui::Label> lblPleaseWait;
    Owned<ui::Button> cmdakhiriScan;
    Owned<ui::Label> lblTimeCaption, lblFoundCaption, lblCheckCaption, lblBypassCaption;
    Owned<ui::Label> lbTime, lbFileFound, lbFileCheck, lbBypass;
    Owned<ui::Label> lblMalwareCaption, lblRegCaption, lblHiddenCaption, lblInfoCaption;
    Owned<ui::Label> lbMalware, lbReg, lbHidden, lbInfo;
    Owned<ui::Label> lblStatusCaption, lbStatus, lblObjectCaption, lbObject;
    Owned<ui::ProgressBar> PB1;
    // "Malware", "Registry", "Hidden", "Suspicious File"
    Owned<ui::ListView> lvMalware, lvRegistry, lvHidden, lvInfo;
    Owned<ui::PictureBox> picInfoMalware, picInfoHidden, picIconInfo;
    Owned<ui::Button> cmdFixMalware, cmdFixMalwareAll, cmdFixReg, cmdFixRegAll, cmdFixHidden, cmdFixHiddenAll;
    Owned<ui::Button> cmdExplore, cmdProperties;

    // ------------------------------------------------------------------ Settings panel
    Owned<ui::TabStrip> TabConfig;
    // "General"
    Owned<ui::Panel> frScanOptions, frAppOptions;
    Owned<ui::CheckBox> ck1, ck2, ck3, ck4, ck5, ck7, ck8, ck9, ck10, ck11, ck12;
    Owned<ui::CheckBox> ckSelfCheck, ckHeal;
    Owned<ui::Button> cmdSave;
    // "White List"
    Owned<ui::Label> lblExceptFile, lblExceptFolder, lblExceptReg;
    Owned<ui::ListBox> lstExceptFile, lstExceptFolder, lstExceptReg;
    Owned<ui::Button> cmdAddExcFile, cmdAddExcFolder;
    Owned<ui::Button> cmdRemExcFile, cmdRemExcFile1, cmdRemovePath, cmdRemovePath1, cmdRemExcReg, cmdRemExcReg1;

    // ------------------------------------------------------------------ Tools panel
    Owned<ui::TabStrip> TabTool;
    // "Processes Manager"
    Owned<ui::Label> frproses;
    Owned<ui::ListView> lvProses;
    Owned<ui::Label> frModule, lblSelectedPID;
    Owned<ui::ListBox> lstModule;
    // "Add Suspected"
    Owned<ui::Label> lblCaution, lblCautionText, lblLocation, lblNameHint, lblMalwareName, lblVirTemp;
    Owned<ui::TextBox> txtVirusPath, txtVirusName;
    Owned<ui::Button> cmdBrowse, cmdAddVirus, cmdCancel;
    Owned<ui::ListBox> lstVirTemp;
    // "Quarantine"
    Owned<ui::Panel> frJail;
    Owned<ui::ListView> lvJail;
    Owned<ui::Button> cmdRelease, cmdReleaseTo, cmdKillPris, cmdClearJail;
    // "Guardian": the drives, as "x: [label]", and the button that guards the one chosen.
    Owned<ui::ListBox> Drive1;
    Owned<ui::Button> cmdCG;

    // ------------------------------------------------------------------ Update panel
    Owned<ui::TextBox> txtRetriveInfo;
    Owned<ui::ProgressBar> PBC, PB_UPD;
    Owned<ui::Button> cmdCheckUpdate;
    Owned<ui::Label> lblStatusUpdate;

    // ------------------------------------------------------------------ Database panel
    Owned<ui::Panel> frDatabase;
    Owned<ui::ListBox> lstListWorm;
    Owned<ui::Label> lblDatabaseCaption, lbWorm, lblVariantCaption, lblVariant;

    // ------------------------------------------------------------------ menus and timers
    ui::Menu* mnFeature = nullptr;
    ui::MenuItem* mnucreateguradian = nullptr;
    Owned<ui::Menu> mnSystray;
    ui::MenuItem *mnCScan = nullptr, *mnEPro = nullptr, *mnRun = nullptr, *mnUpdate = nullptr, *mnExit = nullptr;
    Owned<ui::Menu> mnAct;
    ui::MenuItem *mnFixS = nullptr, *mnFixC = nullptr, *mnFixA = nullptr, *mnExcL = nullptr, *mnExp = nullptr,
                 *mnProP = nullptr;
    Owned<ui::Menu> mnProses;
    ui::MenuItem *mnRefresh = nullptr, *mnKillPro = nullptr, *mnRestartPro = nullptr, *mnPausePro = nullptr,
                 *mnResumePro = nullptr, *mnProProperties = nullptr;
    Owned<ui::Timer> tmAwal, tmTime, tmFlash, tmUpdate;
    // The asynchronous download control of the Update panel; made and wired by the update
    // subsystem (update/downloader.h).
    std::shared_ptr<Downloader> Downloader1;
    // The watchers of the shell's windows, one per watched window (element 0 exists from the
    // start); made and wired by the guard subsystem (guard/explorer_watch.h).
    std::vector<std::shared_ptr<rtp_mode>> rtp_mode1;
    // Set while the watchers are being attached to the windows there are.
    bool AttachingWindows = false;
    // The highest removable drive letter the poll knows of; 0 when none.
    char RemovableDriveLetter = 0;

    // ------------------------------------------------------------------ fields of the window
    bool ExitRequested = false;
    bool FormLoaded = false;
    int StartTicks = 0;
    std::string CommandLineTarget;
    // Targets of the next run after CommandLineTarget, in order, each a file checked once or a
    // folder walked (the command-line scanner's paths); the root of a fixed or removable drive
    // has its own files checked as the drive-root phase checks them. Emptied at the end of the run.
    std::vector<std::string> ExtraTargets;
    std::string ChosenFolder, ChosenFile;
    // The run's fields.
    std::string RunStatus;
    std::array<std::string, 3> SpecialFolders;
    std::string SingleRootTarget;
    ElapsedClock ElapsedTime;
    // -1 when an update starts, raised by every completed download.
    int UpdateStep = 0;
    // The row last right-clicked in a result list.
    std::string ContextObject;
    std::string ContextCategory;

private:
    void BuildHome(ui::WidgetFactory& f);
    void BuildScan(ui::WidgetFactory& f);
    void BuildSettings(ui::WidgetFactory& f);
    void BuildTools(ui::WidgetFactory& f);
    void BuildUpdate(ui::WidgetFactory& f);
    void BuildDatabase(ui::WidgetFactory& f);
    void BuildMenusAndTimers(ui::WidgetFactory& f);
};

// Shows panel `index` (0..5) with its navigation button pressed and bold, and hides the others.
void ShowPanel(frmMain& form, int index);

// The real-time alert window; its list exists from start-up (GuardScanFile fills it).
class frmRTP {
public:
    static const std::string& RtpCaption();
    explicit frmRTP(Context& ctx);
    ~frmRTP();

    Context& ctx;
    Owned<ui::Window> window;
    Owned<ui::ListView> lvRTP;
    std::array<Owned<ui::Button>, 3> cmdDelete;
};

}  // namespace velnor
