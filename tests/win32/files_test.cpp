// The file helpers over the real kernel32: share modes, attributes, deletion, searches and the
// device forms of the program's own path.
#include "tests/win32/win32_test_support.h"

#include <gtest/gtest.h>

#include <set>

#include "files/bas_file.h"
#include "platform/text.h"

namespace velnor {
namespace {

using platform::win32::ModuleFilePath;
using platform::win32::UniqueHandle;
using platform::win32::Wide;
namespace attr = platform::attr;

class Win32Files : public ::testing::Test {
protected:
    test_support::FilePlatform machine;
    basFile files{machine.platform};
    test_support::TempFolder temp;
};

UniqueHandle OpenForReading(const std::string& path) {
    return UniqueHandle(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST_F(Win32Files, LockedFileCannotBeReadUntilReleased) {
    const std::string path = temp / "suspect.exe";
    ASSERT_TRUE(test_support::WriteBytes(path, "MZ payload"));
    ASSERT_TRUE(files.LockFile(path));

    EXPECT_FALSE(OpenForReading(path));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(files.OpenForRead(path), 0);
    // The lock lets others write and delete, nothing more.
    const UniqueHandle writer(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(writer);

    files.ReleaseLockedFiles();
    EXPECT_TRUE(OpenForReading(path));
    EXPECT_EQ(files.LockedFileCount(), 0u);
}

TEST_F(Win32Files, OpenHonoursCreateOptions) {
    const std::string path = temp / "new.bin";
    EXPECT_EQ(files.Handles().VbOpenFile(path, 1, 4), 0) << "option 1 opens existing files only";
    EXPECT_EQ(files.Handles().VbOpenFile(path, 9, 4), 0) << "an unknown option opens nothing";
    const FileHandle created = files.Handles().VbOpenFile(path, 2, 4);
    ASSERT_NE(created, 0);
    EXPECT_EQ(files.Handles().VbWriteFileB(created, 1, 3, Bytes{'a', 'b', 'c'}), 3);
    EXPECT_TRUE(files.CloseFileHandle(created));

    const FileHandle reader = files.OpenForRead(path);
    ASSERT_NE(reader, 0);
    Bytes out;
    EXPECT_EQ(files.ReadBytes(reader, 2, 3, out), 2);  // the whole size passes the test; two bytes remain
    EXPECT_EQ(out, (Bytes{'b', 'c'}));
    EXPECT_TRUE(files.CloseFileHandle(reader));
}

TEST_F(Win32Files, ForceDeleteFile) {
    const std::string path = temp / "stubborn.dat";
    ASSERT_TRUE(test_support::WriteBytes(path, "x"));
    ASSERT_TRUE(machine.files.SetAttributes(path, attr::kHidden | attr::kReadOnly));
    EXPECT_TRUE(files.ForceDeleteFile(path));
    EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_FALSE(files.ForceDeleteFile(temp / "missing.dat"));

    // The device namespace form that the retry uses reaches the same file.
    ASSERT_TRUE(test_support::WriteBytes(path, "y"));
    EXPECT_TRUE(machine.files.DeleteFile("\\\\.\\" + path));
    EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32Files, AttributesRoundTrip) {
    const std::string path = temp / "marked.txt";
    ASSERT_TRUE(test_support::WriteBytes(path, "x"));
    constexpr std::uint32_t kDos = attr::kReadOnly | attr::kHidden | attr::kSystem;
    for (const std::uint32_t bits : {attr::kReadOnly, attr::kHidden, attr::kSystem, kDos}) {
        ASSERT_TRUE(machine.files.SetAttributes(path, bits)) << bits;
        EXPECT_EQ(machine.files.GetAttributes(path) & kDos, bits);
    }
    files.ClearAttributes(path);
    EXPECT_EQ(machine.files.GetAttributes(path) & kDos, 0u);
    EXPECT_EQ(machine.files.GetAttributes(temp / "none"), attr::kInvalid);
    EXPECT_TRUE(files.IsExistingFolder(temp.Path()));
    EXPECT_FALSE(files.IsExistingFile(temp.Path()));
}

TEST_F(Win32Files, SearchListsAFolder) {
    ASSERT_TRUE(test_support::WriteBytes(temp / "a.txt", "1"));
    ASSERT_TRUE(test_support::WriteBytes(temp / "b.bin", "2"));
    ASSERT_TRUE(machine.files.CreateFolder(temp / "sub"));

    auto search = machine.files.Search(temp.Path() + "\\");
    ASSERT_NE(search, nullptr);
    std::set<std::string> names, folders;
    for (platform::DirEntry entry; search->Next(entry);) {
        names.insert(entry.name);
        if (entry.IsFolder()) folders.insert(entry.name);
    }
    EXPECT_TRUE(names.count("a.txt") && names.count("b.bin") && names.count("sub"));
    EXPECT_EQ(folders.count("sub"), 1u);
    EXPECT_EQ(folders.count("a.txt"), 0u);

    EXPECT_EQ(machine.files.Search(temp / "missing\\"), nullptr);
}

TEST_F(Win32Files, WriteFileTextReplacesTheTargetAndLeavesNoTemporaryFile) {
    const std::string path = temp / "main.ini";
    ASSERT_TRUE(test_support::WriteBytes(path, "old content that is longer"));
    ASSERT_TRUE(machine.files.SetAttributes(path, attr::kReadOnly));
    ASSERT_TRUE(files.WriteFileText(path, "new\r\n"));
    EXPECT_EQ(test_support::ReadBytes(path), "new\r\n");

    auto search = machine.files.Search(temp.Path() + "\\");
    ASSERT_NE(search, nullptr);
    int entries = 0;
    for (platform::DirEntry entry; search->Next(entry);) {
        if (entry.name != "." && entry.name != "..") ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(Win32Files, SpecialFoldersExist) {
    for (const int csidl : {platform::csidl::kWindows, platform::csidl::kPersonal, platform::csidl::kProgramFiles}) {
        const std::string folder = files.SpecialFolderPath(csidl);
        EXPECT_FALSE(folder.empty()) << csidl;
        EXPECT_TRUE(files.IsExistingFolder(folder)) << folder;
    }
}

TEST_F(Win32Files, DeviceFormsOfTheOwnPathTurnIntoItsDrivePath) {
    const std::string own = ModuleFilePath();
    ASSERT_FALSE(own.empty());

    // The section name of the own image, as the native memory query gives it.
    const auto section = machine.system.OwnImageSectionName();
    ASSERT_TRUE(section.has_value());
    EXPECT_TRUE(platform::EqualsNoCase(files.DeviceToDrivePath(*section), own)) << *section;

    // The native image name of the own process (\Device\HarddiskVolumeN\...).
    wchar_t native[1024] = {};
    DWORD size = 1024;
    ASSERT_TRUE(::QueryFullProcessImageNameW(::GetCurrentProcess(), PROCESS_NAME_NATIVE, native, &size));
    const std::string device = platform::win32::Narrow(std::wstring_view(native, size));
    EXPECT_TRUE(platform::EqualsNoCase(files.DeviceToDrivePath(device), own)) << device;

    EXPECT_EQ(files.DeviceToDrivePath(own), own);
    EXPECT_TRUE(platform::EqualsNoCase(files.OwnExecutablePath(), own));
    EXPECT_TRUE(platform::EqualsNoCase(FileNamePart(own), "velnor_wintests.exe"));
}

TEST_F(Win32Files, DrivesAnswer) {
    EXPECT_EQ(machine.files.GetDriveType("C:\\"), platform::DriveType::Fixed);
    EXPECT_EQ(machine.files.QueryDosDevice("C:").rfind("\\Device\\", 0), 0u);
    EXPECT_EQ(machine.files.QueryDosDevice("+:"), "");
}

}  // namespace
}  // namespace velnor
