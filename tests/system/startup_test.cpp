// The startup phase over the in-memory registry and a temporary drive: which entries reach the
// per-file check, the rows and counters a detected or suspicious entry gives, and the file list
// the process manager asks for.
#include "system/startup.h"

#include <gtest/gtest.h>

#include "engine/user_samples.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/text.h"
#include "system/registry_access.h"
#include "tests/support/pe_builder.h"
#include "tests/support/result_rows.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using platform::regroot::kCurrentUser;
using platform::regroot::kLocalMachine;
using test_support::Row;
using test_support::Rows;

// Written under both HKCU and HKLM in the tests below.
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Holds the Shell and Userinit values the phase reads.
constexpr const char* kWinlogon = "SOFTWARE\\microsoft\\Windows NT\\CurrentVersion\\Winlogon";
// Holds the Load value the phase reads.
constexpr const char* kWindows = "SOFTWARE\\microsoft\\Windows NT\\CurrentVersion\\Windows";

TEST(WinlogonValues, ShellAndUserinitNameTheFileStartedBesideTheSystemsOwn) {
    const struct {
        const char* shell;
        const char* file;
    } shells[] = {
        {"explorer.exe", ""},
        {"EXPLORER.EXE", ""},
        {"Explorer.exe", ""},
        {"Explorer.exe C:\\x.exe", "C:\\x.exe"},
        {"C:\\evil.exe", "C:\\evil.exe"},
        {"", ""},
    };
    // "explorer.exe" in any case is dropped and what follows it is returned, e.g. "Explorer.exe
    // C:\x.exe" gives "C:\x.exe". Any other value is returned whole.
    for (const auto& c : shells) EXPECT_EQ(WinlogonShellFile(c.shell), c.file) << c.shell;

    const std::string userinit = "C:\\Windows\\system32\\userinit.exe";
    const struct {
        std::string value;
        const char* file;
    } userinits[] = {
        {userinit, ""},
        {"c:\\windows\\SYSTEM32\\userinit.exe", ""},
        {userinit + ",", ""},
        {userinit + ", C:\\evil.exe", "C:\\EVIL.EXE"},
        {userinit + ",C:\\evil.exe," + userinit + ",", "C:\\EVIL.EXE,"},
        {"C:\\evil.exe", "C:\\EVIL.EXE"},
    };
    // The system's userinit path, matched in any case, and a comma after it are removed, and the
    // rest is upper-cased. For example, userinit + ", C:\evil.exe" gives "C:\EVIL.EXE", and the
    // value with a second userinit and a trailing comma gives "C:\EVIL.EXE,".
    for (const auto& c : userinits) EXPECT_EQ(UserinitExtraFile(c.value, userinit), c.file) << c.value;
}

// Fixture mapping both Startup special folders into the temporary drive. It sets up a detected
// user sample, a clean image differing only in its DOS stub, and a VBS script.
class StartupPhaseTest : public ::testing::Test {
protected:
    StartupPhaseTest() {
        app.system.specialFolders[platform::csidl::kStartup] = app.DrivePath("Startup\\Mine");
        app.system.specialFolders[platform::csidl::kCommonStartup] = app.DrivePath("Startup\\All");
        app.temp.MakeFolder("Startup/Mine");
        app.temp.MakeFolder("Startup/All");
        const Bytes image = test_support::BuildPe(test_support::TestSampleImage());
        sample.assign(image.begin(), image.end());
        samplePath = Put("Bad\\sample.exe", sample);
        // Registers the sample's bytes under kTestSampleName, which is what makes samplePath
        // detected in every test here.
        EXPECT_TRUE(AddUserSample(ctx, samplePath, test_support::kTestSampleName));
        test_support::PeImage clean = test_support::TestSampleImage();
        clean.dosStub = Bytes(64, 0x11);  // other sampled bytes than the sample has
        const Bytes cleanImage = test_support::BuildPe(clean);
        cleanPath = Put("Good\\tool.exe", std::string(cleanImage.begin(), cleanImage.end()));
        // Openable but not a PE image, so it becomes the "Startup Dangerous" kind of target rather
        // than a detection.
        scriptPath = Put("Good\\hello.vbs", "MsgBox \"hello\"");
    }

    // Takes a backslash path; the temporary drive is written with forward slashes, while DrivePath
    // gets the backslash form back.
    std::string Put(const std::string& relative, const std::string& content) {
        std::string native = relative;
        for (char& c : native) {
            if (c == '\\') c = '/';
        }
        app.temp.Write(native, content);
        return app.DrivePath(relative);
    }
    void SetString(platform::RegistryRoot root, const char* key, const std::string& name, const std::string& data) {
        // An ASSERT here returns only from this helper, so a failed write records a failure but
        // does not end the calling test.
        ASSERT_TRUE(WriteStringValue(app.registry, root, key, name, data));
    }
    // Always scans with the third argument true; the Winlogon test calls CheckStartup with false
    // directly.
    void Run() { CheckStartup(ctx, *f.lbObject, true); }

    test_support::TestApp app;
    // Bound from `app`, which is declared first and so is constructed before these references are
    // initialised.
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;
    std::string sample, samplePath, cleanPath, scriptPath;
};

TEST_F(StartupPhaseTest, RunEntriesGiveRowsForDetectedAndNonImageTargetsOnly) {
    // A quoted detected path with an argument: it gives both a malware row and an HKCU "Startup
    // Virus" registry row.
    SetString(kCurrentUser, kRun, "Updater", "\"" + samplePath + "\" -quiet");
    // The script gives only a "Startup Dangerous" registry row, with no malware row.
    SetString(kLocalMachine, kRun, "Greeter", scriptPath);
    // The clean tool is checked despite the trailing "/min", yet gives no row.
    SetString(kLocalMachine, kRun, "Tool", cleanPath + " /min");
    SetString(kLocalMachine, kRun, "Gone", app.DrivePath("Bad\\missing.exe"));
    SetString(kLocalMachine, kRun, "Host", cleanPath + " shell32.dll,Control_RunDLL");
    Run();

    // The size column is taken from the row itself, since the built image's length is not fixed by
    // this test.
    EXPECT_EQ(Rows(*f.lvMalware), (std::vector<Row>{{test_support::kTestSampleName, samplePath, Rows(*f.lvMalware).at(0).size,
                                                      std::string(kFoundInRunKey), 0}}));
    const std::string updaterData = "\"" + samplePath + "\" -quiet";
    // The registry size column is the length of the value data, e.g. the quoted path plus "
    // -quiet".
    EXPECT_EQ(Rows(*f.lvRegistry),
              (std::vector<Row>{
                  {"Updater", std::string("HKCU\\") + kRun + "\\Updater", std::to_string(updaterData.size()),
                   "Startup Virus (Velnor.TestSample)", 2},
                  {"Greeter", std::string("HKLM\\") + kRun + "\\Greeter", std::to_string(scriptPath.size()), "Startup Dangerous", 2},
              }));
    // One bad value per registry row; only the sample counts as a virus.
    EXPECT_EQ(ctx.counters.BadValues, 2);
    EXPECT_EQ(ctx.counters.VirusesFound, 1);
    // The sample, the script and the tool reach the check; the missing file and the DLL host
    // line name no file.
    EXPECT_EQ(ctx.counters.FilesFound, 3);
    EXPECT_EQ(ctx.counters.FilesChecked, 3);
    EXPECT_EQ(ctx.counters.PreCountFiles, 3);
    EXPECT_EQ(f.lbFileFound->Caption(), ": 3");
    EXPECT_EQ(f.lbReg->Caption(), ": 2 File(s)");
}

TEST_F(StartupPhaseTest, WinlogonAndLoadFilesMarkTheMalwareRowAndOnlyTheShellCountsAsABadValue) {
    // Built from the system special folder, the same path the phase compares Userinit against.
    const std::string userinit = ctx.files.SpecialFolderPath(platform::csidl::kSystem) + "\\userinit.exe";
    const struct {
        const char* key;
        const char* name;
        std::string data;
        std::string_view foundIn;
        int badValues;
        std::string label;
    } cases[] = {
        {kWinlogon, "Shell", "Explorer.exe " + samplePath, kFoundInShell, 1, "[EXPLORER.EXE] - " + samplePath},
        {kWinlogon, "Userinit", userinit + "," + samplePath, kFoundInUserinit, 0,
         "[USERINIT] - " + platform::UpperCase(samplePath)},
        {kWindows, "Load", samplePath, kFoundInLoad, 0, "[LOAD] - " + samplePath},
    };
    // Shell alone counts as a bad value, and the Userinit label shows the path upper-cased.
    // lvRegistry is never cleared, so its emptiness holds across all three cases.
    for (const auto& c : cases) {
        // Counters and malware rows are reset before each case so it is judged alone.
        ctx.counters = ScanCounters{};
        f.lvMalware->Clear();
        ASSERT_TRUE(WriteStringValue(app.registry, kLocalMachine, c.key, c.name, c.data));
        CheckStartup(ctx, *f.lbObject, false);
        // The value is deleted so the next case sees only its own entry.
        ASSERT_TRUE(DeleteRegistryValue(app.registry, kLocalMachine, c.key, c.name));

        ASSERT_EQ(f.lvMalware->RowCount(), 1) << c.name;
        EXPECT_EQ(platform::UpperCase(f.lvMalware->Text(0, 1)), platform::UpperCase(samplePath)) << c.name;
        EXPECT_EQ(f.lvMalware->Text(0, 3), c.foundIn) << c.name;
        EXPECT_EQ(f.lvRegistry->RowCount(), 0) << c.name;
        EXPECT_EQ(ctx.counters.BadValues, c.badValues) << c.name;
        EXPECT_EQ(ctx.counters.FilesChecked, 1) << c.name;
        EXPECT_EQ(f.lbObject->Caption(), c.label);
    }
}

TEST_F(StartupPhaseTest, TheSystemsOwnShellAndUserinitAreNotExamined) {
    const std::string userinit = ctx.files.SpecialFolderPath(platform::csidl::kSystem) + "\\userinit.exe";
    // The userinit file exists, so examining it would have raised FilesChecked above 0.
    Put("Windows\\system32\\userinit.exe", "MZ userinit");
    for (const char* shell : {"explorer.exe", "EXPLORER.EXE", "Explorer.Exe"}) {
        SetString(kLocalMachine, kWinlogon, "Shell", shell);
        // Nine Shell/Userinit combinations in all, each expected to check no file.
        for (const std::string& value : {userinit, userinit + ",", platform::UpperCase(userinit) + ","}) {
            SetString(kLocalMachine, kWinlogon, "Userinit", value);
            Run();
            EXPECT_EQ(ctx.counters.FilesChecked, 0) << shell << " / " << value;
        }
    }
    EXPECT_EQ(f.lvMalware->RowCount() + f.lvRegistry->RowCount(), 0);
}

TEST_F(StartupPhaseTest, OnlyTheFirstHundredValuesOfARunKeyAreChecked) {
    // 150 values, v1000 to v1149, each naming the script; their names sort so that the 100th is
    // v1099.
    for (int i = 0; i < 150; ++i) SetString(kLocalMachine, kRun, "v" + std::to_string(1000 + i), scriptPath);
    Run();
    ASSERT_EQ(f.lvRegistry->RowCount(), 100);
    EXPECT_EQ(f.lvRegistry->Text(99, 0), "v1099");
    EXPECT_EQ(ctx.counters.BadValues, 100);
}

TEST_F(StartupPhaseTest, StartupFoldersAreWalkedAndListedWithTheRegistrySources) {
    const std::string mine = Put("Startup\\Mine\\launch.exe", sample);
    const std::string all = Put("Startup\\All\\notes.txt", "just notes");
    SetString(kCurrentUser, kRun, "Script", scriptPath);
    SetString(kLocalMachine, kWinlogon, "Shell", "Explorer.exe " + cleanPath);
    SetString(kLocalMachine, kWindows, "Load", cleanPath);

    // Order: the Run entry, the Shell extra, Load, then the Mine folder and the All folder. Folder
    // files are compared upper-cased.
    const std::vector<std::string> listed = CollectStartupFiles(ctx, true);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0], scriptPath);
    EXPECT_EQ(listed[1], cleanPath);
    EXPECT_EQ(listed[2], cleanPath);
    EXPECT_EQ(platform::UpperCase(listed[3]), platform::UpperCase(mine));
    EXPECT_EQ(platform::UpperCase(listed[4]), platform::UpperCase(all));
    // With false the two Startup folder files are left out, leaving the three registry sources.
    EXPECT_EQ(CollectStartupFiles(ctx, false).size(), 3u);

    Run();
    // Only launch.exe is detected; notes.txt and the clean tool give no malware row.
    ASSERT_EQ(f.lvMalware->RowCount(), 1);
    EXPECT_EQ(platform::UpperCase(f.lvMalware->Text(0, 1)), platform::UpperCase(mine));
    EXPECT_EQ(f.lvMalware->Text(0, 3), "Virus file") << "a Startup folder file is checked as in a folder scan";
}

TEST_F(StartupPhaseTest, TheCollectedListStopsAtItsRoom) {
    for (int i = 0; i < 100; ++i) SetString(kLocalMachine, kRun, "v" + std::to_string(1000 + i), scriptPath);
    for (int i = 0; i < 5; ++i) Put("Startup\\Mine\\f" + std::to_string(i) + ".txt", "x");
    // The 100 Run values and 5 folder files fill the list up to kMaxStartupFiles and no further.
    EXPECT_EQ(CollectStartupFiles(ctx, true).size(), kMaxStartupFiles);
}

TEST_F(StartupPhaseTest, NotAnExecutableImageMeansOpenableAndNoPeImage) {
    const struct {
        std::string path;
        bool notImage;
    } cases[] = {
        {scriptPath, true},
        {Put("Good\\short.exe", "MZ" + std::string(40, '\0')), true},
        {cleanPath, false},
        {samplePath, false},
        {app.DrivePath("Good\\missing.vbs"), false},
        {app.DrivePath("Good"), false},
    };
    // True only for a file that opens but is no PE image: the script and a 42-byte file starting
    // "MZ". Real images, a missing file and a folder give false.
    for (const auto& c : cases) EXPECT_EQ(IsNotExecutableImage(ctx, c.path), c.notImage) << c.path;
}

}  // namespace
}  // namespace velnor
