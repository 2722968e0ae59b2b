/*
 * Writes registry values below `base`, adds one result row per case that names them, runs
 * FixRegistryRows over all rows and then checks each row's name mark, information text and icon
 * together with the values left in the registry. A second run after rewriting a deleted value
 * shows that rows already handled are left as they are. ValueNames feeds the whole-key
 * comparisons.
 */
#include "tests/support/registry_fix_cases.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/context.h"
#include "model/result_lists.h"
#include "remedy/fix_actions.h"
#include "system/registry_access.h"

namespace velnor::test_support {

using namespace platform;

namespace {

// Only the names are kept, so a list comparison shows which values exist (for example that "evil"
// is gone and "kept" stays) without looking at their data.
std::vector<std::string> ValueNames(IRegistry& registry, RegistryRoot root, const std::string& key) {
    std::vector<std::string> names;
    for (const RegistryValueText& value : EnumRegistryValues(registry, root, key)) names.push_back(value.name);
    return names;
}

}  // namespace

void CheckRegistryFixes(Context& ctx, ui::ListView& list, RegistryRoot root, const std::string& base) {
    IRegistry& registry = ctx.platform.registry;
    const std::string run = base + "\\Run", desktop = base + "\\Desktop", command = base + "\\command",
                      policy = base + "\\Policies";
    // ASSERT_TRUE returns from this function on a failed write, so no row is checked against a
    // value that was never written.
    ASSERT_TRUE(WriteStringValue(registry, root, run, "evil", "C:\\evil.exe"));
    ASSERT_TRUE(WriteStringValue(registry, root, run, "kept", "C:\\good.exe"));
    ASSERT_TRUE(WriteStringValue(registry, root, desktop, "SCRNSAVE.EXE", "C:\\bad.scr"));
    // The empty name writes the key's default value: the row below names it "(Default)", and the
    // later read uses "" again.
    ASSERT_TRUE(WriteStringValue(registry, root, command, "", "x.exe %1"));
    ASSERT_TRUE(WriteDwordValue(registry, root, policy, "Hidden", 2));
    ASSERT_TRUE(WriteDwordValue(registry, root, policy, "NoFolderOptions", 1));
    ASSERT_TRUE(WriteDwordValue(registry, root, policy, "NoRun", 1));

    // keyPath yields the text a row carries: root name, key and value name joined by backslashes,
    // such as rootName + "\\" + base + "\\Run\\evil".
    const std::string rootName = RegistryRootName(root);
    const auto keyPath = [&](const std::string& key, std::string_view name) {
        return rootName + "\\" + key + "\\" + std::string(name);
    };
    const std::string done = "\u221A - ", failed = "! - ";
    struct Case {
        std::string name, keyPath, information;
        std::string mark, newInformation;
        int icon;
    };
    // Row i holds case i, and the checks below rely on that order: row 0 is "evil" and row 6 is
    // "NoRun". Both "kept" rows must fail, one because of its root and one because of its
    // information text, so the value survives.
    const std::vector<Case> cases = {
        {"evil", keyPath(run, "evil"), "Startup Virus (Win32/Test)", done, "Value Deleted", kIconValueFixed},
        {"SCRNSAVE.EXE", keyPath(desktop, "SCRNSAVE.EXE") + " => C:\\bad.scr",
         "Bad String Value, Should : C:\\WINDOWS\\system32\\logon.scr", done, "String Fixed", kIconValueFixed},
        {"(Default)", keyPath(command, "(Default)") + " => x.exe %1", "Bad String Value, Should : \"%1\" %*", done,
         "String Fixed", kIconValueFixed},
        {"Hidden", keyPath(policy, "Hidden"), "Bad DWORD Value, Should : 0", done, "DWORD Fixed", kIconDwordFixed},
        {"NoFolderOptions", keyPath(policy, "NoFolderOptions"), "Useless Value, Should be deleted", done,
         "Value Deleted", kIconValueFixed},
        // Gone before the fix came: what the row asked for holds.
        {"gone", keyPath(run, "gone"), "Startup Dangerous", done, "Value Deleted", kIconValueFixed},
        // What cannot be done leaves the value and says so.
        {"NoRun", keyPath(policy, "NoRun"), "Bad DWORD Value, Should : none", failed, "Cannot be fixed !!", 0},
        {"kept", "HKEY_CURRENT_CONFIG\\" + run + "\\kept", "Malware Startup", failed, "Cannot be fixed !!", 0},
        {"kept", keyPath(run, "kept"), "Startup entry of some other kind", failed, "Cannot be fixed !!", 0},
    };
    // Each case becomes one row, appended in table order, so a row number equals the case's index.
    for (const Case& c : cases) AddFinding(list, c.name, c.keyPath, "", c.information, 0, kMainScrollThreshold);

    FixRegistryRows(ctx, list, FixScope::All);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const int row = static_cast<int>(i);
        // The key path is streamed into each failure message to name the case that broke.
        EXPECT_EQ(list.Text(row, kColumnName), c.mark + c.name) << c.keyPath;
        EXPECT_EQ(list.Text(row, kColumnInfo), c.newInformation) << c.keyPath;
        EXPECT_EQ(list.Icon(row), c.icon) << c.keyPath;
    }
    // Run holds only "kept"; Policies keeps "Hidden" (now 0) and "NoRun" (its fix failed), while
    // "NoFolderOptions" was deleted.
    EXPECT_EQ(ValueNames(registry, root, run), std::vector<std::string>{"kept"});
    EXPECT_EQ(ReadStringValue(registry, root, run, "kept"), "C:\\good.exe");
    EXPECT_EQ(ReadStringValue(registry, root, desktop, "SCRNSAVE.EXE"), "C:\\WINDOWS\\system32\\logon.scr");
    EXPECT_EQ(ReadStringValue(registry, root, command, ""), "\"%1\" %*");
    EXPECT_EQ(ValueNames(registry, root, policy), (std::vector<std::string>{"Hidden", "NoRun"}));
    EXPECT_EQ(ReadDwordValue(registry, root, policy, "Hidden"), 0);
    EXPECT_EQ(ReadDwordValue(registry, root, policy, "NoRun"), 1);

    // The same fix again: every row is handled, nothing is touched.
    ASSERT_TRUE(WriteStringValue(registry, root, run, "evil", "C:\\evil-again.exe"));
    // Row 0 already carries its done mark, so the rewritten "evil" value must stay, and both marks
    // stay as they were, not doubled.
    FixRegistryRows(ctx, list, FixScope::All);
    EXPECT_EQ(ReadStringValue(registry, root, run, "evil"), "C:\\evil-again.exe");
    EXPECT_EQ(list.Text(0, kColumnName), done + "evil");
    EXPECT_EQ(list.Text(6, kColumnName), failed + "NoRun");
}

}  // namespace velnor::test_support
