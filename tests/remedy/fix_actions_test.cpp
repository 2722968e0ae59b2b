/*
 * Drives the program's fix actions from their buttons, context menu and alert window, and checks
 * how each row ends: the name mark, the info text, the icon, what happened to the file, folder or
 * registry value, and which boxes were shown. The fixture builds a TestApp, answers every Yes/No
 * box with Yes, and adds rows the way detectors do: AddFinding followed by RememberObject, so each
 * row carries the identity of its object. To inject faults, a test builds a FaultyContext, copies
 * the jail settings and the remembered findings into it, and calls FixMalwareRows or FixHiddenRows
 * directly, because the fix looks up each row's object through the context it is given. Rows
 * already marked done, failed or protected keep their state across later clicks, and several tests
 * click twice to check exactly that.
 */
#include "remedy/fix_actions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app/main_window.h"
#include "jail/quarantine.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "engine/scan_file.h"
#include "scan/scan_run.h"
#include "tests/support/faulty_files.h"
#include "system/protected_files.h"
#include "tests/support/infected_images.h"
#include "tests/support/registry_fix_cases.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

namespace mb = platform::mb;
using test_support::FaultyContext;
using test_support::FaultyFiles;
using test_support::TestApp;

const std::string kDone = "\u221A - ";
// Eight fixed leading bytes followed by 600 'd' bytes. Under the name "Virus file" the table below
// expects this content quarantined, while plain text under the same name is deleted.
const std::string kOffice = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, 'd');

// A small program with `overlay` bytes after its sections.
std::string ProgramWithOverlay(std::size_t overlay) {
    // The overlay is filled with 0x42 bytes after the sections. Its size is what the case table
    // varies to pick between delete and quarantine.
    test_support::PeImage shape = test_support::TestSampleImage();
    shape.overlay = Bytes(overlay, 0x42);
    const Bytes image = test_support::BuildPe(shape);
    return std::string(image.begin(), image.end());
}

class FixActionsTest : public ::testing::Test {
protected:
    FixActionsTest() {
        InitializeProgram(ctx());
        app.form->FormLoaded = true;
        app.dialogs.defaultYesNo = mb::kIdYes;
        // Start-up may show boxes of its own. Clearing them leaves each test only the boxes its
        // fixes show.
        app.dialogs.shown.clear();  // what start-up had to say
    }

    Context& ctx() { return *app.ctx; }
    frmMain& f() { return *app.form; }
    headless::HeadlessListView& Malware() { return app.List(f().lvMalware); }
    headless::HeadlessListView& Hidden() { return app.List(f().lvHidden); }

    // A row as a detector adds it: with the identity of the object it reported.
    int Finding(ui::ListView& list, const std::string& name, const std::string& path, const std::string& info, int icon,
                int threshold = kMainScrollThreshold) {
        const int row = AddFinding(list, name, path, "", info, icon, threshold);
        RememberObject(ctx(), list, row, path);
        return row;
    }
    // A detected file under "Work" and its row.
    int Detected(const std::string& name, const std::string& file, const std::string& content, int icon = 0) {
        app.temp.Write("Work/" + file, content);
        // Every detected file goes under "Work", with the info "Virus file" and, by default, icon
        // 0.
        return Finding(Malware(), name, app.DrivePath("Work\\" + file), "Virus file", icon);
    }
    std::string Name(int row) { return Malware().Text(row, kColumnName); }
    std::string Info(int row) { return Malware().Text(row, kColumnInfo); }
    void Click(const std::unique_ptr<ui::Button>& b) { app.Button(b).Click(); }
    std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        for (const auto& s : app.dialogs.shown) texts.push_back(s.text);
        return texts;
    }
    // Counts records in the quarantine folder. Tests compare counts taken before and after a fix
    // to see whether that fix quarantined anything.
    std::size_t Records() { return ListQuarantineRecords(ctx(), ctx().jail.QuarantineFolder).size(); }

    TestApp app;
};

// ------------------------------------------------------------------------ the confirmation

TEST_F(FixActionsTest, ConfirmationCountsTheScopeAndTheSameFixTwiceChangesNothing) {
    Detected("Velnor.TestSample", "a.exe", "MZ sample a");
    Detected("Velnor.TestSample", "b.exe", "MZ sample b");
    Detected("Velnor.TestSample", "c.exe", "MZ sample c");
    // Rows 0 and 2 are checked and row 1 is not, so "Fix" has a scope of 2.
    Malware().SetChecked(0, true);
    Malware().SetChecked(2, true);

    Click(f().cmdFixMalware);
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    // The box counts the rows the fix will act on and the rows in scope that are already fixed,
    // separated by "\r".
    EXPECT_EQ(app.dialogs.shown[0].text,
              "Are you sure to fixed checked item ?\rchecked item will be fixed : 2\rchecked item has been fixed : 0");
    EXPECT_EQ(app.dialogs.shown[0].style, mb::kYesNo | mb::kIconInformation);
    EXPECT_EQ(Name(0), kDone + "Velnor.TestSample");
    EXPECT_EQ(Info(0), "Has been deleted !");
    EXPECT_EQ(Malware().Icon(0), kIconRemoved);
    EXPECT_EQ(Name(1), "Velnor.TestSample") << "unchecked rows are not touched";
    EXPECT_TRUE(app.temp.Exists("Work/b.exe"));
    EXPECT_FALSE(app.temp.Exists("Work/a.exe") || app.temp.Exists("Work/c.exe"));

    // The second time the rows count as fixed, and nothing happens to them.
    app.temp.Write("Work/a.exe", "a file of the same name came back");
    Click(f().cmdFixMalware);
    EXPECT_EQ(Shown().back(),
              "Are you sure to fixed checked item ?\rchecked item will be fixed : 0\rchecked item has been fixed : 2");
    EXPECT_EQ(Name(0), kDone + "Velnor.TestSample");
    EXPECT_TRUE(app.temp.Exists("Work/a.exe"));

    // "Delete All" counts every row; No changes nothing.
    app.dialogs.answers.push_back(mb::kIdNo);
    Click(f().cmdFixMalwareAll);
    EXPECT_EQ(Shown().back(), "Are you sure to fixed all item ?\rall item will be fixed : 1\rall item has been fixed : 2");
    EXPECT_TRUE(app.temp.Exists("Work/b.exe"));
    EXPECT_TRUE(HasUnfixedRows(Malware()));
}

TEST_F(FixActionsTest, NothingInTheScopeAsksNothingAndChangesNothing) {
    Detected("Velnor.TestSample", "a.exe", "MZ sample a");
    Click(f().cmdFixMalware);  // nothing checked
    // The menu acts on the list named by ContextCategory, here the malware list, where nothing is
    // selected.
    f().ContextCategory = kCategoryMalware;
    app.Menu(f().mnAct).Item("mnFixS")->onClick();  // nothing selected
    EXPECT_TRUE(app.dialogs.shown.empty());
    EXPECT_EQ(Name(0), "Velnor.TestSample");
    EXPECT_TRUE(app.temp.Exists("Work/a.exe"));
}

// ------------------------------------------------------------------------ what happens to a file

TEST_F(FixActionsTest, FilesThatMayHoldMoreThanTheMalwareAreQuarantinedNotDeleted) {
    struct Case {
        const char* name;
        std::string content;
        bool quarantined;
        std::string info;
    };
    // The table shows the boundaries: for Velnor.TestSample an overlay of 999 bytes is deleted and
    // 1000 is quarantined. The "too much additional bytes" prefix appears at 5001 bytes for
    // Velnor.TestSample and at 6000 for Win32/Sality.A, but not at 5000 for Win32/Sality.A.
    // Win32/Sality.A is quarantined even with no overlay.
    const Case cases[] = {
        {"Velnor.TestSample", ProgramWithOverlay(999), false, "Has been deleted !"},
        {"Velnor.TestSample", ProgramWithOverlay(1000), true, "Sent to jail !"},
        {"Velnor.TestSample", ProgramWithOverlay(5001), true, "Contain too much additional bytes (maybe your data)Sent to jail !"},
        {"Win32/Sality.A", ProgramWithOverlay(0), true, "Sent to jail !"},
        {"Win32/Sality.A", ProgramWithOverlay(6000), true, "Contain too much additional bytes (maybe your data)Sent to jail !"},
        {"Win32/Sality.A", ProgramWithOverlay(5000), true, "Sent to jail !"},
        {"Virus file", kOffice, true, "Sent to jail !"},
        {"Virus file", "plain text of the malware itself, long enough to be a file" + std::string(100, '.'), false,
         "Has been deleted !"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string file = "f" + std::to_string(i) + ".exe";
        // Rows accumulate across cases, but earlier rows are already fixed, so "Fix" acts only on
        // the newly checked row.
        const int row = Detected(c.name, file, c.content);
        Malware().SetChecked(row, true);
        const std::size_t before = Records();
        Click(f().cmdFixMalware);
        EXPECT_EQ(Name(row), kDone + c.name) << i;
        EXPECT_EQ(Info(row), c.info) << i;
        EXPECT_EQ(Malware().Icon(row), c.quarantined ? kIconQuarantined : kIconRemoved) << i;
        EXPECT_EQ(Records(), before + (c.quarantined ? 1 : 0)) << i;
        EXPECT_FALSE(app.temp.Exists("Work/" + file)) << i;
    }
}

TEST_F(FixActionsTest, ARowWhoseFileAnEarlierRowRemovedIsDone) {
    // Two rows for one file (two detectors, two paths to it): the first row's delete fixes both.
    Detected("Detect With FSD", "setup.exe", "MZ installer");
    // The second row names the same file, but its own remembered identity was taken while the file
    // existed. After row 0 deletes the file, row 1 ends done with kRemovedEarlierInfo.
    Finding(Malware(), "Detect With FSD", app.DrivePath("Work\\setup.exe"), "Virus file", 0);
    // A file that was gone before the fix is no such row: it stays a failure.
    Detected("Velnor.TestSample", "gone.exe", "MZ gone");
    // This file is removed before any fix, so its row does not count as removed earlier. It fails
    // and shows one warning.
    std::filesystem::remove(app.temp.NativePath("Work/gone.exe"));

    Click(f().cmdFixMalwareAll);
    EXPECT_EQ(Name(0), kDone + "Detect With FSD");
    EXPECT_EQ(Info(0), "Has been deleted !");
    EXPECT_EQ(Name(1), kDone + "Detect With FSD");
    EXPECT_EQ(Info(1), kRemovedEarlierInfo);
    EXPECT_EQ(Malware().Icon(1), kIconRemoved);
    EXPECT_EQ(Name(2), "! - Velnor.TestSample");
    EXPECT_EQ(Shown().size(), 2u) << "the confirmation, and one warning for the file that was gone";
}

TEST_F(FixActionsTest, FileThatWillNotBeDeletedGoesToQuarantineAfterAWarning) {
    // A file another program holds: the delete fails, and so does the quarantine's.
    Detected("Velnor.TestSample", "held.exe", ProgramWithOverlay(0));
    FaultyContext faulty(app.platform);
    // The jail settings are copied so that the faulty context writes its records into the folder
    // Records() lists.
    faulty.ctx.jail = ctx().jail;
    faulty.files.refuseDelete = true;
    Malware().SetSelected(0, true);
    faulty.ctx.findings = ctx().findings;  // the rows the detectors added
    // The file cannot be deleted, so the fix warns and quarantines. The record is written, but
    // removing the source is refused again.
    FixMalwareRows(faulty.ctx, Malware(), FixScope::Selected, kMainFixScrollThreshold);

    ASSERT_EQ(app.dialogs.shown.size(), 2u);
    EXPECT_EQ(app.dialogs.shown[1].text, "The - Velnor.TestSample: Can't be deleted and will try to quarantine automatically");
    EXPECT_EQ(app.dialogs.shown[1].title, "Velnor DireDuvuz");
    EXPECT_EQ(app.dialogs.shown[1].style, mb::kOk | mb::kIconWarning);
    EXPECT_EQ(Name(0), "! - Velnor.TestSample");
    EXPECT_EQ(Info(0), "Sent to jail but fail remove source !!");
    // The failed row keeps icon 0, yet it counts as handled, so HasUnfixedRows is false.
    EXPECT_EQ(Malware().Icon(0), 0);
    EXPECT_EQ(Records(), 1u);
    EXPECT_TRUE(app.temp.Exists("Work/held.exe"));
    EXPECT_FALSE(HasUnfixedRows(Malware())) << "a failed row counts as handled";

    // The other program lets go while the warning is up: the quarantine takes the file.
    Detected("Velnor.TestSample", "released.exe", ProgramWithOverlay(0));
    // The refusal is lifted when the warning box is shown. This proves the warning comes before
    // the quarantine's own delete, which then succeeds.
    app.dialogs.onShow = [&](const headless::HeadlessDialogs::Shown& box) {
        if (box.style & mb::kIconWarning) faulty.files.refuseDelete = false;
    };
    Malware().SetSelected(0, false);
    Malware().SetSelected(1, true);
    faulty.ctx.findings = ctx().findings;  // the rows the detectors added
    FixMalwareRows(faulty.ctx, Malware(), FixScope::Selected, kMainFixScrollThreshold);
    EXPECT_EQ(Name(1), kDone + "Velnor.TestSample");
    EXPECT_EQ(Info(1), "Sent to jail !");
    EXPECT_EQ(Malware().Icon(1), kIconQuarantined);
    EXPECT_FALSE(app.temp.Exists("Work/released.exe"));
    EXPECT_EQ(Records(), 2u);
}

TEST_F(FixActionsTest, MissingFileEndsAsAFailedQuarantine) {
    Detected("Velnor.TestSample", "gone.exe", "MZ gone before the fix");
    std::filesystem::remove(app.temp.NativePath("Work/gone.exe"));
    Click(f().cmdFixMalwareAll);
    EXPECT_EQ(Name(0), "! - Velnor.TestSample");
    EXPECT_EQ(Info(0), "Fail sent to jail and remove source !!");
    EXPECT_EQ(Shown().size(), 2u) << "the confirmation and the warning";
}

TEST_F(FixActionsTest, EveryFailedWriteOfTheQuarantineKeepsTheFile) {
    // An overlay of 3000 bytes under the name Win32/Sality.A leads to quarantine, so each fault
    // below hits the store's writes.
    const std::string content = ProgramWithOverlay(3000);
    FaultyContext faulty(app.platform);
    faulty.ctx.jail = ctx().jail;
    std::vector<std::pair<std::string, std::function<void(FaultyFiles&)>>> faults = {
        {"the disk is full", [](FaultyFiles& f) { f.diskFull = true; }},
        {"no file can be created", [](FaultyFiles& f) { f.refuseCreate = true; }},
        {"the flush is refused", [](FaultyFiles& f) { f.refuseFlush = true; }},
        {"every replace is refused", [](FaultyFiles& f) { f.refuseEveryReplace = true; }},
    };
    // failWrite = n fails the n-th write, for n = 1 to 4, so each of the first four writes fails
    // in turn.
    for (int n = 1; n <= 4; ++n) faults.push_back({"write " + std::to_string(n), [n](FaultyFiles& f) { f.failWrite = n; }});
    for (const auto& [what, set] : faults) {
        // The list is cleared so that row 0 is this case's row, and Heal resets every fault before
        // this case sets its own.
        Malware().Clear();
        Detected("Win32/Sality.A", "victim.exe", content);
        const auto before = ListQuarantineRecords(ctx(), ctx().jail.QuarantineFolder);
        faulty.files.Heal();
        set(faulty.files);
        faulty.ctx.findings = ctx().findings;  // the rows the detectors added
        FixMalwareRows(faulty.ctx, Malware(), FixScope::All, kMainFixScrollThreshold);
        const auto after = ListQuarantineRecords(ctx(), ctx().jail.QuarantineFolder);
        // Some faults may not hit any write the store makes. In that case the record must be
        // complete: extracting it reproduces the original bytes.
        if (Info(0) == kQuarantineDoneText) {
            // The fault missed what the store writes: the record holds the whole file.
            ASSERT_EQ(after.size(), before.size() + 1) << what;
            EXPECT_FALSE(app.temp.Exists("Work/victim.exe")) << what;
            ASSERT_EQ(ExtractQuarantined(ctx(), ctx().jail.QuarantineFolder + "\\" + after.back().recordName,
                                         app.DrivePath("Work\\out.exe")),
                      ExtractResult::Extracted);
            EXPECT_EQ(app.temp.Read("Work/out.exe"), content) << what;
            continue;
        }
        // When the fault hits, the file is left exactly as it was and no partial record stays in
        // the quarantine folder.
        EXPECT_EQ(Name(0), "! - Win32/Sality.A") << what;
        EXPECT_EQ(Info(0), "Fail sent to jail and remove source !!") << what;
        EXPECT_EQ(app.temp.Read("Work/victim.exe"), content) << what;
        EXPECT_EQ(after.size(), before.size()) << what;
    }
}

// ------------------------------------------------------------------------ disinfection

TEST_F(FixActionsTest, CleanersMarkWhatTheyDid) {
    app.temp.Write("Work/page.htm", "<p>home</p><SCRIPT Language=VBScript>drop</SCRIPT>");
    app.temp.Write("Work/other.htm", "<p>home</p><script>nothing of ours</script>");
    app.temp.Write("Work/carrier.exe", "worm|||||MZone|||||MZtwo|||||MZthree");
    app.temp.Write("Work/notgael.exe", ProgramWithOverlay(0));
    std::string stuffed = "worm";
    // Gives 300 programs, "MZ1" to "MZ300", after the worm body. The cases below expect only the
    // first 256 to be restored.
    for (int n = 1; n <= 300; ++n) stuffed += "|||||MZ" + std::to_string(n);
    app.temp.Write("Work/stuffed.exe", stuffed);
    struct Case {
        const char* name;
        const char* file;
        std::string mark, info;
        int icon;
        bool fileStays;
    };
    const Case cases[] = {
        {"W32\\Ramnit.A|script", "page.htm", kDone, kPageCleanedInfo, kIconRemoved, false},
        {"W32\\Ramnit.A|script", "other.htm", "! - ", kPageNotCleanedInfo, 1, true},
        {"W32/Srigala.A", "carrier.exe", kDone, "3 Restored", kIconRemoved, false},
        // More programs than one restore writes: the first ones come out, the carrier stays.
        {"W32/Srigala.A", "stuffed.exe", "! - ", "256 Restored, 300 found: the rest stays in the file !!", 1, true},
        {"Win32/Gaelicum.A", "notgael.exe", "! - ", "Fail Disinfected", 1, true},
        {"Chirb@mm", "notgael.exe", "! - ", "Fail Disinfected", 1, true},
    };
    for (const Case& c : cases) {
        // All rows share the info "Infected file" and icon 1, and a failed cleaner row keeps that
        // icon.
        Finding(Malware(), c.name, app.DrivePath(std::string("Work\\") + c.file), "Infected file", 1);
    }
    Click(f().cmdFixMalwareAll);
    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
        const Case& c = cases[row];
        EXPECT_EQ(Name(row), c.mark + c.name) << row;
        EXPECT_EQ(Info(row), c.info) << row;
        EXPECT_EQ(Malware().Icon(row), c.icon) << row;
        EXPECT_EQ(app.temp.Exists(std::string("Work/") + c.file), c.fileStays) << row;
    }
    EXPECT_EQ(app.temp.Read("Work/page.htm.html"), "<p>home</p>");
    EXPECT_EQ(app.temp.Read("Work/carrier.exe_FULL_RESTORE/file_restore_(3).exe"), "MZthree");
    EXPECT_EQ(app.temp.Read("Work/stuffed.exe_FULL_RESTORE/file_restore_(256).exe"), "MZ256");
    EXPECT_FALSE(app.temp.Exists("Work/stuffed.exe_FULL_RESTORE/file_restore_(257).exe"));
    // Even failed cleaner rows add no quarantine record.
    EXPECT_EQ(Records(), 0u) << "rows with a cleaner are never quarantined";
}

TEST_F(FixActionsTest, DetectedEntryPointInfectionsComeBackAsTheirHosts) {
    using test_support::EntryPointVirus;
    for (const auto& [virus, name] : {std::pair{EntryPointVirus::Gaelicum, "Win32/Gaelicum.A"},
                                      std::pair{EntryPointVirus::Chirb, "Chirb@mm"}}) {
        SCOPED_TRACE(name);
        Malware().Clear();
        test_support::PeLayout clean;
        // Builds a program infected by the given virus. ScanFile must detect it under the name the
        // table pairs with it.
        const Bytes infected = test_support::BuildPe(test_support::InfectedProgram(virus, clean));
        app.temp.Write("Work/host.exe", infected);
        ASSERT_TRUE(ScanFile(ctx(), app.DrivePath("Work\\host.exe")));
        ASSERT_EQ(Malware().RowCount(), 1);
        ASSERT_EQ(Name(0), name) << "the engine's own detection";

        Click(f().cmdFixMalwareAll);
        EXPECT_EQ(Name(0), kDone + name);
        EXPECT_EQ(Info(0), "Success Disinfected");
        EXPECT_EQ(Malware().Icon(0), kIconRemoved);
        const std::string repaired = app.temp.Read("Work/host.exe");
        const Bytes original = test_support::BuildPe(test_support::CleanThreeSectionProgram());
        // The repaired host has the same size as the clean program built from
        // CleanThreeSectionProgram, and a rescan reports nothing.
        EXPECT_EQ(repaired.size(), original.size());
        Malware().Clear();
        EXPECT_FALSE(ScanFile(ctx(), app.DrivePath("Work\\host.exe"))) << "nothing left to find";
    }
}

// ------------------------------------------------------------------------ hidden objects

TEST_F(FixActionsTest, UnhideClearsTheAttributesOfFilesAndFolders) {
    app.temp.Write("Stick/!notes.txt", "notes");
    app.temp.MakeFolder("Stick/private");
    app.temp.Write("Stick/stuck.txt", "attributes that will not change");
    constexpr std::uint32_t kHiding = platform::attr::kHidden | platform::attr::kSystem | platform::attr::kReadOnly;
    // Sets hidden, system and read-only on the path, then adds a row that is marked cut.
    const auto hide = [&](const std::string& rel, const char* info, int icon) {
        const std::string path = app.DrivePath(rel);
        EXPECT_TRUE(app.files.SetAttributes(path, kHiding));
        const int row = Finding(Hidden(), FileNamePart(path), path, info, icon);
        Hidden().SetCut(row, true);
        return path;
    };
    const std::string notes = hide("Stick\\!notes.txt", "Hidden File", 0);
    const std::string folder = hide("Stick\\private", "Hidden Folder", 1);

    Click(f().cmdFixHiddenAll);
    EXPECT_TRUE(app.dialogs.shown.empty()) << "unhiding asks nothing";
    // The "!" here is part of the file name, not the failed mark, and the row is still fixed.
    EXPECT_EQ(Hidden().Text(0, kColumnName), kDone + "!notes.txt") << "a name that begins with ! is still fixed";
    EXPECT_EQ(Hidden().Text(0, kColumnInfo), "File Normalized");
    EXPECT_EQ(Hidden().Text(1, kColumnName), kDone + "private");
    EXPECT_EQ(Hidden().Text(1, kColumnInfo), "Folder Normalized");
    EXPECT_FALSE(Hidden().Cut(0) || Hidden().Cut(1));
    EXPECT_EQ(app.files.GetAttributes(notes) & kHiding, 0u);
    // For the folder, only the hidden and system bits are checked.
    EXPECT_EQ(app.files.GetAttributes(folder) & (platform::attr::kHidden | platform::attr::kSystem), 0u);

    // Attributes that will not change: the row says so and stays hidden-looking.
    const std::string stuck = hide("Stick\\stuck.txt", "Hidden File", 0);
    FaultyContext faulty(app.platform);
    // Attribute changes are refused, so only the new third row is attempted, and it fails. It
    // stays marked cut, and its file stays hidden.
    faulty.files.refuseAttributes = true;
    faulty.ctx.findings = ctx().findings;  // the rows the detectors added
    FixHiddenRows(faulty.ctx, Hidden(), FixScope::All);
    EXPECT_EQ(Hidden().Text(2, kColumnName), "! - stuck.txt");
    EXPECT_EQ(Hidden().Text(2, kColumnInfo), "Cannot be normalized !!");
    EXPECT_TRUE(Hidden().Cut(2));
    EXPECT_NE(app.files.GetAttributes(stuck) & platform::attr::kHidden, 0u);

    // Fixed and failed rows are skipped the next time.
    EXPECT_TRUE(app.files.SetAttributes(notes, platform::attr::kHidden));
    Click(f().cmdFixHiddenAll);
    EXPECT_NE(app.files.GetAttributes(notes) & platform::attr::kHidden, 0u);
    EXPECT_NE(app.files.GetAttributes(stuck) & platform::attr::kHidden, 0u);
}

// A file that cannot change, as the system makes it: immutable (chattr +i), or on a folder mounted
// read-only. Undone when the test ends, so that the temporary folder can go.
class Unchangeable {
public:
    // Returns null when the immutable flag cannot be set, for example without the needed
    // privilege, and the test then skips.
    static std::unique_ptr<Unchangeable> Immutable(const std::string& native) {
        auto held = std::unique_ptr<Unchangeable>(new Unchangeable);
        held->file_ = native;
        return held->SetImmutable(true) ? std::move(held) : nullptr;
    }
    static std::unique_ptr<Unchangeable> ReadOnlyMount(const std::string& source, const std::string& target) {
        auto held = std::unique_ptr<Unchangeable>(new Unchangeable);
        // The bind mount must exist before it can be remounted read-only.
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
        // mount_ is set before the remount, so if the remount fails, destroying the object still
        // undoes the bind.
        held->mount_ = target;
        const bool readOnly = mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        return readOnly ? std::move(held) : nullptr;
    }
    // Clears the flag and unmounts, so the temporary folder can be removed afterwards.
    ~Unchangeable() {
        if (!file_.empty()) SetImmutable(false);
        if (!mount_.empty()) umount(mount_.c_str());
    }

private:
    Unchangeable() = default;
    bool SetImmutable(bool on) {
        // O_NONBLOCK keeps open from blocking on special files. Reading the flags first means only
        // the immutable bit changes.
        const int fd = open(file_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return ok;
    }
    std::string file_, mount_;
};

TEST_F(FixActionsTest, UnhideOfAFileThatCannotChangeIsNoSuccess) {
    app.temp.Write("Stick/locked.txt", "immutable");
    app.temp.Write("Source/mounted.txt", "on a read-only mount");
    app.temp.MakeFolder("Stick/ro");
    for (const char* rel : {"Stick/locked.txt", "Source/mounted.txt"}) {
        // The attribute is written before the file becomes unchangeable, because afterwards it
        // could not be set at all.
        if (setxattr(app.temp.NativePath(rel).c_str(), "user.DOSATTRIB", "0x6", 3, 0) != 0) {
            GTEST_SKIP() << "no user attributes here";
        }
    }
    const auto immutable = Unchangeable::Immutable(app.temp.NativePath("Stick/locked.txt"));
    const auto readOnly = Unchangeable::ReadOnlyMount(app.temp.NativePath("Source"), app.temp.NativePath("Stick/ro"));
    if (!immutable || !readOnly) GTEST_SKIP() << "neither chattr +i nor a read-only bind mount can be made here";
    const std::string locked = app.DrivePath("Stick\\locked.txt");
    // The file created under Source is reached through the read-only bind at Stick/ro.
    const std::string mounted = app.DrivePath("Stick\\ro\\mounted.txt");
    Finding(Hidden(), "locked.txt", locked, "Hidden File", 0);
    Finding(Hidden(), "mounted.txt", mounted, "Hidden File", 0);

    Click(f().cmdFixHiddenAll);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(Hidden().Text(row, kColumnName), std::string("! - ") + (row == 0 ? "locked.txt" : "mounted.txt"));
        EXPECT_EQ(Hidden().Text(row, kColumnInfo), "Cannot be normalized !!") << row;
    }
    constexpr std::uint32_t kHiddenSystem = platform::attr::kHidden | platform::attr::kSystem;
    // Both files still carry hidden and system, so the unhide changed nothing on either.
    EXPECT_EQ(app.files.GetAttributes(locked) & kHiddenSystem, kHiddenSystem);
    EXPECT_EQ(app.files.GetAttributes(mounted) & kHiddenSystem, kHiddenSystem);
}

// ------------------------------------------------------------------------ protected system files

TEST_F(FixActionsTest, ProtectedSystemFilesAreLeftAlone) {
    Detected("Velnor.TestSample", "ntoskrnl.exe", "MZ system");
    Detected("Velnor.TestSample", "other.exe", "MZ other");
    app.temp.Write("Work/hal.dll", "MZ hidden system file");
    const std::string hal = app.DrivePath("Work\\hal.dll");
    ASSERT_TRUE(app.files.SetAttributes(hal, platform::attr::kHidden | platform::attr::kSystem));
    Finding(Hidden(), "hal.dll", hal, "Hidden File", 0);
    // The list names them in other letter cases.
    app.protection.list = std::vector<std::string>{app.DrivePath("WORK\\NTOSKRNL.EXE"), app.DrivePath("work\\Hal.DLL")};
    ASSERT_GT(BuildProtectedFileList(ctx()), 0u);

    // Two rounds show that protected rows keep their "File System" state and are never acted on by
    // a later fix.
    for (int round = 0; round < 2; ++round) {
        Click(f().cmdFixMalwareAll);
        Click(f().cmdFixHiddenAll);
        EXPECT_EQ(Name(0), "File System") << round;
        EXPECT_EQ(Info(0), "File is needed by system to run normally !") << round;
        EXPECT_EQ(Malware().Icon(0), kIconProtected) << round;
        EXPECT_EQ(app.temp.Read("Work/ntoskrnl.exe"), "MZ system") << round;
        EXPECT_EQ(Hidden().Text(0, kColumnName), "File System") << round;
        EXPECT_EQ(Hidden().Text(0, kColumnInfo), "File is needed by system to run normally !") << round;
        EXPECT_EQ(Hidden().Icon(0), kIconHiddenProtected) << round;
        EXPECT_NE(app.files.GetAttributes(hal) & platform::attr::kHidden, 0u) << round;
    }
    EXPECT_EQ(Name(1), kDone + "Velnor.TestSample");
    // Row 1 is fixed normally. The protected row is never counted as handled.
    EXPECT_TRUE(HasUnfixedRows(Malware())) << "a protected row stays unhandled";
}

// ------------------------------------------------------------------------ registry rows

TEST_F(FixActionsTest, RegistryRowsAreDeletedOrResetInTheRegistry) {
    test_support::CheckRegistryFixes(ctx(), app.List(f().lvRegistry), platform::regroot::kLocalMachine,
                                     "Software\\VelnorFix");
}

TEST_F(FixActionsTest, RegistryValueThatMayNotBeChangedIsNotShownFixed) {
    app.registry.PutString(platform::regroot::kLocalMachine, "Software\\Run", "evil", "C:\\evil.exe");
    // The registry refuses changes under this key, so deleting the value fails.
    app.registry.DenyChanges(platform::regroot::kLocalMachine, "Software\\Run");
    headless::HeadlessListView& list = app.List(f().lvRegistry);
    AddFinding(list, "evil", "HKEY_LOCAL_MACHINE\\Software\\Run\\evil", "", "Startup Virus (Win32/Test)", 2,
               kMainScrollThreshold);
    list.SetChecked(0, true);
    Click(f().cmdFixReg);
    EXPECT_EQ(app.dialogs.shown.at(0).text,
              "Are you sure to fixed checked item ?\rchecked item will be fixed : 1\rchecked item has been fixed : 0");
    EXPECT_EQ(list.Text(0, kColumnName), "! - evil");
    EXPECT_EQ(list.Text(0, kColumnInfo), "Cannot be fixed !!");
    // The failed row keeps its icon 2, and the value is still in the registry.
    EXPECT_EQ(list.Icon(0), 2);
    EXPECT_TRUE(app.registry.Get(platform::regroot::kLocalMachine, "Software\\Run", "evil").has_value());

    // The failed row now counts among the fixed rows in the confirmation.
    Click(f().cmdFixReg);
    EXPECT_EQ(app.dialogs.shown.back().text,
              "Are you sure to fixed checked item ?\rchecked item will be fixed : 0\rchecked item has been fixed : 1");
}


TEST(RegistryFixRows, TheColumnsNameTheValueAndTheAction) {
    struct Case {
        const char* name;
        const char* keyPath;
        const char* information;
        RegistryAction action;
        const char* root;
        const char* subkey;
        const char* valueName;
        const char* expected;
    };
    // The value name is the last part of the key path, and a " => ..." suffix carrying the current
    // value is dropped. "(Default)" gives an empty value name. "Bad DWORD/String Value, Should :
    // x" selects a write with x expected, and infos with no known form give None. A key path with
    // no backslash gives an empty subkey.
    const Case cases[] = {
        {"svchost", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\svchost", "Startup Virus (Win32/Test)",
         RegistryAction::DeleteValue, "HKLM", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "svchost", ""},
        {"x", "HKEY_CURRENT_USER\\Software\\Run\\x", "Startup Dangerous", RegistryAction::DeleteValue,
         "HKEY_CURRENT_USER", "Software\\Run", "x", ""},
        {"Hidden", "HKEY_CURRENT_USER\\Software\\Explorer\\Advanced\\Hidden => 2", "Bad DWORD Value, Should : 1",
         RegistryAction::WriteDword, "HKEY_CURRENT_USER", "Software\\Explorer\\Advanced", "Hidden", "1"},
        {"(Default)", "HKEY_CLASSES_ROOT\\exefile\\shell\\open\\command\\(Default) => x.exe %1",
         "Bad String Value, Should : \"%1\" %*", RegistryAction::WriteString, "HKEY_CLASSES_ROOT",
         "exefile\\shell\\open\\command", "", "\"%1\" %*"},
        {"SCRNSAVE.EXE", "HKEY_CURRENT_USER\\Control Panel\\Desktop\\SCRNSAVE.EXE",
         "Bad String Value, Should : C:\\WINDOWS\\system32\\logon.scr", RegistryAction::WriteString,
         "HKEY_CURRENT_USER", "Control Panel\\Desktop", "SCRNSAVE.EXE", "C:\\WINDOWS\\system32\\logon.scr"},
        {"NoDriveTypeAutoRun", "HKEY_LOCAL_MACHINE\\Policies\\Explorer\\NoDriveTypeAutoRun", "Useless Value, Should be deleted",
         RegistryAction::DeleteValue, "HKEY_LOCAL_MACHINE", "Policies\\Explorer", "NoDriveTypeAutoRun", ""},
        {"evil", "HKEY_LOCAL_MACHINE\\Software\\Run\\evil", "Malware Startup", RegistryAction::DeleteValue,
         "HKEY_LOCAL_MACHINE", "Software\\Run", "evil", ""},
        {"v", "HKCU\\v", "Something else entirely", RegistryAction::None, "HKCU", "", "v", ""},
        {"v", "HKCU", "Bad DWORD Valu", RegistryAction::None, "HKCU", "", "v", ""},
        {"PW", "HKCU\\Run\\PW", "Startup Virus (PW:Win32/Mabezat.A)", RegistryAction::DeleteValue, "HKCU", "Run", "PW",
         "Win32/Mabezat.A)"},
    };
    for (const Case& c : cases) {
        const RegistryFix fix = ParseRegistryFix(c.name, c.keyPath, c.information);
        EXPECT_EQ(fix.action, c.action) << c.keyPath;
        EXPECT_EQ(fix.rootName, c.root) << c.keyPath;
        EXPECT_EQ(fix.subkey, c.subkey) << c.keyPath;
        EXPECT_EQ(fix.valueName, c.valueName) << c.keyPath;
        EXPECT_EQ(fix.expected, c.expected) << c.keyPath;
    }
}

TEST(RegistryFixRows, DwordTextsThatFitThirtyTwoBits) {
    EXPECT_EQ(DwordFromText("0"), 0u);
    EXPECT_EQ(DwordFromText("145"), 145u);
    EXPECT_EQ(DwordFromText("-1"), 0xFFFFFFFFu);
    EXPECT_EQ(DwordFromText("4294967295"), 0xFFFFFFFFu);
    // Leading or trailing spaces, hex, words and the empty string are rejected, as are 4294967296
    // and anything below -2147483648.
    for (const char* bad : {"", " 1", "1 ", "4294967296", "-2147483649", "0x10", "one"}) {
        EXPECT_EQ(DwordFromText(bad), std::nullopt) << bad;
    }
}

// ------------------------------------------------------------------------ buttons, menu and alert window

TEST_F(FixActionsTest, ButtonsOfTheListAreOffWhileItsFixRuns) {
    Detected("Velnor.TestSample", "a.exe", "MZ sample a");
    // All three buttons start enabled, so the check during the fix shows which ones the fix itself
    // turned off.
    for (const auto* b : {&f().cmdFixMalware, &f().cmdFixMalwareAll, &f().cmdFixHidden}) (*b)->SetEnabled(true);
    bool seen = false;
    // Runs at the fix's first yield. Only the malware list's two buttons are off, and the hidden
    // list's button stays on.
    app.loop.AtYield(1, [&] {
        seen = true;
        EXPECT_FALSE(f().cmdFixMalware->Enabled() || f().cmdFixMalwareAll->Enabled());
        EXPECT_TRUE(f().cmdFixHidden->Enabled());
    });
    Click(f().cmdFixMalwareAll);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(f().cmdFixMalware->Enabled() && f().cmdFixMalwareAll->Enabled());
}

TEST_F(FixActionsTest, ButtonsComeBackWhenAFixThrows) {
    Detected("Velnor.TestSample", "a.exe", "MZ sample a");
    headless::HeadlessListView& registry = app.List(f().lvRegistry);
    AddFinding(registry, "evil", "HKEY_LOCAL_MACHINE\\Software\\Run\\evil", "", "Startup Virus (Win32/Test)", 2,
               kMainScrollThreshold);
    using Buttons = std::pair<const std::unique_ptr<ui::Button>*, const std::unique_ptr<ui::Button>*>;
    const Buttons pairs[] = {{&f().cmdFixMalwareAll, &f().cmdFixMalware}, {&f().cmdFixRegAll, &f().cmdFixReg}};
    // What the program's barrier catches further up: the fix ends by an exception at its first yield.
    app.loop.EveryYield([] { throw std::runtime_error("out of memory in the middle of a fix"); });
    for (const auto& [button, other] : pairs) {
        EXPECT_THROW(Click(*button), std::runtime_error);
        // Both buttons of the clicked list are enabled again even though the fix ended by an
        // exception.
        EXPECT_TRUE((*button)->Enabled() && (*other)->Enabled()) << "the list's buttons are on again";
    }
    app.loop.EveryYield(nullptr);
}

TEST_F(FixActionsTest, MenuFixesTheListLastRightClicked) {
    Detected("Velnor.TestSample", "a.exe", "MZ sample a");
    app.temp.Write("Stick/h.txt", "hidden");
    Finding(Hidden(), "h.txt", app.DrivePath("Stick\\h.txt"), "Hidden File", 0);
    Malware().SetChecked(0, true);
    Hidden().SetChecked(0, true);
    headless::HeadlessMenu& menu = app.Menu(f().mnAct);

    // A category that names no list makes mnFixA do nothing.
    f().ContextCategory = "OTHER";
    menu.Item("mnFixA")->onClick();
    EXPECT_EQ(Name(0), "Velnor.TestSample");

    // A right click on a row sets ContextCategory to that row's list, and mnFixC then fixes only
    // that list's checked rows.
    Hidden().ClickItem(0, ui::MouseButton::Right);
    EXPECT_EQ(f().ContextCategory, kCategoryHidden);
    menu.Item("mnFixC")->onClick();
    EXPECT_EQ(Hidden().Text(0, kColumnName), kDone + "h.txt");
    EXPECT_EQ(Name(0), "Velnor.TestSample");

    Malware().ClickItem(0, ui::MouseButton::Right);
    menu.Item("mnFixC")->onClick();
    EXPECT_EQ(Name(0), kDone + "Velnor.TestSample");
}

TEST_F(FixActionsTest, AlertWindowFixesItsOwnListAndScrollsPastTen) {
    headless::HeadlessListView& alert = app.List(app.rtp->lvRTP);
    for (int i = 0; i < 12; ++i) {
        const std::string file = "g" + std::to_string(i) + ".exe";
        app.temp.Write("Work/" + file, "MZ guard " + file);
        // The rows go into the alert window's own list, with the alert scroll threshold.
        Finding(alert, "Velnor.TestSample", app.DrivePath("Work\\" + file), "Virus file", 0, kAlertScrollThreshold);
    }
    // Row 11 is the twelfth row, past the first ten, so fixing it scrolls the list.
    alert.SetSelected(11, true);
    const int scrolled = alert.ScrolledPixels();
    app.Button(app.rtp->cmdDelete[1]).Click();
    EXPECT_EQ(app.dialogs.shown.back().text,
              "Are you sure to fixed selected item ?\rselected item will be fixed : 1\rselected item has been fixed : 0");
    EXPECT_EQ(alert.Text(11, kColumnName), kDone + "Velnor.TestSample");
    EXPECT_EQ(alert.Text(10, kColumnName), "Velnor.TestSample");
    EXPECT_EQ(alert.ScrolledPixels() - scrolled, 2 * kFixScrollPixels) << "rows 11 and 12 scroll";

    // cmdDelete[0] fixes every row of the alert list and adds nothing to the main malware list.
    app.Button(app.rtp->cmdDelete[0]).Click();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(alert.Text(i, kColumnName), kDone + "Velnor.TestSample") << i;
    EXPECT_EQ(Malware().RowCount(), 0);
}

TEST_F(FixActionsTest, ScanRunInsideTheFixEndsIt) {
    for (int i = 0; i < 3; ++i) Detected("Velnor.TestSample", "s" + std::to_string(i) + ".exe", "MZ sample");
    // At the first row's yield a new run empties the lists and finds new rows.
    app.loop.AtYield(1, [&] {
        ResetScanState(ctx());
        Detected("Velnor.TestSample", "new0.exe", "MZ new");
        Detected("Velnor.TestSample", "new1.exe", "MZ new");
        Detected("Velnor.TestSample", "new2.exe", "MZ new");
    });
    Click(f().cmdFixMalwareAll);
    // None of the new rows is marked, and their files stay.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(Name(row), "Velnor.TestSample") << row;
    EXPECT_TRUE(app.temp.Exists("Work/new1.exe"));
}

}  // namespace
}  // namespace velnor
