/*
 * Builds the main window and the guard's alert window through the platform's WidgetFactory. The
 * frmMain constructor makes the window, six navigation buttons and six hidden panels that share
 * one rectangle. Each Build method then fills one panel, and the last adds the menus and timers.
 * Every widget is made inside its parent with a fixed pixel rectangle, so the numbers here are the
 * whole layout. ShowPanel switches which single panel is visible.
 */
#include "model/frmMain.h"

#include "model/context.h"

namespace velnor {

namespace {

// Packs a widget's name, caption and rectangle (x, y, width, height) into the description every
// Create call takes. Array members get an indexed name, as "cmdaksi(2)".
ui::ControlDescription At(std::string name, std::string caption, int x, int y, int w, int h) {
    return ui::ControlDescription{std::move(name), std::move(caption), ui::Rect{x, y, w, h}};
}

// The panels right of the navigation column, and the page area of a tab strip that fills one.
constexpr int kPanelX = 116, kPanelY = 4, kPanelW = 518, kPanelH = 394;
// A tab strip covers its whole panel: it has the panel's width and height and is placed at the
// panel's origin (0, 0).
constexpr int kTabW = kPanelW, kTabH = kPanelH;

}  // namespace

// The eleven pictures handed to DirTree->SetImages, in this order: the closed and open folder
// first, then the drive kinds, the computer and the system areas.
std::vector<ui::Picture> TreeImages() {
    using ui::Picture;
    return {Picture::TreeFolder,      Picture::TreeFolderOpen, Picture::TreeFixedDisk, Picture::TreeCdDrive,
            Picture::TreeRemovable,   Picture::TreeComputer,   Picture::TreeSystemAreas, Picture::TreeProcesses,
            Picture::TreeRegistry,    Picture::TreeStartup,    Picture::TreeDocuments};
}

// Resets every other button to unpressed and not bold, and hides every other panel, before it
// touches the chosen one. An index outside 0 to 5 therefore leaves all six hidden and no button
// pressed. ShowPanel(form, 2) hides panels 0, 1, 3, 4 and 5 and shows panel 2 with its button
// pressed and bold.
void ShowPanel(frmMain& form, int index) {
    for (int j = 0; j < 6; ++j) {
        if (j == index) continue;
        form.picMenu[static_cast<std::size_t>(j)]->SetVisible(false);
        form.cmdaksi[static_cast<std::size_t>(j)]->SetPressed(false);
        form.cmdaksi[static_cast<std::size_t>(j)]->SetBold(false);
    }
    if (index < 0 || index > 5) return;
    form.cmdaksi[static_cast<std::size_t>(index)]->SetPressed(true);
    form.picMenu[static_cast<std::size_t>(index)]->SetVisible(true);
    form.cmdaksi[static_cast<std::size_t>(index)]->SetBold(true);
    // Each time the Update panel is opened, txtRetriveInfo is emptied.
    if (index == kPanelUpdate) form.txtRetriveInfo->SetText("");
}

const std::string& frmMain::MainCaption() {
    // The caption begins with 35 spaces. The static builds it once, and every call returns the
    // same string.
    static const std::string caption = std::string(35, ' ') + "``Velnor DireDuvuz 1.1 - Morva Edition``";
    return caption;
}

frmMain::frmMain(Context& context) : ctx(context) {
    ui::WidgetFactory& f = ctx.platform.widgets;
    ui::WindowDescription description;
    description.name = "frmMain";
    description.caption = MainCaption();
    // The 640 by 426 window holds the panel rectangle: x 116 + 518 = 634 and y 4 + 394 = 398. That
    // rectangle lies right of the navigation column, which ends at x 6 + 102 = 108.
    description.width = 640;
    description.height = 426;
    description.minimizeBox = true;
    description.maximizeBox = false;
    description.taskbarButton = false;
    // The window has to exist first, since every later Create call takes *window or a container
    // inside it.
    window = f.CreateWindow(description);

    // Navigation buttons top to bottom: Home, Scan, Settings, Tools, Update, Database.
    static constexpr std::array<std::pair<int, const char*>, 6> kNavigation = {{
        {kPanelHome, "Home"}, {kPanelScan, "Scan"}, {kPanelSettings, "Settings"},
        {kPanelTools, "Tools"}, {kPanelUpdate, "Update"}, {kPanelDatabase, "Database"},
    }};
    // Each button is placed by its row, row * 46 below y 40, but stored at its panel's index. So
    // cmdaksi[i] and picMenu[i] name the same section whatever the listing order. The fifth row
    // (row 4) lands at y 224.
    for (std::size_t row = 0; row < kNavigation.size(); ++row) {
        const auto [index, caption] = kNavigation[row];
        cmdaksi[static_cast<std::size_t>(index)] =
            f.CreateButton(*window, At("cmdaksi(" + std::to_string(index) + ")", caption, 6, 40 + static_cast<int>(row) * 46, 102, 38));
    }
    // All six panels share one rectangle and start hidden; until ShowPanel is called none of them
    // shows.
    for (int i = 0; i < 6; ++i) {
        picMenu[static_cast<std::size_t>(i)] =
            f.CreatePanel(*window, At("picMenu(" + std::to_string(i) + ")", "", kPanelX, kPanelY, kPanelW, kPanelH), false);
        picMenu[static_cast<std::size_t>(i)]->SetVisible(false);
    }

    // The Build calls need picMenu filled by the loop above, because each one takes its panel from
    // it.
    BuildHome(f);
    BuildScan(f);
    BuildSettings(f);
    BuildTools(f);
    BuildUpdate(f);
    BuildDatabase(f);
    BuildMenusAndTimers(f);
}

// Marks DirTreeListing as destroyed when the main window goes.
frmMain::~frmMain() { DirTreeListing->destroyed = true; }

// Fills the Home panel with the title labels, the product-page address and a framed System Info
// group whose three labels start as "N/A". The address is read from ctx.addresses once, when
// lblLink is made, so settings loaded before the constructor are the ones shown.
void frmMain::BuildHome(ui::WidgetFactory& f) {
    ui::Panel& home = *picMenu[kPanelHome];
    lblTitle = f.CreateLabel(home, At("lblTitle", "Velnor DireDuvuz", 20, 30, 470, 40));
    lblTitle->SetFont(ui::Font{"Tahoma", 22, true, false});
    lblEdition = f.CreateLabel(home, At("lblEdition", "Morva Edition", 22, 76, 300, 22));
    lblEdition->SetFont(ui::Font{"Tahoma", 12, true, false});
    lblVersion = f.CreateLabel(home, At("lblVersion", "Version :1.1 - FINAL", 22, 104, 300, 18));
    lblLink = f.CreateLabel(home, At("lblLink", ctx.addresses.productPage, 22, 130, 470, 18));
    lblLink->SetFont(ui::Font{"", 0, false, true});
    lblLink->SetTextColour(0xFF0000);
    frSystemInfo = f.CreatePanel(home, At("frSystemInfo", "&System Info", 16, 190, 486, 110), true);
    lblPlatform = f.CreateLabel(*frSystemInfo, At("lblPlatform", "Platform: N/A", 14, 24, 460, 18));
    lblCompName = f.CreateLabel(*frSystemInfo, At("lblCompName", "Computer Name: N/A", 14, 50, 460, 18));
    lblUser = f.CreateLabel(*frSystemInfo, At("lblUser", "User Name: N/A", 14, 76, 460, 18));
}

// Adds the six tabs of the Scan panel in this order, then fetches each page through the kTab
// constants. The pages are Path Scan with the folder tree and start buttons, Scanning with the
// run's counters, and four result pages.
void frmMain::BuildScan(ui::WidgetFactory& f) {
    TabMain = f.CreateTabStrip(*picMenu[kPanelScan], At("TabMain", "", 0, 0, kTabW, kTabH));
    for (const char* title : {"Path Scan", "Scanning", "Malware", "Registry", "Hidden", "Suspicious File"}) {
        TabMain->AddTab(title);
    }

    ui::Container& path = TabMain->Page(kTabPathScan);
    DirTree = f.CreateTreeView(path, At("DirTree", "", 6, 6, 322, 352));
    DirTree->SetImages(TreeImages());
    DirTree->SetMetrics(19, 22);
    cmdStartScan = f.CreateButton(path, At("cmdStartScan", "Start Scan", 340, 10, 162, 34));
    cmdscancomp = f.CreateButton(path, At("cmdscancomp", "Scan Whole Computer", 340, 54, 162, 30));
    cmdscansys = f.CreateButton(path, At("cmdscansys", "Scan System (Recommended)", 340, 92, 162, 30));

    ui::Container& scanning = TabMain->Page(kTabScanning);
    lblPleaseWait = f.CreateLabel(scanning, At("lblPleaseWait", "Please Wait while Scanning File(s)...", 10, 12, 330, 18));
    cmdakhiriScan = f.CreateButton(scanning, At("cmdakhiriScan", "&Stop Scan", 390, 6, 112, 28));
    // One line of the Scanning page: a caption label and the value label beside it, each with its
    // name and starting text. The pointers say which member receives each widget.
    struct Row {
        Owned<ui::Label>* caption;
        const char* captionName;
        const char* captionText;
        Owned<ui::Label>* value;
        const char* valueName;
        const char* valueText;
    };
    // The starting texts equal what FileCounterText gives for 0 (": 0"), so the first update of a
    // label does not change its shape.
    const Row left[] = {
        {&lblTimeCaption, "lblTimeCaption", "Elapsed Time", &lbTime, "lbTime", ": 00 :00 :00"},
        {&lblFoundCaption, "lblFoundCaption", "Founded", &lbFileFound, "lbFileFound", ": 0"},
        {&lblCheckCaption, "lblCheckCaption", "Checked", &lbFileCheck, "lbFileCheck", ": 0"},
        {&lblBypassCaption, "lblBypassCaption", "Ignored", &lbBypass, "lbBypass", ": 0"},
    };
    // These starting texts equal FindingCounterText(0), ": 0 File(s)".
    const Row right[] = {
        {&lblMalwareCaption, "lblMalwareCaption", "Malware ", &lbMalware, "lbMalware", ": 0 File(s)"},
        {&lblRegCaption, "lblRegCaption", "Registry", &lbReg, "lbReg", ": 0 File(s)"},
        {&lblHiddenCaption, "lblHiddenCaption", "Hidden", &lbHidden, "lbHidden", ": 0 File(s)"},
        {&lblInfoCaption, "lblInfoCaption", "Suspicious", &lbInfo, "lbInfo", ": 0 File(s)"},
    };
    // Four rows, 26 pixels apart from y 48, each with two caption and value pairs. Row 3 lands at
    // y 126, so the Status line at y 166 sits below the last one.
    for (int i = 0; i < 4; ++i) {
        const int y = 48 + i * 26;
        *left[i].caption = f.CreateLabel(scanning, At(left[i].captionName, left[i].captionText, 12, y, 96, 18));
        *left[i].value = f.CreateLabel(scanning, At(left[i].valueName, left[i].valueText, 110, y, 140, 18));
        *right[i].caption = f.CreateLabel(scanning, At(right[i].captionName, right[i].captionText, 270, y, 90, 18));
        *right[i].value = f.CreateLabel(scanning, At(right[i].valueName, right[i].valueText, 362, y, 140, 18));
    }
    lblStatusCaption = f.CreateLabel(scanning, At("lblStatusCaption", "Status       : ", 12, 166, 100, 18));
    lbStatus = f.CreateLabel(scanning, At("lbStatus", " [Ready]", 112, 166, 390, 18));
    lblObjectCaption = f.CreateLabel(scanning, At("lblObjectCaption", "Last Processed : ", 12, 192, 100, 18));
    // lbObject is made with CreatePathLabel, unlike the other value labels, since it shows the
    // path of the last file processed.
    lbObject = f.CreatePathLabel(scanning, At("lbObject", "N/A", 112, 192, 390, 18));
    PB1 = f.CreateProgressBar(scanning, At("PB1", "", 12, 256, 490, 22));

    // The four result pages: a list, a preview picture where the list shows files, two buttons.
    struct ResultPage {
        int tab;
        Owned<ui::ListView>* list;
        const char* listName;
        Owned<ui::PictureBox>* picture;
        const char* pictureName;
        Owned<ui::Button>* first;
        const char* firstName;
        const char* firstCaption;
        Owned<ui::Button>* second;
        const char* secondName;
        const char* secondCaption;
    };
    // The Registry page passes null for its picture and gets no picture box. The Suspicious page's
    // two buttons explore and describe a file rather than fixing it.
    const ResultPage pages[] = {
        {kTabMalware, &lvMalware, "lvMalware", &picInfoMalware, "picInfoMalware", &cmdFixMalware, "cmdFixMalware",
         "Delete Selected", &cmdFixMalwareAll, "cmdFixMalwareAll", "Delete All"},
        {kTabRegistry, &lvRegistry, "lvRegistry", nullptr, nullptr, &cmdFixReg, "cmdFixReg", "Clean Selected",
         &cmdFixRegAll, "cmdFixRegAll", "Clean All"},
        {kTabHidden, &lvHidden, "lvHidden", &picInfoHidden, "picInfoHidden", &cmdFixHidden, "cmdFixHidden",
         "Unhide Selected", &cmdFixHiddenAll, "cmdFixHiddenAll", "Unhide All"},
        {kTabSuspicious, &lvInfo, "lvInfo", &picIconInfo, "picIconInfo", &cmdExplore, "cmdExplore", "Explore File",
         &cmdProperties, "cmdProperties", "Info File"},
    };
    for (const ResultPage& page : pages) {
        ui::Container& container = TabMain->Page(page.tab);
        *page.list = f.CreateListView(container, At(page.listName, "", 4, 4, 506, 318));
        // Only a page with a picture pointer gets a picture box. It sits at x 8, left of the two
        // buttons, which start at x 272.
        if (page.picture) *page.picture = f.CreatePictureBox(container, At(page.pictureName, "", 8, 328, 32, 32));
        *page.first = f.CreateButton(container, At(page.firstName, page.firstCaption, 272, 330, 114, 28));
        *page.second = f.CreateButton(container, At(page.secondName, page.secondCaption, 392, 330, 114, 28));
    }
}

// Builds the Settings tab strip. Page 1 gets two framed groups, Scan and Application, plus the
// self-check and heal boxes and the save button. Page 2 gets the three trust lists.
void frmMain::BuildSettings(ui::WidgetFactory& f) {
    TabConfig = f.CreateTabStrip(*picMenu[kPanelSettings], At("TabConfig", "", 0, 0, kTabW, kTabH));
    TabConfig->AddTab("General");
    TabConfig->AddTab("White List");

    ui::Container& general = TabConfig->Page(1);
    frScanOptions = f.CreatePanel(general, At("frScanOptions", "Scan", 6, 4, 502, 150), true);
    frAppOptions = f.CreatePanel(general, At("frAppOptions", "Application", 6, 158, 502, 166), true);
    // A check box's target member, name, caption and tooltip, the starting value passed to
    // CreateCheckBox, and which of the two frames it goes in.
    struct Box {
        Owned<ui::CheckBox>* box;
        const char* name;
        const char* caption;
        const char* tooltip;
        int value;
        bool scanGroup;
    };
    const Box boxes[] = {
        {&ck1, "ck1", "Quick Scan (executable files only) up 80 % more faster", "Make slower but total scanning if unchecked", 0, true},
        {&ck2, "ck2", "Use Velnor Heuristic", "Use Velnor heuristic to suspect some malwares !", 1, true},
        {&ck3, "ck3", "Clean Registry Before Scan", "Only for XP OS", 1, true},
        {&ck4, "ck4", "Show Hidden file and folder while Scan", "Make speed slower but detect hidden file and folder !", 1, true},
        {&ck5, "ck5", "Show Information while scan running", "", 1, true},
        {&ck7, "ck7", "Launch at Startup", "", 1, false},
        {&ck8, "ck8", "Enable Velnor Protection", "", 1, false},
        {&ck9, "ck9", "Auto Check Online Update", "", 0, false},
        {&ck10, "ck10", "Auto Scan Removable media", "", 1, false},
        {&ck11, "ck11", "Place Application on Top", "", 0, false},
        {&ck12, "ck12", "Install Context Menu -Scan With Velnor-", "", 1, false},
    };
    // Each frame counts its own rows. The five scan boxes take rows 0 to 4 of frScanOptions,
    // ending at y 108 + 20 = 128, inside its 150 pixels. The six application boxes take rows 0 to
    // 5 of frAppOptions, the last at y 130, inside its 166 pixels.
    int scanRow = 0, appRow = 0;
    for (const Box& b : boxes) {
        ui::Panel& frame = b.scanGroup ? *frScanOptions : *frAppOptions;
        const int row = b.scanGroup ? scanRow++ : appRow++;
        *b.box = f.CreateCheckBox(frame, At(b.name, b.caption, 12, 20 + row * 22, 470, 20), b.value);
        // A tooltip is set only when its text is not empty.
        if (*b.tooltip) (*b.box)->SetTooltip(b.tooltip);
    }
    // Both boxes are made with value 1 and then disabled, so the user cannot change them.
    ckSelfCheck = f.CreateCheckBox(general, At("ckSelfCheck", "Run Self Check [Recommended]", 12, 330, 240, 20), 1);
    ckSelfCheck->SetEnabled(false);
    ckHeal = f.CreateCheckBox(general, At("ckHeal", "Activate Heal Viruses (manually)", 12, 352, 240, 20), 1);
    ckHeal->SetEnabled(false);
    cmdSave = f.CreateButton(general, At("cmdSave", "Save Configuration", 346, 334, 160, 32));

    ui::Container& white = TabConfig->Page(2);
    // One trust list: its heading label, the list box and its two delete buttons, each with a
    // member pointer and a name.
    struct Trust {
        Owned<ui::Label>* label;
        const char* labelName;
        const char* labelText;
        Owned<ui::ListBox>* list;
        const char* listName;
        Owned<ui::Button>* removeAll;
        const char* removeAllName;
        Owned<ui::Button>* removeOne;
        const char* removeOneName;
    };
    const Trust lists[] = {
        {&lblExceptFile, "lblExceptFile", "File(s)", &lstExceptFile, "lstExceptFile", &cmdRemExcFile, "cmdRemExcFile",
         &cmdRemExcFile1, "cmdRemExcFile1"},
        {&lblExceptFolder, "lblExceptFolder", "Folder(s)", &lstExceptFolder, "lstExceptFolder", &cmdRemovePath,
         "cmdRemovePath", &cmdRemovePath1, "cmdRemovePath1"},
        {&lblExceptReg, "lblExceptReg", "Registry", &lstExceptReg, "lstExceptReg", &cmdRemExcReg, "cmdRemExcReg",
         &cmdRemExcReg1, "cmdRemExcReg1"},
    };
    // Three groups, 118 pixels apart from y 6. Each list starts 18 below its heading, and the two
    // delete buttons sit at +52 and +82. The File(s) list spans y 24 to 116, the Folder(s) list y
    // 142 to 234.
    for (int i = 0; i < 3; ++i) {
        const int y = 6 + i * 118;
        const Trust& t = lists[i];
        *t.label = f.CreateLabel(white, At(t.labelName, t.labelText, 8, y, 200, 16));
        *t.list = f.CreateListBox(white, At(t.listName, "", 8, y + 18, 380, 92), ui::ListBoxOptions{false});
        *t.removeAll = f.CreateButton(white, At(t.removeAllName, "Delete All", 396, y + 52, 112, 26));
        *t.removeOne = f.CreateButton(white, At(t.removeOneName, "Delete Selected", 396, y + 82, 112, 26));
    }
    // Add File (y 24) and Add Path (y 142) sit beside the first two lists, above the Delete All
    // buttons at y 58 and 176. The Registry list gets no add button here.
    cmdAddExcFile = f.CreateButton(white, At("cmdAddExcFile", "Add File", 396, 24, 112, 26));
    cmdAddExcFolder = f.CreateButton(white, At("cmdAddExcFolder", "Add Path", 396, 142, 112, 26));
}

// Builds the four Tools pages: the process list with the selected process's modules, the Add
// Suspected form, the quarantine list with its four buttons, and the Guardian drive list.
void frmMain::BuildTools(ui::WidgetFactory& f) {
    TabTool = f.CreateTabStrip(*picMenu[kPanelTools], At("TabTool", "", 0, 0, kTabW, kTabH));
    for (const char* title : {"Processes Manager", "Add Suspected", "Quarantine", "Guardian"}) TabTool->AddTab(title);

    ui::Container& processes = TabTool->Page(kTabProcesses);
    frproses = f.CreateLabel(processes, At("frproses", "Process :", 6, 4, 300, 16));
    lvProses = f.CreateListView(processes, At("lvProses", "", 4, 22, 506, 214));
    frModule = f.CreateLabel(processes, At("frModule", "Module of Selected process :", 6, 240, 300, 16));
    lstModule = f.CreateListBox(processes, At("lstModule", "", 4, 258, 506, 100), ui::ListBoxOptions{false});
    // lblSelectedPID starts empty and hidden.
    lblSelectedPID = f.CreateLabel(processes, At("lblSelectedPID", "", 320, 4, 80, 16));
    lblSelectedPID->SetVisible(false);

    ui::Container& suspected = TabTool->Page(kTabAddSuspected);
    lblCaution = f.CreateLabel(suspected, At("lblCaution", "Caution:", 8, 10, 60, 16));
    lblCaution->SetFont(ui::Font{"", 0, true, false});
    lblCaution->SetTextColour(0x0000C0);
    lblCautionText = f.CreateLabel(
        suspected, At("lblCautionText", "Make sure the file(s) you have selected is suspect as malware", 70, 10, 438, 16));
    lblLocation = f.CreateLabel(suspected, At("lblLocation", "Location", 8, 40, 96, 16));
    txtVirusPath = f.CreateTextBox(suspected, At("txtVirusPath", "", 8, 58, 398, 48), ui::TextBoxOptions{true, true});
    cmdBrowse = f.CreateButton(suspected, At("cmdBrowse", "Browse", 414, 58, 94, 28));
    lblNameHint = f.CreateLabel(
        suspected, At("lblNameHint", "Give a suspected an unique name,such as : W32\\MyTest1", 8, 116, 500, 16));
    lblMalwareName = f.CreateLabel(suspected, At("lblMalwareName", "Malware Name", 8, 142, 96, 16));
    txtVirusName = f.CreateTextBox(suspected, At("txtVirusName", "", 106, 138, 300, 22), ui::TextBoxOptions{false, false});
    cmdAddVirus = f.CreateButton(suspected, At("cmdAddVirus", "Add as Malware", 272, 170, 114, 28));
    cmdCancel = f.CreateButton(suspected, At("cmdCancel", "Cancel", 394, 170, 114, 28));
    lblVirTemp = f.CreateLabel(suspected, At("lblVirTemp", "List :", 8, 206, 300, 16));
    lstVirTemp = f.CreateListBox(suspected, At("lstVirTemp", "", 8, 224, 500, 136), ui::ListBoxOptions{false});

    ui::Container& quarantine = TabTool->Page(kTabQuarantine);
    // lvJail is made inside the frJail frame rather than on the page, and the frame's caption
    // starts as "Count(0)". The four buttons below the frame are 118 pixels apart from x 30.
    frJail = f.CreatePanel(quarantine, At("frJail", "Count(0)", 4, 2, 506, 322), true);
    lvJail = f.CreateListView(*frJail, At("lvJail", "", 6, 18, 494, 298));
    cmdRelease = f.CreateButton(quarantine, At("cmdRelease", "Release...", 30, 330, 110, 28));
    cmdReleaseTo = f.CreateButton(quarantine, At("cmdReleaseTo", "Release To...", 148, 330, 110, 28));
    cmdKillPris = f.CreateButton(quarantine, At("cmdKillPris", "Kill File", 266, 330, 110, 28));
    cmdClearJail = f.CreateButton(quarantine, At("cmdClearJail", "Clear All", 384, 330, 110, 28));

    ui::Container& guardian = TabTool->Page(kTabGuardian);
    Drive1 = f.CreateListBox(guardian, At("Drive1", "", 8, 10, 300, 300), ui::ListBoxOptions{false});
    cmdCG = f.CreateButton(guardian, At("cmdCG", "Create Guardian for Drive and Removable Drive", 8, 318, 300, 30));
}

// Fills the Update panel: the information text box, two progress bars, the Update Now button and
// its status label beside it.
void frmMain::BuildUpdate(ui::WidgetFactory& f) {
    ui::Panel& update = *picMenu[kPanelUpdate];
    txtRetriveInfo = f.CreateTextBox(update, At("txtRetriveInfo", "", 8, 8, 502, 250), ui::TextBoxOptions{true, true});
    PBC = f.CreateProgressBar(update, At("PBC", "", 8, 270, 502, 18));
    PB_UPD = f.CreateProgressBar(update, At("PB_UPD", "", 8, 296, 502, 18));
    cmdCheckUpdate = f.CreateButton(update, At("cmdCheckUpdate", "Update Now", 8, 326, 120, 30));
    lblStatusUpdate = f.CreateLabel(update, At("lblStatusUpdate", "", 140, 334, 370, 18));
}

// Fills the Database panel: the entry-count label starts as ": -" and the variant label as "220".
// lstListWorm is the only list box in this file made with ListBoxOptions{true}.
void frmMain::BuildDatabase(ui::WidgetFactory& f) {
    ui::Panel& database = *picMenu[kPanelDatabase];
    lblDatabaseCaption = f.CreateLabel(database, At("lblDatabaseCaption", "Database :", 12, 10, 90, 18));
    lbWorm = f.CreateLabel(database, At("lbWorm", ": -", 104, 10, 200, 18));
    lblVariantCaption = f.CreateLabel(database, At("lblVariantCaption", "Variant      :", 12, 32, 90, 18));
    lblVariant = f.CreateLabel(database, At("lblVariant", "220", 104, 32, 200, 18));
    frDatabase = f.CreatePanel(database, At("frDatabase", "Malware List-External Database", 6, 58, 504, 330), true);
    lstListWorm = f.CreateListBox(*frDatabase, At("lstListWorm", "", 10, 20, 484, 300), ui::ListBoxOptions{true});
}

// Adds the "Velnor Feature" submenu to the window's menu bar and makes three popup menus: the tray
// menu, the finding actions and the process actions. The popups are only created here; each item
// pointer is kept so its handler and state can be reached later.
void frmMain::BuildMenusAndTimers(ui::WidgetFactory& f) {
    mnFeature = &f.MenuBar(*window).AddSubmenu("mnFeature", "Velnor Feature");
    mnucreateguradian = &mnFeature->AddItem("mnucreateguradian", "Create Guardian");

    mnSystray = f.CreatePopupMenu(*window, "mnSystray");
    mnCScan = &mnSystray->AddItem("mnCScan", "Hide Scanner");
    mnSystray->AddSeparator();
    mnEPro = &mnSystray->AddItem("mnEPro", "Enable Protection");
    // The tray's protection and startup entries start checked.
    mnEPro->SetChecked(true);
    mnRun = &mnSystray->AddItem("mnRun", "Run On Startup");
    mnRun->SetChecked(true);
    mnSystray->AddSeparator();
    // The entry acts as the Update panel's button does, and its caption follows the button's.
    mnUpdate = &mnSystray->AddItem("mnUpdate", "Update Now");
    mnSystray->AddSeparator();
    mnExit = &mnSystray->AddItem("mnExit", "&Exit");

    mnAct = f.CreatePopupMenu(*window, "mnAct");
    mnFixS = &mnAct->AddItem("mnFixS", "Fix Selected");
    mnAct->AddSeparator();
    mnFixC = &mnAct->AddItem("mnFixC", "Fix Checked");
    mnFixA = &mnAct->AddItem("mnFixA", "Fix All Object");
    mnAct->AddSeparator();
    mnExcL = &mnAct->AddItem("mnExcL", "Add to Exception");
    mnAct->AddSeparator();
    mnExp = &mnAct->AddItem("mnExp", "Explore Object");
    mnAct->AddSeparator();
    mnProP = &mnAct->AddItem("mnProP", "Properties");

    mnProses = f.CreatePopupMenu(*window, "mnProses");
    mnRefresh = &mnProses->AddItem("mnRefresh", "Refresh Processes");
    mnProses->AddSeparator();
    mnKillPro = &mnProses->AddItem("mnKillPro", "Kill Process");
    mnRestartPro = &mnProses->AddItem("mnRestartPro", "Restart Process");
    mnPausePro = &mnProses->AddItem("mnPausePro", "Pause Process");
    mnResumePro = &mnProses->AddItem("mnResumePro", "Resume Process");
    mnProses->AddSeparator();
    mnProProperties = &mnProses->AddItem("mnProProperties", "Properties");

    // The four timers are created with the intervals given here: 500, 1000, 4000 and 1000.
    tmAwal = f.CreateTimer(*window, "tmAwal", 500);
    tmTime = f.CreateTimer(*window, "tmTime", 1000);
    tmFlash = f.CreateTimer(*window, "tmFlash", 4000);
    tmUpdate = f.CreateTimer(*window, "tmUpdate", 1000);
}

// ------------------------------------------------------------------------ frmRTP

const std::string& frmRTP::RtpCaption() {
    // The guard window's caption begins with 43 spaces and is built once.
    static const std::string caption = std::string(43, ' ') + "``Velnor DireDuvuz Guard - Malware Found``";
    return caption;
}

// Builds the guard's alert window: no minimize, maximize or close box, one list and three buttons
// under it.
frmRTP::frmRTP(Context& context) : ctx(context) {
    ui::WidgetFactory& f = ctx.platform.widgets;
    ui::WindowDescription description;
    description.name = "frmRTP";
    description.caption = RtpCaption();
    // 8,445 x 3,555 twips at 15 twips per pixel.
    description.width = 563;
    description.height = 237;
    description.minimizeBox = false;
    description.maximizeBox = false;
    description.closeBox = false;
    // The owner is taken from ctx.main at construction. A guard window made while ctx.main is null
    // has no owner, even if the main window is set later.
    description.owner = ctx.main ? ctx.main->window.get() : nullptr;
    window = f.CreateWindow(description);
    // The list runs from x 6 to 557 inside the 563-pixel width, and ends at y 192, above the
    // buttons at y 200.
    lvRTP = f.CreateListView(*window, At("lvRTP", "", 6, 6, 551, 186));
    const char* captions[] = {"Fix All", "Fix Selected", "Ignore"};
    // The buttons are 116 apart from x 213, so the third ends at 213 + 232 + 108 = 553.
    // cmdDelete[0] is Fix All, [1] Fix Selected and [2] Ignore.
    for (int i = 0; i < 3; ++i) {
        cmdDelete[static_cast<std::size_t>(i)] =
            f.CreateButton(*window, At("cmdDelete(" + std::to_string(i) + ")", captions[i], 213 + i * 116, 200, 108, 28));
    }
}

frmRTP::~frmRTP() = default;

}  // namespace velnor
