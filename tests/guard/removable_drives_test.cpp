// The removable-drive poll over drive letters a test plugs and pulls, the scan of a new drive
// alone, and the Guardian folders.
#include "guard/removable_drives.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/settings.h"
#include "scan/scan_run.h"
#include "tests/support/result_rows.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using platform::DriveType;
using test_support::TestApp;

// The standard antivirus test string; scans report a file holding it, so one file yields one
// malware row.
constexpr std::string_view kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

class RemovableDrivesTest : public ::testing::Test {
protected:
    // A removable drive whose folder lies in the test's temporary folder.
    void Plug(char letter, const std::string& label = "STICK") {
        // The folder is named after the letter, so temp.Write("drive-G/...") puts files on drive
        // G.
        const std::string folder = app.temp.MakeFolder(std::string("drive-") + letter);
        // The mapping replaces any earlier one for the same letter, which lets a test pull and
        // plug a letter again.
        app.files.Drives().Set(letter, platform::posix::DriveMapping{folder, DriveType::Removable, label});
    }
    void Pull(char letter) { app.files.Drives().Remove(letter); }
    // One tick of tmFlash; the announcements it made (balloons and questions).
    std::vector<std::string> Tick() {
        // Counts are taken before the poll so that only what this tick added is returned.
        const std::size_t balloons = app.tray.requested.size();
        const std::size_t boxes = app.dialogs.shown.size();
        PollRemovableDrives(ctx);
        std::vector<std::string> said;
        for (std::size_t i = balloons; i < app.tray.requested.size(); ++i) said.push_back(app.tray.requested[i].text);
        for (std::size_t i = boxes; i < app.dialogs.shown.size(); ++i) {
            // Dialogs with the report title are left out, so only the announcement texts are
            // compared.
            if (app.dialogs.shown[i].title != kReportTitle) said.push_back(app.dialogs.shown[i].text);
        }
        return said;
    }
    // Gives the balloon text and then the question, in the order one announcing tick adds them;
    // drive is the " [ label (X) ]" part.
    static std::vector<std::string> Announced(const std::string& drive) {
        return {"Removable drive detected" + drive + " !",
                "Velnor DireDuvuzdetect new removable drive inserted, would you like to scan with Velnor DireDuvuz" + drive +
                    " ?"};
    }
    std::uint32_t Attributes(const std::string& drivePath) { return app.files.GetAttributes(drivePath); }

    TestApp app;
    // Declared after app, so app is built before the reference is bound to its context.
    Context& ctx = *app.ctx;
};

TEST_F(RemovableDrivesTest, OnlyADriveAboveTheLastKnownLetterIsAnnouncedAndPullingOneLowersIt) {
    Plug('E');
    // The snapshot keeps the highest removable letter present; here that is E.
    RememberRemovableDrive(ctx);
    EXPECT_EQ(app.form->RemovableDriveLetter, 'E');
    EXPECT_TRUE(Tick().empty()) << "a drive present at the snapshot is not new";

    Plug('F', "USBDISK");
    EXPECT_EQ(Tick(), Announced(" [ USBDISK (F) ]"));
    EXPECT_EQ(app.dialogs.shown.back().style, platform::mb::kYesNo | platform::mb::kIconWarning);
    // The first tick raised the remembered letter to F, so F is not new on the next tick.
    EXPECT_TRUE(Tick().empty()) << "announced once";

    Pull('F');
    // Pulling F brings the remembered letter back down to the highest drive still present, E.
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(app.form->RemovableDriveLetter, 'E');
    Plug('F', "USBDISK");
    EXPECT_EQ(Tick(), Announced(" [ USBDISK (F) ]")) << "plugged again";

    // A new drive below the remembered letter is not noticed.
    Pull('E');
    // E is below the remembered F, so neither pulling it nor plugging it again makes an
    // announcement.
    EXPECT_TRUE(Tick().empty());
    Plug('E');
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(app.form->RemovableDriveLetter, 'F');
}

TEST_F(RemovableDrivesTest, LettersOutsideCToUAreNeverAnnouncedAndAMissingLabelLeavesItsPlaceEmpty) {
    RememberRemovableDrive(ctx);
    // With no removable drive present, the remembered letter is 0.
    EXPECT_EQ(app.form->RemovableDriveLetter, 0);
    // A, B, V and Y are all outside C to U, so they are neither announced nor remembered.
    for (char letter : {'A', 'B', 'V', 'Y'}) Plug(letter);
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(app.form->RemovableDriveLetter, 0);

    Plug('U', "");
    // An empty label leaves two spaces between the brackets.
    EXPECT_EQ(Tick(), Announced(" [  (U) ]"));
}

TEST_F(RemovableDrivesTest, YesScansTheNewDriveAloneAndNoLeavesItKnown) {
    app.form->ck10->SetValue(1);  // AutoScanRemovable
    RememberRemovableDrive(ctx);
    // Holds a test file outside the drive, so a row for it would show that the scan went beyond G.
    app.temp.Write("outside/eicar.com", kEicar);
    Plug('G', "PHOTOS");
    app.temp.Write("drive-G/DCIM/eicar.com", kEicar);
    // The queued answer is the reply to the question that the next tick asks.
    app.dialogs.answers.push_back(platform::mb::kIdNo);
    Tick();
    // Even after No, G is remembered, so the same drive is not asked about again.
    EXPECT_EQ(app.form->RemovableDriveLetter, 'G');
    EXPECT_EQ(app.form->lvMalware->RowCount(), 0) << "No starts nothing";

    Pull('G');
    Tick();
    Plug('G', "PHOTOS");
    app.dialogs.answers.push_back(platform::mb::kIdYes);
    bool pollStoppedDuringRun = false;
    // The hook runs on each yield of the scan loop. While the scan runs it turns the timer on and
    // polls once, to see whether a poll during a run turns the timer off.
    app.loop.EveryYield([&] {
        if (!ctx.flags.ScanStopped) {
            app.Timer(app.form->tmFlash).SetEnabled(true);
            PollRemovableDrives(ctx);
            pollStoppedDuringRun = pollStoppedDuringRun || !app.form->tmFlash->Enabled();
        }
    });
    const std::vector<std::string> said = Tick();
    // Removes the hook so that later ticks run without it.
    app.loop.EveryYield(nullptr);

    EXPECT_EQ(said.front(), "Removable drive detected [ PHOTOS (G) ] !");
    EXPECT_NE(std::find(said.begin(), said.end(), "Scanning removable drive inserted [ PHOTOS (G) ] !"), said.end());
    const auto rows = test_support::Rows(*app.form->lvMalware);
    ASSERT_EQ(rows.size(), 1u) << "only the drive's file";
    EXPECT_EQ(rows[0].path, "G:\\DCIM\\eicar.com");
    EXPECT_TRUE(pollStoppedDuringRun) << "a tick during the run stops the poll";
    EXPECT_TRUE(app.form->tmFlash->Enabled()) << "the end of the run starts it again";
    // The single-drive target is empty again once the run is over.
    EXPECT_TRUE(app.form->SingleRootTarget.empty());
}

TEST_F(RemovableDrivesTest, AScanInstanceStopsThePollAtItsFirstTick) {
    // An app started with -s and a path is a scanning instance; its first poll turns the timer off
    // without announcing the removable drive E.
    TestApp scanning("-s " + std::string("C:\\x"));
    scanning.Timer(scanning.form->tmFlash).SetEnabled(true);
    scanning.files.Drives().Set('E', platform::posix::DriveMapping{scanning.temp.MakeFolder("e"), DriveType::Removable, ""});
    PollRemovableDrives(*scanning.ctx);
    EXPECT_FALSE(scanning.form->tmFlash->Enabled());
    EXPECT_TRUE(scanning.tray.requested.empty());
}

TEST_F(RemovableDrivesTest, GuardiansAreThreeNestedFoldersWithAttributesSevenMadeOnce) {
    Plug('E');
    // The page's list is filled when its tab is chosen.
    dynamic_cast<headless::HeadlessTabStrip&>(*app.form->TabTool).UserSelect(kTabGuardian);
    auto& drives = dynamic_cast<headless::HeadlessListBox&>(*app.form->Drive1);
    ASSERT_GE(drives.Count(), 2);
    // Drive items are shown as "letter: [label]".
    EXPECT_EQ(drives.Item(drives.SelectedIndex()), "c: [TEST]") << "C: is chosen first";
    int stick = -1;
    for (int i = 0; i < drives.Count(); ++i) {
        if (drives.Item(i) == "e: [STICK]") stick = i;
    }
    ASSERT_GE(stick, 0);
    drives.ClickItem(stick);

    // The first attempt makes the folders and reports it. The second finds the first folder
    // already there, so it stops without a dialog, and the folders stay as the first attempt made
    // them.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::size_t boxes = app.dialogs.shown.size();
        dynamic_cast<headless::HeadlessButton&>(*app.form->cmdCG).Click();
        // Three folders nested inside one another under the drive root.
        for (const char* path : {"E:\\autorun.inf", "E:\\autorun.inf\\CON", "E:\\autorun.inf\\CON\\NUL"}) {
            const std::uint32_t attributes = Attributes(path);
            ASSERT_NE(attributes, platform::attr::kInvalid) << path;
            // The mask covers the four attribute bits that the message names; all four must be
            // set.
            EXPECT_EQ(attributes & 0x17u, 0x17u) << path << ": a folder, system, hidden and read-only";
        }
        if (attempt == 0) {
            ASSERT_EQ(app.dialogs.shown.size(), boxes + 1);
            EXPECT_EQ(app.dialogs.shown.back().text, "Guardian has been Created");
            EXPECT_EQ(app.dialogs.shown.back().title, "Create Guardian");
            EXPECT_EQ(app.dialogs.shown.back().style, platform::mb::kOk | platform::mb::kIconInformation);
        } else {
            EXPECT_EQ(app.dialogs.shown.size(), boxes) << "the second attempt fails at the first folder, silently";
        }
    }

    // A file in the way stops the Guardian at its first step.
    app.temp.Write("drive-E/taken/autorun.inf", "[autorun]");
    EXPECT_FALSE(CreateGuardFolder(ctx, "E:\\taken", "autorun.inf"));
    EXPECT_FALSE(app.temp.Exists("drive-E/taken/autorun.inf/CON"));
}

TEST_F(RemovableDrivesTest, TheMenuEntryGuardsFourProgramNamesInTheWindowsFolder) {
    // The Windows folder must exist on the test drive before the menu entry can make folders
    // inside it.
    app.temp.MakeFolder("Windows");
    dynamic_cast<headless::HeadlessMenuItem&>(*app.form->mnucreateguradian).Click();
    for (const char* name : {"runonce.exe", "Explorermgr.exe", "WaterMark.exe", "scvh0st.exe"}) {
        const std::string guardian = app.DrivePath("Windows\\") + name;
        // Checks the deepest folder, NUL, for each of the four names.
        EXPECT_EQ(Attributes(guardian + "\\CON\\NUL") & 0x17u, 0x17u) << name;
    }
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_EQ(app.dialogs.shown.back().text, "Guardian has been Created");

    // One already there: the sequence stops at it, the names before it made, nothing shown.
    dynamic_cast<headless::HeadlessMenuItem&>(*app.form->mnucreateguradian).Click();
    EXPECT_EQ(app.dialogs.shown.size(), 1u);
}

}  // namespace
}  // namespace velnor
