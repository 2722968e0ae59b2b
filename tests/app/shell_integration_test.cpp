/*
 * Tests the registry and shell effects of the settings: a Run value that starts the program at
 * logon with -A, two shell verbs, each registered for folders and for every file, that run it with
 * -S %1, and the desktop shortcut. The fixture places the program under a folder with blanks and
 * reports that path as the program's own, so every command must quote it, and the settings file
 * lies beside it. Registry entries follow the settings when they are loaded, which a save does
 * again after writing. The context-menu box ck12 also switches its own verb through its click
 * action.
 */
#include "app/shell_integration.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/settings_file.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using platform::RegistryData;
using platform::RegistryRoot;
using test_support::TestApp;
namespace regroot = platform::regroot;

// A path with blanks, so a command written without quotes would be split at the first blank.
constexpr const char* kExe = "C:\\Program Files\\Velnor Dire\\DurereDI.exe";
// With the program at kExe, the settings are read from and written to this file beside it,
// relative to the temporary drive.
constexpr const char* kSettingsFile = "Program Files/Velnor Dire/main.ini";

struct VerbKey {
    RegistryRoot root;
    std::string key;
};

// The four keys one verb writes: the folder and the file verb, each with its command key.
std::vector<VerbKey> VerbKeys(const std::string& verb) {
    // Each command key comes just before its parent, and RemovingAVerbTriesEveryKey relies on this
    // order when it indexes keys 0 to 3.
    const std::string folder = "Software\\Classes\\Folder\\shell\\" + verb, file = "*\\shell\\" + verb;
    return {{regroot::kLocalMachine, folder + "\\command"}, {regroot::kLocalMachine, folder},
            {regroot::kClassesRoot, file + "\\command"}, {regroot::kClassesRoot, file}};
}

// A program installed under a folder with blanks, as under "Program Files".
class ShellIntegrationTest : public ::testing::Test {
protected:
    ShellIntegrationTest() {
        // The program file must exist, since CreateShortcut refuses a missing target.
        app.temp.Write("Program Files/Velnor Dire/DurereDI.exe", "MZ");
        // The headless system reports kExe as the program's path, which the registry commands
        // quote and beside which the settings file is found.
        app.system.sectionName = kExe;
    }

    std::optional<RegistryData> RunValue() {
        // nullopt when the value is absent.
        return app.registry.Get(regroot::kLocalMachine, kRunKey, kRunValueName);
    }
    // The command of each of the verb's command keys (nullopt where one is missing).
    std::vector<std::optional<RegistryData>> Commands(const std::string& verb) {
        std::vector<std::optional<RegistryData>> commands;
        for (const VerbKey& k : VerbKeys(verb)) {
            // Only the two command keys are read, each by its default value, whose name is empty.
            if (k.key.ends_with("\\command")) commands.push_back(app.registry.Get(k.root, k.key, ""));
        }
        return commands;
    }
    bool AnyVerbKey(const std::string& verb) {
        for (const VerbKey& k : VerbKeys(verb)) {
            // True as soon as one of the four keys exists, so false means the verb is gone from
            // both places.
            if (app.registry.HasKey(k.root, k.key)) return true;
        }
        return false;
    }
    void SaveConfiguration() { app.Button(app.form->cmdSave).Click(); }
    headless::HeadlessMenuItem& RunOnStartup() { return *app.Menu(app.form->mnSystray).Item("mnRun"); }

    TestApp app;
};

TEST_F(ShellIntegrationTest, SaveConfigurationWritesQuotedCommandsAndRemovesThemWhenOff) {
    // The expected commands quote the path: -A for a logon start and -S %1 for a scan of the
    // clicked path.
    const RegistryData logon = RegistryData::String(std::string("\"") + kExe + "\" -A");
    const RegistryData scan = RegistryData::String(std::string("\"") + kExe + "\" -S %1");
    // Another program's value under the same Run key, which saving with ck7 off must leave in
    // place.
    app.registry.PutString(regroot::kLocalMachine, kRunKey, "Other Program", "other.exe");

    app.form->ck7->SetValue(1);
    app.form->ck12->SetValue(0);
    app.form->ck12->SetValue(1);  // a change: its click action installs its own verb
    SaveConfiguration();
    EXPECT_EQ(RunValue(), logon);
    for (const char* verb : {kSettingsVerb, kClickVerb}) {
        for (const auto& command : Commands(verb)) EXPECT_EQ(command, scan) << verb;
    }

    // Saved again with both boxes off: the Run value and both verbs go, other programs' values stay.
    app.form->ck7->SetValue(0);
    app.form->ck12->SetValue(0);
    SaveConfiguration();
    EXPECT_EQ(RunValue(), std::nullopt);
    EXPECT_FALSE(AnyVerbKey(kSettingsVerb));
    EXPECT_FALSE(AnyVerbKey(kClickVerb));
    EXPECT_TRUE(app.registry.Get(regroot::kLocalMachine, kRunKey, "Other Program").has_value());
    EXPECT_EQ(app.dialogs.shown.size(), 2u) << "nothing but the restart notice, twice";
}

TEST_F(ShellIntegrationTest, ContextMenuBoxSwitchesOnlyItsOwnVerbUntilTheNextLoad) {
    app.temp.Write(kSettingsFile, "[SCAN]\r\r\r\r\r\r[APP]\r\r\r\r\r\r006-1\r");
    LoadSettings(*app.ctx, SettingsFilePath(*app.ctx));
    EXPECT_TRUE(AnyVerbKey(kSettingsVerb));
    EXPECT_FALSE(AnyVerbKey(kClickVerb)) << "the box was checked already: no click";

    app.form->ck12->SetValue(0);
    EXPECT_TRUE(AnyVerbKey(kSettingsVerb)) << "left for the next settings load";
    EXPECT_FALSE(AnyVerbKey(kClickVerb));
    // Checking the box again is a change, so its click action installs the click verb at once,
    // without a load.
    app.form->ck12->SetValue(1);
    EXPECT_TRUE(AnyVerbKey(kClickVerb));
    app.form->ck12->SetValue(1);
    EXPECT_TRUE(AnyVerbKey(kClickVerb)) << "an unchanged value runs no action";
}

TEST_F(ShellIntegrationTest, RemovingAVerbTriesEveryKey) {
    // Installs all four keys of the click verb.
    InstallScanWithMenu(*app.ctx, kClickVerb);
    // Another program's sub-verb keeps the folder verb's key; the other keys still go.
    app.registry.MakeKey(regroot::kLocalMachine, std::string("Software\\Classes\\Folder\\shell\\") + kClickVerb + "\\ddeexec");
    RemoveScanWithMenu(*app.ctx, kClickVerb);
    const std::vector<VerbKey> keys = VerbKeys(kClickVerb);
    // Keys 0 and 2 are the command keys and 3 the file verb, all removed; key 1, the folder verb,
    // stays because of the ddeexec subkey, and removal goes on past it.
    EXPECT_FALSE(app.registry.HasKey(keys[0].root, keys[0].key));
    EXPECT_TRUE(app.registry.HasKey(keys[1].root, keys[1].key));
    EXPECT_FALSE(app.registry.HasKey(keys[2].root, keys[2].key));
    EXPECT_FALSE(app.registry.HasKey(keys[3].root, keys[3].key));
}

TEST_F(ShellIntegrationTest, RefusedRegistryChangesFailSilently) {
    // The keys exist before changes under Software and * are denied, so the save meets refusals,
    // not missing keys.
    app.registry.MakeKey(regroot::kLocalMachine, kRunKey);
    app.registry.MakeKey(regroot::kClassesRoot, "*");
    app.registry.DenyChanges(regroot::kLocalMachine, "Software");
    app.registry.DenyChanges(regroot::kClassesRoot, "*");
    app.form->ck7->SetValue(1);
    app.form->ck12->SetValue(0);
    app.form->ck12->SetValue(1);
    SaveConfiguration();
    // Nothing was written, yet the boxes keep their values and the restart notice is the only
    // dialog, so each refusal passes without a message.
    EXPECT_EQ(RunValue(), std::nullopt);
    EXPECT_FALSE(AnyVerbKey(kClickVerb));
    EXPECT_EQ(app.form->ck7->Value(), 1);
    EXPECT_EQ(app.form->ck12->Value(), 1);
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_EQ(app.dialogs.shown[0].text, "Restart Application for apply all change");
}

TEST_F(ShellIntegrationTest, RunOnStartupSavesAtOnceAndLeavesTheRunValueToTheNextLoad) {
    app.form->ck7->SetValue(1);
    SaveConfiguration();
    ASSERT_TRUE(RunOnStartup().Checked());
    ASSERT_TRUE(RunValue().has_value());

    // Clicking the menu item toggles ck7 and saves the file at once, but changes nothing in the
    // registry.
    RunOnStartup().Click();
    EXPECT_FALSE(RunOnStartup().Checked());
    EXPECT_EQ(app.form->ck7->Value(), 0);
    EXPECT_NE(app.temp.Read(kSettingsFile).find("[APP]\r001-0\r"), std::string::npos);
    EXPECT_TRUE(RunValue().has_value()) << "removed only when the settings are loaded";
    // Only this load sees APP 001-0 and removes the Run value.
    LoadSettings(*app.ctx, SettingsFilePath(*app.ctx));
    EXPECT_FALSE(RunValue().has_value());

    RunOnStartup().Click();
    EXPECT_TRUE(RunOnStartup().Checked());
    EXPECT_EQ(app.form->ck7->Value(), 1);
    EXPECT_NE(app.temp.Read(kSettingsFile).find("[APP]\r001-1\r"), std::string::npos);
    // Switched back on, the Run value stays absent until the next load.
    EXPECT_FALSE(RunValue().has_value());
}

TEST_F(ShellIntegrationTest, StartWithoutSettingsRemovesEverythingItInstalled) {
    // Everything is installed first, so the all-zero values that a missing settings file loads
    // must remove each entry.
    InstallRunEntry(*app.ctx, kExe, kLogonSwitch);
    InstallScanWithMenu(*app.ctx, kSettingsVerb);
    InstallScanWithMenu(*app.ctx, kClickVerb);
    ASSERT_TRUE(FormLoad(*app.ctx));
    EXPECT_FALSE(RunValue().has_value());
    EXPECT_FALSE(AnyVerbKey(kSettingsVerb));
    EXPECT_FALSE(AnyVerbKey(kClickVerb)) << "the box's default was on: loading 0 clicks it off";
}

TEST_F(ShellIntegrationTest, ShortcutNeedsItsFolderAndTarget) {
    app.temp.MakeFolder("Desktop");
    app.temp.MakeFolder("Work");
    struct Case {
        const char* what;
        std::string target, folder, workingFolder;
        bool refused;
        bool written;
        std::string expectedWorkingFolder;
    };
    // A missing working folder is written as empty rather than refusing the link, but a missing or
    // empty folder, a missing target, a folder as target, or a shell refusal writes nothing and
    // returns false.
    const Case cases[] = {
        {"everything there", kExe, "C:\\Desktop", "C:\\Work", false, true, "C:\\Work"},
        {"missing working folder left out", kExe, "C:\\Desktop", "C:\\Nowhere", false, true, ""},
        {"missing folder", kExe, "C:\\Nowhere", "", false, false, ""},
        {"no folder at all", kExe, "", "", false, false, ""},
        {"missing target", "C:\\Program Files\\Velnor Dire\\gone.exe", "C:\\Desktop", "", false, false, ""},
        {"a folder as target", "C:\\Work", "C:\\Desktop", "", false, false, ""},
        {"shell refuses", kExe, "C:\\Desktop", "", true, false, ""},
    };
    for (const Case& c : cases) {
        app.shell.written.clear();
        app.shell.refuseShortcuts = c.refused;
        EXPECT_EQ(CreateShortcut(*app.ctx, c.target, c.folder, c.workingFolder, "-x"), c.written) << c.what;
        // The link is named after the program and placed directly in the folder, so a case that
        // wrote nothing finds no entry.
        const auto it = app.shell.written.find(c.folder + "\\Velnor DireDuvuz.lnk");
        ASSERT_EQ(it != app.shell.written.end(), c.written) << c.what;
        if (it == app.shell.written.end()) continue;
        const platform::ShortcutContent& link = it->second;
        EXPECT_EQ(link.target, c.target) << c.what;
        EXPECT_EQ(link.arguments, "-x") << c.what;
        EXPECT_EQ(link.description, "Shortcut for Velnor DireDuvuz") << c.what;
        EXPECT_EQ(link.showCommand, 1) << c.what;
        EXPECT_EQ(link.iconFile, c.target) << c.what;
        EXPECT_EQ(link.iconIndex, 0) << c.what;
        EXPECT_EQ(link.workingFolder, c.expectedWorkingFolder) << c.what;
    }
}

TEST(DesktopShortcut, WrittenAtEveryStartButAScanStart) {
    struct Case {
        const char* commandLine;
        int writes;
    };
    // Only a start whose command line begins with -S, in either case, skips the shortcut; an empty
    // line and -A each write it once.
    const Case cases[] = {{"", 1}, {"-A", 1}, {"-S C:\\Some Folder", 0}, {"-s C:\\Some Folder", 0}};
    for (const Case& c : cases) {
        TestApp app(c.commandLine);
        app.temp.Write("Program/DurereDI", "MZ");
        app.temp.MakeFolder("Users/Public/Desktop");
        // The common desktop is mapped to an existing folder on the temporary drive, where the
        // shortcut must land.
        app.system.specialFolders[platform::csidl::kCommonDesktop] = app.DrivePath("Users\\Public\\Desktop");
        ASSERT_TRUE(FormLoad(*app.ctx)) << c.commandLine;
        EXPECT_EQ(app.shell.shortcutWrites, c.writes) << c.commandLine;
        if (c.writes == 0) continue;
        const platform::ShortcutInfo link = app.shell.ReadShortcut("C:\\Users\\Public\\Desktop\\Velnor DireDuvuz.lnk");
        EXPECT_TRUE(link.ok) << c.commandLine;
        // The shortcut points at the program with no arguments, even when the program was started
        // with -A.
        EXPECT_EQ(link.target, "C:\\Program\\DurereDI") << c.commandLine;
        EXPECT_EQ(link.arguments, "") << c.commandLine;
    }
}

}  // namespace
}  // namespace velnor
