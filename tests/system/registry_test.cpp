// The registry layer on the in-memory registry (the same cases run under Wine on the real one),
// its root names, the failures a registry may answer with, and the Linux machine's registry.
#include "system/registry_access.h"

#include <gtest/gtest.h>

#include "platform/headless/headless_registry.h"
#include "platform/posix/posix_registry.h"
#include "tests/support/registry_cases.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using namespace platform;
using headless::MemoryRegistry;

// The four roots the name functions know; each layer test runs over all of them.
constexpr RegistryRoot kRoots[] = {regroot::kClassesRoot, regroot::kCurrentUser, regroot::kLocalMachine,
                                   regroot::kUsers};

TEST(RegistryLayer, EveryRootOfTheInMemoryRegistry) {
    for (const RegistryRoot root : kRoots) {
        // A fresh registry per root, so the run for one root starts without the values another
        // left behind.
        MemoryRegistry registry;
        // The checks are shared with the run on the real registry, so both registries answer to
        // the same expectations.
        test_support::CheckRegistryLayer(registry, root, "Software\\VelnorTests");
    }
}

TEST(RegistryLayer, RootNamesBothWays) {
    const struct {
        const char* name;
        RegistryRoot fromShort, fromName;
    } cases[] = {
        {"HKCR", regroot::kClassesRoot, regroot::kClassesRoot},
        {"HKCU", regroot::kCurrentUser, regroot::kCurrentUser},
        {"HKLM", regroot::kLocalMachine, regroot::kLocalMachine},
        {"HKU", regroot::kUsers, regroot::kUsers},
        {"HKEY_CLASSES_ROOT", 0, regroot::kClassesRoot},
        {"HKEY_CURRENT_USER", 0, regroot::kCurrentUser},
        {"HKEY_LOCAL_MACHINE", 0, regroot::kLocalMachine},
        {"HKEY_USERS", 0, regroot::kUsers},
        {"HKCC", 0, 0},
        {"HKEY_CURRENT_CONFIG", 0, 0},
        {"hklm", 0, 0},
        {"HKEY_Local_Machine", 0, 0},
        {"HKLM\\Software", 0, 0},
        {"", 0, 0},
    };
    // Both parsers need the exact text: "hklm", "HKEY_Local_Machine" and "HKLM\Software" give 0,
    // and the short-name parser gives 0 for every long name.
    for (const auto& c : cases) {
        EXPECT_EQ(RegistryRootFromShortName(c.name), c.fromShort) << c.name;
        EXPECT_EQ(RegistryRootFromName(c.name), c.fromName) << c.name;
    }
    EXPECT_EQ(RegistryRootName(regroot::kClassesRoot), "HKEY_CLASSES_ROOT");
    EXPECT_EQ(RegistryRootName(regroot::kCurrentUser), "HKEY_CURRENT_USER");
    EXPECT_EQ(RegistryRootName(regroot::kLocalMachine), "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(RegistryRootName(regroot::kUsers), "HKEY_USERS");
    // Any value besides the four roots, 0 included, gets the empty name.
    for (const RegistryRoot other : {0u, 0x80000004u, 0x80000005u, 0x7FFFFFFFu}) EXPECT_EQ(RegistryRootName(other), "");
}

// A key the user may not change: every change is answered as failed and leaves it as it was.
TEST(RegistryLayer, ChangesTheRegistryRefusesAreReportedAsFailed) {
    MemoryRegistry registry;
    const RegistryRoot hklm = regroot::kLocalMachine;
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    registry.PutString(hklm, run, "Evil", "C:\\evil.exe");
    registry.MakeKey(hklm, run + "\\Leaf");
    // The value and the subkey are put in before DenyChanges, so the refused changes below have
    // something to leave in place.
    registry.DenyChanges(hklm, run);

    EXPECT_FALSE(WriteStringValue(registry, hklm, run, "Velnor DireDuvuz", "\"C:\\V\\DurereDI.exe\" -A"));
    EXPECT_FALSE(WriteDwordValue(registry, hklm, run, "Evil", 0));
    EXPECT_FALSE(DeleteRegistryValue(registry, hklm, run, "Evil"));
    EXPECT_FALSE(DeleteRegistryKey(registry, hklm, run + "\\Leaf"));
    EXPECT_FALSE(WriteStringValue(registry, hklm, run + "\\New", "v", "x")) << "no key is created below it";

    // The failed write added no value and the failed delete removed none: "Evil" is still the only
    // name.
    EXPECT_EQ(registry.ValueNames(hklm, run), std::vector<std::string>{"Evil"});
    EXPECT_EQ(ReadStringValue(registry, hklm, run, "Evil"), "C:\\evil.exe") << "reading is still allowed";
    EXPECT_TRUE(registry.HasKey(hklm, run + "\\Leaf"));
    EXPECT_FALSE(registry.HasKey(hklm, run + "\\New"));
    // Beside the refused key, changes go through.
    EXPECT_TRUE(WriteStringValue(registry, hklm, "Software\\Other", "v", "x"));
}

// What a test preloads is what the layer reads, and what the layer writes is what a test finds.
TEST(RegistryLayer, PreloadedValuesAndWrittenOnesMeetInTheMiddle) {
    MemoryRegistry registry;
    const RegistryRoot hkcu = regroot::kCurrentUser;
    registry.PutString(hkcu, "Control Panel\\Desktop", "SCRNSAVE.EXE", "C:\\WINDOWS\\system32\\logon.scr");
    registry.PutDword(hkcu, "Software\\Policies", "DisableTaskMgr", 1);
    // The key path and value name are given in another letter case than the preloaded ones, and
    // are still found.
    EXPECT_EQ(ReadStringValue(registry, hkcu, "control panel\\desktop", "scrnsave.exe"), "C:\\WINDOWS\\system32\\logon.scr");
    EXPECT_EQ(ReadDwordValue(registry, hkcu, "Software\\Policies", "DisableTaskMgr"), 1);

    ASSERT_TRUE(WriteDwordValue(registry, hkcu, "Software\\Policies", "DisableTaskMgr", 0));
    // The layer's write replaced the preloaded 1 and is stored as the DWORD 0.
    EXPECT_EQ(registry.Get(hkcu, "Software\\Policies", "DisableTaskMgr"), RegistryData::Dword(0));
    // A value that was never written comes back from Get empty, so it tests false.
    EXPECT_FALSE(registry.Get(hkcu, "Software\\Policies", "Missing"));
}

TEST(RegistryLayer, TheLinuxMachineHasNoRegistryAndSavesNothing) {
    // The Linux registry is used directly: each root answers writes and deletes with failure and
    // reads with nothing.
    posix::PosixRegistry registry;
    for (const RegistryRoot root : kRoots) {
        EXPECT_FALSE(WriteStringValue(registry, root, "Software\\Velnor", "v", "x"));
        EXPECT_FALSE(WriteDwordValue(registry, root, "Software\\Velnor", "v", 1));
        EXPECT_EQ(ReadStringValue(registry, root, "Software\\Velnor", "v"), "");
        EXPECT_TRUE(EnumRegistryValues(registry, root, "Software").empty());
        EXPECT_FALSE(DeleteRegistryValue(registry, root, "Software\\Velnor", "v"));
        EXPECT_FALSE(DeleteRegistryKey(registry, root, "Software\\Velnor"));
    }
}

TEST(CommandLineFile, FindsTheFileThatAStartupCommandStarts) {
    test_support::TestApp app;
    // The Windows and system folders lie on the temporary drive, so the files the check makes land
    // in the temporary folder.
    const test_support::CommandLineFolders folders{app.DrivePath("Windows"), app.DrivePath("Windows\\system32"),
                                                   app.DrivePath("scratch"), "velnor-test"};
    // The platform's system folder is pointed at the same path, so both sides of the check agree
    // on it.
    app.system.specialFolders[csidl::kSystem] = folders.system;
    test_support::CheckCommandLineFile(app.ctx->files, folders, [&app](const std::string& path) {
        // Paths under these folders start with "C:\", so dropping the first three characters
        // leaves the relative path: "C:\Windows\a.exe" becomes "Windows\a.exe", written with the
        // content MZ.
        app.temp.Write(path.substr(3), "MZ");
    });
}

}  // namespace
}  // namespace velnor
