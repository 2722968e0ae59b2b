// The registry layer on the real registry of the Wine prefix: the same cases as natively, under
// each of the four roots, and CommandLineFile against real files in the prefix's Windows and
// system folders.
#include "tests/win32/win32_test_support.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/context.h"
#include "system/registry_access.h"
#include "tests/support/registry_cases.h"

namespace velnor {
namespace {

using namespace platform;
using platform::win32::Wide;

// A key of its own under a root, for one test process; removed with everything below it.
class SandboxKey {
public:
    SandboxKey(HKEY root, std::string parent) : root_(root) {
        static int counter = 0;
        path_ = std::move(parent) + "VelnorTests-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++counter);
    }
    ~SandboxKey() { ::RegDeleteTreeW(root_, Wide(path_).c_str()); }
    SandboxKey(const SandboxKey&) = delete;
    SandboxKey& operator=(const SandboxKey&) = delete;
    const std::string& Path() const { return path_; }

private:
    HKEY root_;
    std::string path_;
};

TEST(RegistryOnWindows, EveryRootOfTheRealRegistry) {
    const struct {
        RegistryRoot root;
        HKEY key;
        const char* parent;
    } roots[] = {
        {regroot::kClassesRoot, HKEY_CLASSES_ROOT, ""},
        {regroot::kCurrentUser, HKEY_CURRENT_USER, "Software\\"},
        {regroot::kLocalMachine, HKEY_LOCAL_MACHINE, "Software\\"},
        {regroot::kUsers, HKEY_USERS, ".DEFAULT\\Software\\"},
    };
    win32::Win32Registry registry;
    for (const auto& r : roots) {
        const SandboxKey sandbox(r.key, r.parent);
        test_support::CheckRegistryLayer(registry, r.root, sandbox.Path());
    }
}

// The layer's values are what other programs see: the system's own reader finds them.
TEST(RegistryOnWindows, WrittenValuesAreWhatTheSystemReads) {
    const SandboxKey sandbox(HKEY_CURRENT_USER, "Software\\");
    win32::Win32Registry registry;
    ASSERT_TRUE(WriteStringValue(registry, regroot::kCurrentUser, sandbox.Path(), "Run", "C:\\\u00DC\\x.exe -A"));
    ASSERT_TRUE(WriteDwordValue(registry, regroot::kCurrentUser, sandbox.Path(), "Count", 42));
    wchar_t text[64] = {};
    DWORD size = sizeof text;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, Wide(sandbox.Path()).c_str(), L"Run", RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"C:\\\u00DC\\x.exe -A");
    DWORD number = 0;
    size = sizeof number;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, Wide(sandbox.Path()).c_str(), L"Count", RRF_RT_REG_DWORD, nullptr, &number,
                             &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 42u);
}

// Windows and system folders of the prefix, with files of this process's own names that are
// removed afterwards (the folders are shared by every test).
TEST(CommandLineFileOnWindows, RealFilesInTheWindowsAndSystemFolders) {
    test_support::FilePlatform machine;
    Context ctx(machine.platform);
    test_support::TempFolder scratch;
    const test_support::CommandLineFolders folders{ctx.files.SpecialFolderPath(csidl::kWindows),
                                                   ctx.files.SpecialFolderPath(csidl::kSystem), scratch.Path(),
                                                   "velnor-" + std::to_string(::GetCurrentProcessId())};
    ASSERT_FALSE(folders.windows.empty());
    ASSERT_FALSE(folders.system.empty());
    std::vector<std::string> made;
    test_support::CheckCommandLineFile(ctx.files, folders, [&made](const std::string& path) {
        ::SHCreateDirectoryExW(nullptr, Wide(ParentFolder(path)).c_str(), nullptr);
        if (test_support::WriteBytes(path, "MZ")) made.push_back(path);
    });
    for (const std::string& path : made) ::DeleteFileW(Wide(path).c_str());
}

}  // namespace
}  // namespace velnor
