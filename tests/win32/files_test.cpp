// The file helpers over the real kernel32: share modes, attributes, deletion, searches and the
// device forms of the program's own path.
#include "tests/win32/win32_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/database_writer.h"
#include "files/bas_file.h"
#include "jail/quarantine.h"
#include "model/context.h"
#include "platform/text.h"

namespace velnor {
namespace {

using platform::win32::ModuleFilePath;
using platform::win32::UniqueHandle;
using platform::win32::Wide;
namespace attr = platform::attr;

// Each test gets a FilePlatform, a basFile built over its platform and a temporary folder. Members
// are initialised in declaration order, so `machine` must stay declared before `files`, which
// reads `machine.platform`.
class Win32Files : public ::testing::Test {
protected:
    test_support::FilePlatform machine;
    basFile files{machine.platform};
    test_support::TempFolder temp;
};

// Asks for read access and shares read, write and delete, so a failure here can only come from how
// another open handle shares the file. The tests treat an empty UniqueHandle as false.
UniqueHandle OpenForReading(const std::string& path) {
    return UniqueHandle(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// After LockFile, three opens must fail with a sharing violation: a raw read that shares
// everything, basFile's own OpenForRead, and a raw write. After ReleaseLockedFiles the raw read
// opens again and no lock is counted.
TEST_F(Win32Files, LockedFileCannotBeReadOrRewrittenUntilReleased) {
    const std::string path = temp / "suspect.exe";
    ASSERT_TRUE(test_support::WriteBytes(path, "MZ payload"));
    ASSERT_TRUE(files.LockFile(path));

    EXPECT_FALSE(OpenForReading(path));
    // GetLastError is read straight after the failed CreateFileW, before another API call can
    // overwrite it.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(files.OpenForRead(path));
    // Nor rewritten: a held file stays what was detected.
    const UniqueHandle writer(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    files.ReleaseLockedFiles();
    EXPECT_TRUE(OpenForReading(path));
    EXPECT_EQ(files.LockedFileCount(), 0u);
}

// VbOpenFile returns 0 when nothing is opened. With option 1 a missing file is not created, an
// unknown option 9 opens nothing, and option 2 creates the file.
TEST_F(Win32Files, OpenHonoursCreateOptions) {
    const std::string path = temp / "new.bin";
    EXPECT_EQ(files.Handles().VbOpenFile(path, 1, 4), 0) << "option 1 opens existing files only";
    EXPECT_EQ(files.Handles().VbOpenFile(path, 9, 4), 0) << "an unknown option opens nothing";
    const FileHandle created = files.Handles().VbOpenFile(path, 2, 4);
    ASSERT_NE(created, 0);
    // Positions are 1-based here. Writing 3 bytes from position 1 returns 3 and leaves "abc" in
    // the file.
    EXPECT_EQ(files.Handles().VbWriteFileB(created, 1, 3, Bytes{'a', 'b', 'c'}), 3);
    EXPECT_TRUE(files.Handles().VbCloseFile(created));

    platform::UniqueFile reader = files.OpenForRead(path);
    ASSERT_TRUE(reader);
    Bytes out;
    // Worked example: "abc" read from position 2 with a count of 3 would run one byte past the
    // end, so only positions 2 and 3 come back. The result is 2 bytes, "bc".
    EXPECT_EQ(files.ReadBytes(reader.Get(), 2, 3, out), 2);  // the whole size passes the test; two bytes remain
    EXPECT_EQ(out, (Bytes{'b', 'c'}));
    EXPECT_TRUE(reader.Close());
}

// ForceDeleteFile must remove a file marked hidden and read-only, and must return false for a path
// that does not exist.
TEST_F(Win32Files, ForceDeleteFile) {
    const std::string path = temp / "stubborn.dat";
    ASSERT_TRUE(test_support::WriteBytes(path, "x"));
    // Windows refuses a plain delete of a read-only file, so this mark is what makes the delete
    // need forcing.
    ASSERT_TRUE(machine.files.SetAttributes(path, attr::kHidden | attr::kReadOnly));
    EXPECT_TRUE(files.ForceDeleteFile(path));
    EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_FALSE(files.ForceDeleteFile(temp / "missing.dat"));

    // The device namespace form that the retry uses reaches the same file.
    ASSERT_TRUE(test_support::WriteBytes(path, "y"));
    EXPECT_TRUE(machine.files.DeleteFile("\\\\.\\" + path));
    EXPECT_EQ(::GetFileAttributesW(Wide(path).c_str()), INVALID_FILE_ATTRIBUTES);
}

// Each DOS bit is set alone and then all three together. Reads are masked to those three bits, so
// other bits the system keeps (such as archive) do not disturb the comparison. A missing path
// reads as attr::kInvalid, and a folder is an existing folder but not an existing file.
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

// Files and folders read with the bits they were marked with, in a listing as by name: a file
// marked hidden and system is exactly that (6), not also archive (38), which would not count as
// hidden; the archive bit is kept where it was set.
TEST_F(Win32Files, AttributesReadAsTheObjectWasMarked) {
    // One object to create: its name, whether it is a folder, and the bits it is marked with.
    struct Case {
        const char* name;
        bool folder;
        std::uint32_t marked;
    };
    const Case cases[] = {
        {"hidden-system.dat", false, attr::kHidden | attr::kSystem},
        {"hidden.dat", false, attr::kHidden},
        {"plain.dat", false, 0},
        {"HiddenSystem", true, attr::kHidden | attr::kSystem},
    };
    for (const Case& c : cases) {
        const std::string path = temp / c.name;
        if (c.folder) {
            ASSERT_TRUE(machine.files.CreateFolder(path));
        } else {
            ASSERT_TRUE(test_support::WriteBytes(path, "x"));
        }
        // A plain file is marked attr::kNormal rather than with zero bits.
        ASSERT_TRUE(machine.files.SetAttributes(path, c.marked == 0 ? attr::kNormal : c.marked)) << c.name;
    }
    std::map<std::string, std::uint32_t> listed;
    // Search takes the folder path ending in a backslash. A missing folder gives nullptr, as
    // SearchListsAFolder checks.
    auto search = machine.files.Search(temp.Path() + "\\");
    ASSERT_NE(search, nullptr);
    // The entries "." and ".." are stored as well, but they are never looked up.
    for (platform::DirEntry entry; search->Next(entry);) listed[entry.name] = entry.attributes;
    // The search is ended before the attributes are read by name.
    search.reset();
    for (const Case& c : cases) {
        // For the folder the expected value is hidden 2 plus system 4 plus directory 16, which is
        // 22. For "hidden.dat" it is 2, and for "plain.dat" it is 0.
        const std::uint32_t expected = c.marked | (c.folder ? attr::kDirectory : 0);
        const std::uint32_t byName = machine.files.GetAttributes(temp / c.name);
        // Archive is part of the mask, so an archive bit added to a file marked 6 would read 38
        // and fail the check. Bits outside the mask are ignored.
        const std::uint32_t meaningful = attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kDirectory | attr::kArchive;
        EXPECT_EQ(byName & meaningful, expected) << c.name;
        // If a name is missing from the listing, operator[] inserts 0 for it. The check then fails
        // instead of reading past the map.
        EXPECT_EQ(listed[c.name] & meaningful, expected) << c.name << " listed";
    }
}

// Both files and the subfolder are listed, and IsFolder holds for the subfolder alone.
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

// The target is read-only and longer than the new text. The write must still replace it, leave
// exactly "new\r\n" with nothing of the old tail, and leave no second entry in the folder.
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
    // One entry means only main.ini remains once "." and ".." are skipped. A leftover temporary or
    // backup file would raise the count.
    EXPECT_EQ(entries, 1);
}

// A stamp tracks the size and an index of the open handle. The size goes from "first line\r\n" (12
// bytes) to 18 after the 6-byte append. The index stays the same for the same file and differs for
// another file with identical content. Handle 0 gives no stamp.
TEST_F(Win32Files, AStampChangesWithEveryWriteAndTellsFilesApart) {
    const std::string path = temp / "growing.log";
    ASSERT_TRUE(test_support::WriteBytes(path, "first line\r\n"));
    platform::UniqueFile file = files.OpenForRead(path);
    const FileHandle handle = file.Get();
    ASSERT_NE(handle, 0);
    platform::FileStamp before, after, other;
    ASSERT_TRUE(machine.files.Stamp(handle, before));
    EXPECT_EQ(before.size, 12);
    {
        // The append is opened while the basFile reader is still open, and the block closes it
        // before the second Stamp reads the new size.
        const UniqueHandle writer(::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(writer);
        DWORD put = 0;
        ASSERT_TRUE(::WriteFile(writer.get(), "more\r\n", 6, &put, nullptr));
    }
    ASSERT_TRUE(machine.files.Stamp(handle, after));
    EXPECT_EQ(after.size, 18);
    // The stamps differ even though the index is unchanged, so the comparison covers more than the
    // index.
    EXPECT_FALSE(after == before);
    EXPECT_EQ(after.index, before.index);
    file.Close();

    ASSERT_TRUE(test_support::WriteBytes(temp / "other.log", "first line\r\n"));
    const platform::UniqueFile second = files.OpenForRead(temp / "other.log");
    ASSERT_TRUE(machine.files.Stamp(second.Get(), other));
    EXPECT_NE(other.index, before.index) << "another file, whatever its size";
    EXPECT_FALSE(machine.files.Stamp(0, other));
}

// While a file is stored it is held against writers; a file someone already holds for writing
// may change under the reader, so it is stored but not deleted.
TEST_F(Win32Files, AFileOpenForWritingElsewhereIsStoredButKept) {
    // While a raw handle holds the victim for writing, SendToQuarantine stores it, reports
    // kQuarantineSourceKept and leaves the source byte for byte. Once that handle is closed, a
    // second call reports kQuarantineDone and the source is gone.
    Context ctx(machine.platform);
    ctx.jail.QuarantineExtension = QuarantineExtensionText();
    const std::string store = temp / "store";
    const std::string victim = temp / "busy.exe";
    // The 3000 bytes are the size later checked on the stored record.
    const std::string content(3000, 'M');
    ASSERT_TRUE(test_support::WriteBytes(victim, content));
    {
        const UniqueHandle writer(::CreateFileW(Wide(victim).c_str(), GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_EQ(SendToQuarantine(ctx, victim, store, "Win32/Test"), kQuarantineSourceKept);
        EXPECT_EQ(test_support::ReadBytes(victim), content);
    }
    EXPECT_EQ(SendToQuarantine(ctx, victim, store, "Win32/Test"), kQuarantineDone);
    EXPECT_EQ(::GetFileAttributesW(Wide(victim).c_str()), INVALID_FILE_ATTRIBUTES);
    const auto records = ListQuarantineRecords(ctx, store);
    // Both calls stored a record: the first kept the source but still stored it.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].size, 3000);
    // Releasing the record writes the victim back to its old path with its original 3000 bytes.
    EXPECT_EQ(ReleaseRecord(ctx, store, records[0].recordName, victim, false), ReleaseResult::Released);
    EXPECT_EQ(test_support::ReadBytes(victim), content);
}

// The sixteen database files change together. A file another program holds without letting it
// be deleted cannot be replaced: then none is.
TEST_F(Win32Files, DatabaseFilesAreReplacedTogetherOrNotAtAll) {
    // A first write creates kBucketCount files from two entries, and each file's content is kept
    // in `before`, indexed by bucket.
    const std::string data = temp / "Data";
    std::string error;
    ASSERT_TRUE(WriteDatabaseFiles(files, data, {{{"A0D4", "Old.A"}, {"1F", "Old.1"}}}, error)) << error;
    std::vector<std::string> before;
    for (int bucket = 0; bucket < kBucketCount; ++bucket) {
        before.push_back(test_support::ReadBytes(data + "\\" + DatabaseFileName(bucket)));
    }
    const std::vector<SignatureListEntry> replacement = {{"A0D4", "New.A"}, {"2F", "New.2"}};
    {
        // This handle shares read only, not write or delete. Ax.vdf can therefore be neither
        // rewritten nor replaced, so the whole replacement must fail and every bucket must keep
        // its old bytes.
        const UniqueHandle reader(::CreateFileW(Wide(data + "\\Ax.vdf").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(reader);
        EXPECT_FALSE(WriteDatabaseFiles(files, data, replacement, error));
        for (int bucket = 0; bucket < kBucketCount; ++bucket) {
            EXPECT_EQ(test_support::ReadBytes(data + "\\" + DatabaseFileName(bucket)), before[bucket]) << bucket;
        }
    }
    // With the reader closed the same replacement succeeds.
    ASSERT_TRUE(WriteDatabaseFiles(files, data, replacement, error)) << error;
    // Ax.vdf is compared with bucket 10's earlier content; its A0D4 entry changed from Old.A to
    // New.A.
    EXPECT_NE(test_support::ReadBytes(data + "\\Ax.vdf"), before[10]);
    auto search = machine.files.Search(data + "\\");
    int entries = 0;
    for (platform::DirEntry entry; search->Next(entry);) {
        if (entry.name != "." && entry.name != "..") ++entries;
    }
    // Exactly kBucketCount entries besides "." and ".." means no temporary file or copy was left
    // in the folder.
    EXPECT_EQ(entries, kBucketCount) << "no temporary file or copy is left";
}

TEST_F(Win32Files, SpecialFoldersExist) {
    // The Windows, Personal and Program Files CSIDL values must each give a non-empty path to an
    // existing folder.
    for (const int csidl : {platform::csidl::kWindows, platform::csidl::kPersonal, platform::csidl::kProgramFiles}) {
        const std::string folder = files.SpecialFolderPath(csidl);
        EXPECT_FALSE(folder.empty()) << csidl;
        EXPECT_TRUE(files.IsExistingFolder(folder)) << folder;
    }
}

// Two device forms of the test's own image must map back to ModuleFilePath, compared without case:
// the section name from the memory query, and the native process image name. A path already in
// drive form comes back unchanged.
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
    // `size` goes in as the buffer's capacity in characters and comes out as the characters
    // written without the terminator. The string_view therefore covers exactly the name.
    ASSERT_TRUE(::QueryFullProcessImageNameW(::GetCurrentProcess(), PROCESS_NAME_NATIVE, native, &size));
    const std::string device = platform::win32::Narrow(std::wstring_view(native, size));
    EXPECT_TRUE(platform::EqualsNoCase(files.DeviceToDrivePath(device), own)) << device;

    EXPECT_EQ(files.DeviceToDrivePath(own), own);
    EXPECT_TRUE(platform::EqualsNoCase(files.OwnExecutablePath(), own));
    // The test binary's file name is part of what is checked.
    EXPECT_TRUE(platform::EqualsNoCase(FileNamePart(own), "velnor_wintests.exe"));
}

TEST_F(Win32Files, DrivesAnswer) {
    EXPECT_EQ(machine.files.GetDriveType("C:\\"), platform::DriveType::Fixed);
    // rfind(prefix, 0) == 0 is a prefix test: the device target of C: must start with \Device\.
    // "+:" names no drive, so the answer is the empty string.
    EXPECT_EQ(machine.files.QueryDosDevice("C:").rfind("\\Device\\", 0), 0u);
    EXPECT_EQ(machine.files.QueryDosDevice("+:"), "");
}

}  // namespace
}  // namespace velnor
