/*
 * Tests reading and writing the eleven-box settings file. SaveSettings writes two section headers
 * and one "NNN-value" line per box, each ended by a lone CR, and LoadSettings reads the lines back
 * by position. The fixture's Boxes lists the form's check boxes in file order, so Read and Set
 * turn the form into an eleven-value array and back. Further tests cover odd input on load, the
 * effects a load applies to the form, the save button, failed saves, and the load at startup and
 * the save at exit.
 */
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/main_window.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "tests/support/faulty_files.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::TestApp;
using Values = std::array<int, 11>;

class SettingsFileTest : public ::testing::Test {
protected:
    // File order: ck1 to ck5 fill the five SCAN lines and ck7 to ck12 the six APP lines, and ck6
    // has no line, so index i of a Values array is the i-th value line after the headers are
    // skipped.
    std::array<ui::CheckBox*, 11> Boxes() {
        frmMain& f = *app.form;
        return {f.ck1.get(), f.ck2.get(), f.ck3.get(), f.ck4.get(), f.ck5.get(), f.ck7.get(),
                f.ck8.get(), f.ck9.get(), f.ck10.get(), f.ck11.get(), f.ck12.get()};
    }
    Values Read() {
        Values v{};
        const auto boxes = Boxes();
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = boxes[i]->Value();
        return v;
    }
    void Set(const Values& v) {
        const auto boxes = Boxes();
        for (std::size_t i = 0; i < v.size(); ++i) boxes[i]->SetValue(v[i]);
    }
    std::string Path() { return SettingsFilePath(*app.ctx); }

    TestApp app;
};

TEST_F(SettingsFileTest, SavedFileIsThirteenCrLinesAndReadsBack) {
    // The first five values go to SCAN and the last six to APP, so this pattern is written as SCAN
    // 1,0,1,0,0 and APP 1,0,1,0,1,0.
    const Values pattern{1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
    Set(pattern);
    SaveSettings(*app.ctx, Path());
    EXPECT_EQ(Path(), "C:\\Program\\main.ini");
    EXPECT_EQ(app.temp.Read("Program/main.ini"),
              "[SCAN]\r001-1\r002-0\r003-1\r004-0\r005-0\r[APP]\r001-1\r002-0\r003-1\r004-0\r005-1\r006-0\r");
    // The inverse pattern is set first, so the final comparison proves the load overwrote every
    // box.
    Set(Values{0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1});
    LoadSettings(*app.ctx, Path());
    EXPECT_EQ(Read(), pattern);
}

TEST_F(SettingsFileTest, LoadQuirks) {
    // Each case starts from these values, so a box the load leaves alone shows its default in the
    // expected array.
    const Values formDefaults{0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1};
    struct Case {
        const char* what;
        std::optional<std::string> file;
        Values expected;
    };
    const std::string full = "[SCAN]\r001-1\r002-1\r003-0\r004-\r005-1\r[APP]\r001-1\r002-1\r003-1\r004-1\r005-1\r006-1\r";
    // A missing or empty file sets every box to 0, not to its default. Past the end of a file
    // without a closing CR, each box gets the last value read again: after "003-1" boxes 4 to 11
    // are 1, while with the CR they are 0. In the refused-values case "2" is kept, "7" and the
    // overlong number are refused, so boxes 2 and 5 keep their default 1, and "003--1" (empty
    // second piece) and "x" give 0.
    const Case cases[] = {
        {"a line with nothing after its hyphen", full, {1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
        {"missing file", std::nullopt, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty file", "", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"cut after line 3 without CR", "[SCAN]\r001-0\r002-0\r003-1", {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"cut after line 3 with CR", "[SCAN]\r001-0\r002-0\r003-1\r", {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"headers are not read", "x\r9-1\r9-1\r9-1\r9-1\r9-1\rANY-THING-1\r9-0\r9-0\r9-0\r9-0\r9-0\r9-0\r",
         {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"the second piece counts, not the last", "[SCAN]\r001-1-0\r", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"values a box refuses keep the box", "[SCAN]\r001-2\r002-7\r003--1\r004-x\r005-99999999999",
         {2, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1}},
        {"CR LF lines still read", "[SCAN]\r\n001-1\r\n002-0\r\n003-1\r\n004-0\r\n005-1\r\n[APP]\r\n001-0\r\n002-1\r\n"
                                   "003-0\r\n004-1\r\n005-0\r\n006-1\r\n",
         {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        Set(formDefaults);
        app.temp.Write("Program/main.ini", "");
        if (c.file) {
            app.temp.Write("Program/main.ini", *c.file);
        } else {
            app.ctx->files.ForceDeleteFile(Path());
        }
        LoadSettings(*app.ctx, Path());
        EXPECT_EQ(Read(), c.expected) << c.what;
    }
}

TEST_F(SettingsFileTest, LoadAppliesProtectionPollingTopmostAndTrayChecks) {
    frmMain& f = *app.form;
    for (int on : {1, 0}) {
        const std::string v = std::to_string(on);
        app.temp.Write("Program/main.ini", "[SCAN]\r001-0\r002-0\r003-0\r004-0\r005-0\r[APP]\r001-" + v + "\r002-" + v +
                                               "\r003-0\r004-" + v + "\r005-" + v + "\r006-0\r");
        LoadSettings(*app.ctx, Path());
        EXPECT_EQ(app.ctx->flags.ProtectionEnabled, on == 1);
        EXPECT_EQ(f.mnEPro->Checked(), on == 1);
        EXPECT_EQ(f.mnRun->Checked(), on == 1);
        EXPECT_EQ(f.tmFlash->Enabled(), on == 1);
        EXPECT_EQ(app.Window().Topmost(), on == 1);
    }
}

TEST_F(SettingsFileTest, ContextMenuBoxRunsItsClickActionOnlyWhenTheValueChanges) {
    int clicks = 0;
    app.form->ck12->onClick = [&] { ++clicks; };
    app.temp.Write("Program/main.ini", "[SCAN]\r\r\r\r\r\r[APP]\r\r\r\r\r\r006-1\r");
    LoadSettings(*app.ctx, Path());
    EXPECT_EQ(clicks, 0) << "the box was already checked";
    app.temp.Write("Program/main.ini", "[SCAN]\r\r\r\r\r\r[APP]\r\r\r\r\r\r006-0\r");
    LoadSettings(*app.ctx, Path());
    // Loading 0 into the checked box is a change, so its click action runs exactly once.
    EXPECT_EQ(clicks, 1);
}

TEST_F(SettingsFileTest, SaveConfigurationWritesReadsAndAlwaysTellsToRestart) {
    app.form->ck9->SetValue(1);
    app.Button(app.form->cmdSave).Click();
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_EQ(app.dialogs.shown[0].text, "Restart Application for apply all change");
    EXPECT_EQ(app.dialogs.shown[0].title, "Velnor DireDuvuz");
    EXPECT_EQ(app.dialogs.shown[0].style, platform::mb::kIconInformation);
    EXPECT_NE(app.temp.Read("Program/main.ini").find("\r003-1\r004-1\r"), std::string::npos);
    EXPECT_TRUE(app.ctx->flags.ProtectionEnabled) << "loaded again after saving";
    // A second save shows the notice again.
    app.Button(app.form->cmdSave).Click();
    EXPECT_EQ(app.dialogs.shown.size(), 2u);
}

TEST_F(SettingsFileTest, AFailedSaveKeepsTheFileThatWasThere) {
    const std::string before = "[SCAN]\r001-1\r002-1\r003-1\r004-1\r005-1\r[APP]\r001-1\r002-1\r003-1\r004-1\r005-1\r006-1\r";
    // The faulty context shares the app's platform but sends file operations through FaultyFiles,
    // and its main form is the app's form, so the save reads the same boxes.
    test_support::FaultyContext faulty(app.platform);
    faulty.ctx.main = app.form;
    struct Fault {
        const char* what;
        std::function<void(test_support::FaultyFiles&)> set;
    };
    const Fault faults[] = {
        {"no file can be created", [](auto& f) { f.refuseCreate = true; }},
        {"the disk is full", [](auto& f) { f.diskFull = true; }},
        {"the flush is refused", [](auto& f) { f.refuseFlush = true; }},
        {"the replace is refused", [](auto& f) { f.refuseEveryReplace = true; }},
    };
    // All boxes are 0, so any save that got through would differ from the file written before.
    Set(Values{});
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        app.temp.Write("Program/main.ini", before);
        // Heal clears the previous fault, so each pass tests one fault alone.
        faulty.files.Heal();
        f.set(faulty.files);
        SaveSettings(faulty.ctx, Path());
        EXPECT_EQ(app.temp.Read("Program/main.ini"), before);
        std::vector<std::string> names;
        // Only regular files are listed, so a temporary file left beside main.ini makes the list
        // differ.
        for (const auto& e : std::filesystem::directory_iterator(app.temp.NativePath("Program"))) {
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"main.ini"}) << "no temporary file is left";
    }
    // With every fault cleared, the same context saves normally and writes the all-zero boxes.
    faulty.files.Heal();
    SaveSettings(faulty.ctx, Path());
    EXPECT_EQ(app.temp.Read("Program/main.ini"),
              "[SCAN]\r001-0\r002-0\r003-0\r004-0\r005-0\r[APP]\r001-0\r002-0\r003-0\r004-0\r005-0\r006-0\r");
}

TEST_F(SettingsFileTest, StartUpLoadsAndExitSaves) {
    TestApp started;
    started.temp.Write("Program/main.ini", "[SCAN]\r001-1\r002-0\r003-0\r004-0\r005-0\r[APP]\r001-0\r002-1\r003-0\r"
                                           "004-0\r005-0\r006-0\r");
    // FormLoad reads the existing file, so the boxes and ProtectionEnabled reflect it before
    // anything changes.
    ASSERT_TRUE(FormLoad(*started.ctx));
    EXPECT_EQ(started.form->ck1->Value(), 1);
    EXPECT_EQ(started.form->ck2->Value(), 0);
    EXPECT_TRUE(started.ctx->flags.ProtectionEnabled);

    started.form->ck5->SetValue(1);
    // The exit menu's click action saves the boxes, so the one changed box shows up as SCAN 005-1.
    started.form->mnExit->onClick();
    EXPECT_EQ(started.temp.Read("Program/main.ini"),
              "[SCAN]\r001-1\r002-0\r003-0\r004-0\r005-1\r[APP]\r001-0\r002-1\r003-0\r004-0\r005-0\r006-0\r");
}

}  // namespace
}  // namespace velnor
