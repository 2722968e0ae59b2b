// The registry value databases as shipped (the same files the Windows resources carry), their
// parser on damaged text, and the registry phase over the in-memory registry: exact rows for
// each kind of mismatch, trusted values, the policy clean-up, and a second run after the fix.
#include "system/registry_values.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/main_window.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/text.h"
#include "remedy/fix_actions.h"
#include "system/registry_access.h"
#include "tests/support/result_rows.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using platform::RegistryRoot;
using platform::regroot::kClassesRoot;
using platform::regroot::kCurrentUser;
using platform::regroot::kLocalMachine;
using test_support::Row;
using test_support::Rows;
using Kind = RegistryDatabaseKind;

// Reads a shipped database as raw bytes from the source tree; StringDelete and StringSet pick
// their own files, and any other kind reads the DWORD file. A file that cannot be opened gives the
// empty text.
std::string ShippedDatabase(Kind kind) {
    const char* name = kind == Kind::StringDelete ? "RegStringDel.db" : kind == Kind::StringSet ? "RegStringSet.db" : "RegDwordSet.db";
    std::ifstream in(std::string(VELNOR_SOURCE_DIR) + "/resources/registry/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The three kinds of database, each shipped as its own file and loaded as its own resource.
constexpr Kind kKinds[] = {Kind::StringDelete, Kind::StringSet, Kind::DwordSet};

TEST(ShippedRegistryDatabases, HoldEveryRowWithItsFieldsExpanded) {
    // A Windows folder unlike the test drive's, so every expanded path in the rows below shows
    // where it was put in.
    const std::string windows = "C:\\WINNT";
    const RegistryDatabase del = ParseRegistryDatabase(Kind::StringDelete, ShippedDatabase(Kind::StringDelete), windows);
    const RegistryDatabase set = ParseRegistryDatabase(Kind::StringSet, ShippedDatabase(Kind::StringSet), windows);
    const RegistryDatabase dword = ParseRegistryDatabase(Kind::DwordSet, ShippedDatabase(Kind::DwordSet), windows);
    // A line count includes lines that give no row, so the number of lines and the number of rows
    // can differ.
    EXPECT_EQ(del.lines, 5);
    EXPECT_EQ(set.lines, 37);
    EXPECT_EQ(dword.lines, 64);
    ASSERT_EQ(del.rows.size(), 5u);
    ASSERT_EQ(set.rows.size(), 36u) << "the filler line is counted, not parsed";
    ASSERT_EQ(dword.rows.size(), 64u);

    // Chosen rows of each database with every field after expansion; the index is the row's place
    // among the parsed rows, with the filler left out.
    const struct {
        const RegistryDatabaseRow& row;
        RegistryRoot root;
        const char* subkey;
        const char* name;
        std::string value;
        std::int32_t dword;
        const char* description;
    } rows[] = {
        {del.rows[0], kLocalMachine, "SOFTWARE\\microsoft\\Windows\\CurrentVersion\\RUN", "Windows file monitor",
         windows + "\\system32\\1986\\ctfm0n.exe", 0, "D.War Startup 1"},
        {del.rows[3], kLocalMachine, "SOFTWARE\\microsoft\\Windows\\CurrentVersion\\RUN", "MaHaDeWa",
         windows + "\\MaHaDewa.dll.vbs", 0, ""},
        {set.rows[5], kCurrentUser, "Control Panel\\Desktop", "SCRNSAVE.EXE", windows + "\\system32\\logon.scr", 0, ""},
        {set.rows[8], kCurrentUser, "Control Panel\\International", "sLongDate", "dddd, MMMM dd, yyyy", 0, ""},
        {set.rows[10], kCurrentUser, "SOFTWARE\\microsoft\\Internet Explorer\\Main", "Local Page",
         windows + "\\system32\\blank.htm", 0, ""},
        {set.rows[12], kLocalMachine, "SOFTWARE\\microsoft\\Windows\\CurrentVersion\\policies\\system", "legalnoticetext", "",
         0, ""},
        {set.rows[16], kLocalMachine, "SOFTWARE\\microsoft\\Windows Nt\\CurrentVersion\\Winlogon", "Userinit",
         windows + "\\system32\\userinit.exe", 0, ""},
        {set.rows[18], kLocalMachine, "SYSTEM\\ControlSet001\\Control\\SafeBoot", "AlternateShell", "cmd.exe", 0, ""},
        {set.rows[21], kClassesRoot, "batfile\\shell\\open\\command", "", "\"%1\" %*", 0, ""},
        {set.rows[35], kClassesRoot, ".txt", "", "txtfile", 0, ""},
        {dword.rows[0], kCurrentUser, "SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Policies\\System", "DisableTaskMgr", "0",
         0, ""},
        {dword.rows[30], kLocalMachine, "SOFTWARE\\Policies\\Microsoft\\Windows\\Installer", "EnableAdminTSRemote", "1", 1, ""},
        {dword.rows[32], kLocalMachine, "SYSTEM\\ControlCurrentSet\\Control\\CrashControl", "0", "", 0, ""},
        {dword.rows[42], kLocalMachine, "SOFTWARE\\microsoft\\Windows Nt\\CurrentVersion", "NoTrayItemsDisplay", "0", 0, ""},
        {dword.rows[54], kCurrentUser, "Control Panel\\Mouse", "1", "", 0, ""},
        {dword.rows[60], kCurrentUser, "SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", "StartMenuInit",
         "2", 2, ""},
        {dword.rows[62], platform::regroot::kUsers, "Software\\Microsoft\\Security Center", "FirewallDisableNotify", "0", 0,
         ""},
    };
    // Every field is compared, including the description, which is empty on all but the first row
    // listed.
    for (const auto& r : rows) {
        EXPECT_EQ(r.row.root, r.root) << r.name;
        EXPECT_EQ(r.row.subkey, r.subkey) << r.name;
        EXPECT_EQ(r.row.valueName, r.name) << r.subkey;
        EXPECT_EQ(r.row.value, r.value) << r.name;
        EXPECT_EQ(r.row.dword, r.dword) << r.name;
        EXPECT_EQ(r.row.description, r.description) << r.name;
    }
}

TEST(RegistryDatabaseParser, TakesDamagedTextWithoutFault) {
    // The smallest header the parser takes: only what follows the "[Mulai Database]" marker is
    // read as database lines.
    const std::string head = "' title\r\n[Struktur]\r\nMainKey~Singkatan\r\n[Mulai Database]";
    const struct {
        Kind kind;
        std::string text;
        std::int32_t lines;
        std::size_t rows;
    } cases[] = {
        {Kind::DwordSet, "", 0, 0},
        {Kind::DwordSet, "no marker here\r\nHKCU~CD~False~X~1", 0, 0},
        {Kind::DwordSet, head, 0, 0},
        {Kind::DwordSet, head + "\r", 0, 0},
        {Kind::DwordSet, head + "\r\n", 1, 1},
        {Kind::DwordSet, head + "\r\nHKCU", 1, 1},
        {Kind::DwordSet, head + "\r\n~~~~~~~~~~\r\n\r\n", 3, 3},
        {Kind::StringSet, head + "\r\nHKCU~CD~False~A~1\r\nfiller", 2, 1},
        {Kind::StringSet, head + "\r\nonly the filler", 1, 0},
        // Lines end in CR LF: LF alone ends none.
        {Kind::StringDelete, head + "\nA~B\nC~D\n", 1, 1},
    };
    // With no marker, or only a lone CR after it, no line counts; past that, each piece between CR
    // LFs counts, empty ones too, so head + "\r\n~~~~~~~~~~\r\n\r\n" counts three. For StringSet
    // the last line is the filler and gives no row.
    for (const auto& c : cases) {
        const RegistryDatabase db = ParseRegistryDatabase(c.kind, c.text, "C:\\W");
        EXPECT_EQ(db.lines, c.lines) << ::testing::PrintToString(c.text);
        EXPECT_EQ(db.rows.size(), c.rows) << ::testing::PrintToString(c.text);
    }

    // Rows as the parser reads them: the root matches in any letter case ("hkcu"), and an unknown
    // root ("HKCC") gives 0. The second field expands "smwc", "CD" and "SM" into key paths, while
    // "XYZ" adds nothing. The third field is appended unless it reads false in any letter case.
    // "win" at the start of the value becomes the Windows folder, but "xWIN\y" stays as it is. The
    // DWORD is the number the value spells: "-4" gives -4 and "twelve" gives 0.
    const struct {
        std::string line;
        RegistryRoot root;
        const char* subkey;
        const char* name;
        const char* value;
        std::int32_t dword;
    } rows[] = {
        {"hkcu~smwc~\\Run~A~win\\x.exe", kCurrentUser, "SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Run", "A",
         "C:\\W\\x.exe", 0},
        {"HKCC~CD~FALSE~B~7", 0, "Control Panel\\Desktop", "B", "7", 7},
        {"HKLM~XYZ~Some\\Key~C~-4", kLocalMachine, "Some\\Key", "C", "-4", -4},
        {"HKU~False~false~D~twelve", platform::regroot::kUsers, "", "D", "twelve", 0},
        {"HKLM~SM~~E~xWIN\\y", kLocalMachine, "SOFTWARE\\microsoft", "E", "xWIN\\y", 0},
    };
    // Each line follows the header alone, so it is the only row parsed.
    for (const auto& r : rows) {
        const RegistryDatabase db = ParseRegistryDatabase(Kind::DwordSet, head + "\r\n" + r.line, "C:\\W");
        ASSERT_EQ(db.rows.size(), 1u) << r.line;
        EXPECT_EQ(db.rows[0].root, r.root) << r.line;
        EXPECT_EQ(db.rows[0].subkey, r.subkey) << r.line;
        EXPECT_EQ(db.rows[0].valueName, r.name) << r.line;
        EXPECT_EQ(db.rows[0].value, r.value) << r.line;
        EXPECT_EQ(db.rows[0].dword, r.dword) << r.line;
    }
}

// A program whose resources carry the shipped databases, on a registry that holds every value
// the databases expect.
struct HealthyProgram {
    HealthyProgram() {
        InitializeProgram(ctx);
        f.FormLoaded = true;
        app.dialogs.defaultYesNo = platform::mb::kIdYes;
        for (const Kind kind : kKinds) {
            const std::string text = ShippedDatabase(kind);
            // Keyed by the registry resource type and the kind's number, the resources hand the
            // phase the shipped text, which is read anew on each run.
            app.system.resources[{kRegistryResourceType, static_cast<int>(kind)}] = Bytes(text.begin(), text.end());
        }
        for (const Kind kind : {Kind::StringSet, Kind::DwordSet}) {
            // A missing value reads as the empty text or 0: only the others need writing (a
            // policy value written as 0 would itself be one the clean-up reports).
            for (const RegistryDatabaseRow& row : ParseRegistryDatabase(kind, ShippedDatabase(kind), windows).rows) {
                // For example, DisableTaskMgr, whose correct value is 0, stays unwritten, while
                // StartMenuInit is written as 2.
                if (kind == Kind::StringSet ? row.value.empty() : row.dword == 0) continue;
                if (kind == Kind::StringSet) {
                    WriteStringValue(app.registry, row.root, row.subkey, row.valueName, row.value);
                } else {
                    WriteDwordValue(app.registry, row.root, row.subkey, row.valueName, row.dword);
                }
            }
        }
    }

    // One registry phase with the clean-up on or off; the counters are reset and the list is
    // cleared first, so the rows and counts returned belong to this run alone.
    std::vector<Row> Run(bool clean) {
        ctx.counters = ScanCounters{};
        f.lvRegistry->Clear();
        CheckRegistryValues(ctx, *f.lbObject, clean);
        return Rows(*f.lvRegistry);
    }
    // Adds a trusted key path the way the trust list holds it: the text, its upper-case form and
    // the count, kept in step.
    void Trust(const std::string& keyPath) {
        TrustList& list = ctx.trust.TrustedRegistry;
        list.entries.push_back(keyPath);
        list.upper.push_back(platform::UpperCase(keyPath));
        list.count = static_cast<std::int32_t>(list.entries.size());
    }

    // Declared first: members are built in declaration order, and the references and the Windows
    // path below are taken from it.
    test_support::TestApp app;
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;
    platform::IRegistry& reg = app.registry;
    // The Windows folder that TestApp set up, "C:\Windows" on the default drive; the expected
    // values are built from it.
    const std::string windows = ctx.files.SpecialFolderPath(platform::csidl::kWindows);
};

// The first two are written in another letter case than the shipped keys; the in-memory registry
// still matches them, because key lookups ignore case.
constexpr const char* kUserPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* kMachineExplorerPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr const char* kWinlogon = "SOFTWARE\\microsoft\\Windows Nt\\CurrentVersion\\Winlogon";

TEST(RegistryPhase, AHealthyRegistryGivesNoRowAndEveryLineCounts) {
    HealthyProgram p;
    Context& ctx = p.ctx;
    EXPECT_EQ(p.Run(true), std::vector<Row>{});
    // 5 + 37 + 64 = 106: every line of the three databases counts as scanned, including the filler
    // line, though it gives no row.
    EXPECT_EQ(ctx.counters.ValuesScanned, 106);
    EXPECT_EQ(ctx.counters.BadValues, 0);
    EXPECT_EQ(p.f.lbReg->Caption(), ": 0 File(s)");
    CheckRegistryValues(ctx, *p.f.lbObject, true);
    EXPECT_EQ(ctx.counters.ValuesScanned, 212) << "every run loads the databases anew";
}

TEST(RegistryPhase, EachKindOfMismatchGivesItsExactRow) {
    // A throwaway program, built only to learn the Windows path for the expected texts.
    const std::string windows = HealthyProgram().windows;
    const std::string desktop = "HKEY_CURRENT_USER\\Control Panel\\Desktop\\";
    const std::string run = "HKEY_LOCAL_MACHINE\\SOFTWARE\\microsoft\\Windows\\CurrentVersion\\RUN\\";
    const std::string winlogon = std::string("HKEY_LOCAL_MACHINE\\") + kWinlogon + "\\";
    // (Default) stands for the unnamed value in a row's path.
    const std::string command = "HKEY_CLASSES_ROOT\\exefile\\shell\\open\\command\\(Default)";
    const std::string taskMgr = std::string("HKEY_CURRENT_USER\\SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Policies\\System\\DisableTaskMgr");
    const std::string autoRun = std::string("HKEY_LOCAL_MACHINE\\") + kMachineExplorerPolicies + "\\NoDriveTypeAutoRun";
    // The third column is the length of the value found: "Pay up" gives 6, the evil.exe command
    // gives 16, and a missing or unreadable value gives 0. DWORD rows show 4, and clean-up rows
    // show N/A.
    const struct {
        const char* what;
        std::function<void(HealthyProgram&)> plant;
        bool clean;
        std::vector<Row> rows;
    } cases[] = {
        {"a missing screen saver that the system has",
         [&](HealthyProgram& p) {
             // The screen saver's file exists on the test drive, so the missing value is reported;
             // without the file it is left alone, as the next test shows.
             p.app.temp.Write("Windows/system32/logon.scr", "MZ");
             DeleteRegistryValue(p.reg, kCurrentUser, "Control Panel\\Desktop", "SCRNSAVE.EXE");
         },
         false,
         {{"SCRNSAVE.EXE", desktop + "SCRNSAVE.EXE => ", "0", "Bad String Value, Should : " + windows + "\\system32\\logon.scr", 2}}},
        {"a legal notice that is set",
         [&](HealthyProgram& p) { WriteStringValue(p.reg, kLocalMachine, kWinlogon, "legalnoticetext", "Pay up"); },
         false,
         {{"legalnoticetext", winlogon + "legalnoticetext => Pay up", "6", "Bad String Value, Should : ", 2}}},
        {"a legal notice that is missing", [&](HealthyProgram& p) { DeleteRegistryValue(p.reg, kLocalMachine, kWinlogon, "legalnoticetext"); }, false, {}},
        {"the right command in another case",
         [&](HealthyProgram& p) { WriteStringValue(p.reg, kClassesRoot, "exefile", "", "APPLICATION"); }, false, {}},
        {"another command",
         [&](HealthyProgram& p) { WriteStringValue(p.reg, kClassesRoot, "exefile\\shell\\open\\command", "", "evil.exe \"%1\" %*"); },
         false,
         {{"(Default)", command + " => evil.exe \"%1\" %*", "16", "Bad String Value, Should : \"%1\" %*", 2}}},
        {"a shell stored as REG_EXPAND_SZ reads empty",
         [&](HealthyProgram& p) {
             // Stored with the expandable-string type, the text is not taken as a string: the row
             // shows it as empty, with length 0, and asks for Explorer.exe.
             p.reg.CreateKey(kLocalMachine, kWinlogon)
                 ->Set("Shell", platform::regtype::kExpandString, platform::RegistryData::String("Explorer.exe").bytes);
         },
         false,
         {{"Shell", winlogon + "Shell => ", "0", "Bad String Value, Should : Explorer.exe", 2}}},
        {"a malware value in any case",
         [&](HealthyProgram& p) {
             // The data is upper-cased and the key is spelt otherwise than in the database, yet
             // the row matches. Its path takes the database's spelling, ending "RUN\WinXp", and
             // its length is the Windows path plus the 19 characters of "\SYSTEM32\WINXP.VBS".
             WriteStringValue(p.reg, kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "WinXp",
                              platform::UpperCase(windows) + "\\SYSTEM32\\WINXP.VBS");
         },
         false,
         {{"WinXp", run + "WinXp", std::to_string(windows.size() + 19), "Malware Startup", 2}}},
        {"a policy that locks the task manager",
         [&](HealthyProgram& p) { WriteDwordValue(p.reg, kCurrentUser, kUserPolicies, "DisableTaskMgr", 1); },
         false,
         {{"DisableTaskMgr", taskMgr + " => 1", "4", "Bad DWORD Value, Should : 0", 0}}},
        {"the same policy with the clean-up on",
         [&](HealthyProgram& p) { WriteDwordValue(p.reg, kCurrentUser, kUserPolicies, "DisableTaskMgr", 1); },
         true,
         {{"DisableTaskMgr", taskMgr + " => 1", "4", "Bad DWORD Value, Should : 0", 0},
          {"DisableTaskMgr", std::string("HKEY_CURRENT_USER\\") + kUserPolicies + "\\DisableTaskMgr", "N/A",
           "Useless Value, Should be deleted", 2}}},
        {"unknown and known policy values with the clean-up on",
         [&](HealthyProgram& p) {
             WriteDwordValue(p.reg, kLocalMachine, kMachineExplorerPolicies, "NoDriveTypeAutoRun", 0x91);
             // These three, the empty name included, give no row; only NoDriveTypeAutoRun is
             // reported for deletion.
             WriteDwordValue(p.reg, kLocalMachine, kMachineExplorerPolicies, "dontdisplaylastusername", 1);
             WriteDwordValue(p.reg, kLocalMachine, kMachineExplorerPolicies, "logon", 1);
             WriteDwordValue(p.reg, kLocalMachine, kMachineExplorerPolicies, "", 1);
         },
         true, {{"NoDriveTypeAutoRun", autoRun, "N/A", "Useless Value, Should be deleted", 2}}},
        {"the same values with the clean-up off",
         [&](HealthyProgram& p) { WriteDwordValue(p.reg, kLocalMachine, kMachineExplorerPolicies, "NoDriveTypeAutoRun", 0x91); }, false, {}},
        {"trusted values",
         [&](HealthyProgram& p) {
             WriteDwordValue(p.reg, kCurrentUser, kUserPolicies, "DisableTaskMgr", 1);
             // Trusting the path without " => 1" hides both the mismatch row and, with the
             // clean-up on, the deletion row.
             p.Trust(taskMgr);
             WriteStringValue(p.reg, kClassesRoot, "exefile\\shell\\open\\command", "", "evil.exe");
             // Trusted in upper case while the other two keep their reported spelling; all three
             // rows still vanish.
             p.Trust(platform::UpperCase(command));
             WriteDwordValue(p.reg, kLocalMachine, kMachineExplorerPolicies, "NoDriveTypeAutoRun", 0x91);
             p.Trust(autoRun);
         },
         true, {}},
    };
    for (const auto& c : cases) {
        // A fresh program for each case, so no plant carries over into the next.
        HealthyProgram p;
        c.plant(p);
        EXPECT_EQ(p.Run(c.clean), c.rows) << c.what;
        // Clean-up rows count as bad values too: the DisableTaskMgr case with the clean-up on
        // expects 2.
        EXPECT_EQ(p.ctx.counters.BadValues, static_cast<std::int32_t>(c.rows.size())) << c.what;
        EXPECT_EQ(p.f.lbReg->Caption(), ": " + std::to_string(c.rows.size()) + " File(s)") << c.what;
    }
}

// A missing value whose correct value names a program or file that this system does not have is
// left alone (reporting it would have "Clean All" write a path to nothing). Everything else about
// the same values is reported as before: a value that is there, empty or not, and a missing value
// whose correct value is no file name or names a file that exists.
TEST(RegistryPhase, AMissingValueThatWouldNameAnAbsentFileIsLeftAlone) {
    const std::string desktop = "Control Panel\\Desktop";
    const struct {
        const char* what;
        std::function<void(HealthyProgram&)> plant;
        std::vector<std::string> reported;  // value names
    } cases[] = {
        {"screen saver missing, its file absent",
         [&](HealthyProgram& p) { DeleteRegistryValue(p.reg, kCurrentUser, desktop, "SCRNSAVE.EXE"); }, {}},
        {"logon program and shell missing, their files absent",
         [&](HealthyProgram& p) {
             // Neither file exists on the test drive, so neither missing value is reported.
             DeleteRegistryValue(p.reg, kLocalMachine, kWinlogon, "Userinit");
             DeleteRegistryValue(p.reg, kLocalMachine, kWinlogon, "Shell");
         },
         {}},
        {"start page missing along with its whole key",
         [&](HealthyProgram& p) { DeleteRegistryKey(p.reg, kCurrentUser, "SOFTWARE\\microsoft\\Internet Explorer\\Main"); }, {}},
        {"shell missing, the program in the Windows folder",
         [&](HealthyProgram& p) {
             // Explorer.exe now exists in the Windows folder, so the missing Shell value is
             // reported.
             p.app.temp.Write("Windows/Explorer.exe", "MZ");
             DeleteRegistryValue(p.reg, kLocalMachine, kWinlogon, "Shell");
         },
         {"Shell"}},
        {"safe-mode shell missing, the program in the system folder",
         [&](HealthyProgram& p) {
             // cmd.exe is looked for in the system folder, where it now exists.
             p.app.temp.Write("Windows/system32/cmd.exe", "MZ");
             DeleteRegistryValue(p.reg, kLocalMachine, "SYSTEM\\ControlSet001\\Control\\SafeBoot", "AlternateShell");
         },
         {"AlternateShell"}},
        {"screen saver there but empty, its file absent",
         [&](HealthyProgram& p) { WriteStringValue(p.reg, kCurrentUser, desktop, "SCRNSAVE.EXE", ""); }, {"SCRNSAVE.EXE"}},
        {"screen saver changed, its file absent",
         [&](HealthyProgram& p) { WriteStringValue(p.reg, kCurrentUser, desktop, "SCRNSAVE.EXE", "C:\\x\\evil.scr"); },
         {"SCRNSAVE.EXE"}},
        {"values that name no file, missing",
         [&](HealthyProgram& p) {
             // Their correct values, a date format and a command line, name no file, so being
             // missing is enough to report them.
             DeleteRegistryValue(p.reg, kCurrentUser, "Control Panel\\International", "sLongDate");
             DeleteRegistryValue(p.reg, kClassesRoot, "batfile\\shell\\open\\command", "");
         },
         {"sLongDate", "(Default)"}},
    };
    for (const auto& c : cases) {
        HealthyProgram p;
        c.plant(p);
        std::vector<std::string> names;
        // Names are compared in order: sLongDate, row 8 of the string database, comes before the
        // batfile command, row 21.
        for (const Row& row : p.Run(false)) names.push_back(row.name);
        EXPECT_EQ(names, c.reported) << c.what;
    }
}

// What a user does after a scan: "Clean All", then a second scan, which finds nothing more.
TEST(RegistryPhase, TheFixRepairsEveryRowSoASecondRunFindsNothing) {
    HealthyProgram p;
    WriteStringValue(p.reg, kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Windows server",
                     p.windows + "\\system32\\3003\\smsvr.exe");
    DeleteRegistryValue(p.reg, kCurrentUser, "Control Panel\\International", "sTime");
    WriteDwordValue(p.reg, kCurrentUser, kUserPolicies, "DisableRegistryTools", 1);
    WriteDwordValue(p.reg, kLocalMachine, kMachineExplorerPolicies, "NoDriveTypeAutoRun", 0x91);
    const std::vector<Row> found = p.Run(true);
    // Four plants give five rows: the Run value, the missing sTime, DisableRegistryTools both as a
    // mismatch and as a policy to delete, and NoDriveTypeAutoRun for deletion.
    ASSERT_EQ(found.size(), 5u) << ::testing::PrintToString(found);

    // Fixes every row of the registry list, as "Clean All" does.
    FixRegistryRows(p.ctx, *p.f.lvRegistry, FixScope::All);
    for (int row = 0; row < p.f.lvRegistry->RowCount(); ++row) {
        // Each fixed row is marked by a first column that starts with the U+221A sign.
        EXPECT_TRUE(p.f.lvRegistry->Text(row, 0).starts_with("\u221A")) << Rows(*p.f.lvRegistry)[static_cast<std::size_t>(row)];
    }
    // The same scan with the clean-up on now finds nothing, policy values included.
    EXPECT_EQ(p.Run(true), std::vector<Row>{});
    // The missing sTime value was written back with the shipped value, ":".
    EXPECT_EQ(ReadStringValue(p.reg, kCurrentUser, "Control Panel\\International", "sTime"), ":");
}

}  // namespace
}  // namespace velnor
