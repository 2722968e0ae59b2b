/*
 * Tests basFile and its classFile handles on a temporary drive. The cases cover read and write
 * return codes for bad handles, starts and lengths, and the open options. They also cover
 * whole-file text reads with their size limit and all-or-nothing result, whole-file replacement,
 * forced deletion, the lock table, shortcut targets, and device paths turned into drive letters.
 * Most tests write their input through app.temp and then pass the helpers the drive-style path
 * from DrivePath, so the code under test sees backslashed drive paths while the checks read the
 * native file.
 */
#include "files/bas_file.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/faulty_files.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::TestApp;

// `files` is the context's own basFile, so every handle it opens and every lock it takes belongs
// to this fixture's TestApp.
class FileHelpers : public ::testing::Test {
protected:
    TestApp app;
    basFile& files = app.ctx->files;
    std::string Path(std::string_view relative) { return app.DrivePath(relative); }
};

// ReadBytes takes a 1-based start and a length and returns the byte count read, or a negative code
// naming the check that refused.
TEST_F(FileHelpers, ReadCodes) {
    app.temp.Write("ten.bin", "0123456789");
    app.temp.Write("empty.bin", "");
    platform::UniqueFile tenFile = files.OpenForRead(Path("ten.bin"));
    platform::UniqueFile emptyFile = files.OpenForRead(Path("empty.bin"));
    const FileHandle ten = tenFile.Get();
    const FileHandle empty = emptyFile.Get();
    // A handle of 0 stands for no file, so both opens must have worked before the cases run.
    ASSERT_NE(ten, 0);
    ASSERT_NE(empty, 0);
    struct Case {
        FileHandle handle;
        std::int32_t start, length, result;
        const char* bytes;
    };
    // Start 1 with length 10 reads all ten bytes and start 10 reads only the last. The refusals
    // are -1 for the null handle, -2 for an empty file, -3 for a start past the end, -4 for start
    // 0, -5 for length 0 and -6 for a length above the whole size. A length of 0x7FFFFFFF from
    // start 3 is also -6.
    const Case cases[] = {
        {ten, 1, 10, 10, "0123456789"},
        {ten, 5, 10, 6, "456789"},  // the size test compares the whole size, so the read is short
        {ten, 10, 1, 1, "9"},
        {ten, 11, 1, -3, ""},
        {ten, 0, 1, -4, ""},
        {ten, 1, 0, -5, ""},
        {ten, 1, 11, -6, ""},
        {ten, 3, 0x7FFFFFFF, -6, ""},
        {empty, 1, 1, -2, ""},
        {0, 1, 1, -1, ""},
    };
    for (const Case& c : cases) {
        // `out` starts with three bytes, so a refused read must leave it empty rather than keep
        // them, and a good read must replace them with exactly the bytes read.
        Bytes out{1, 2, 3};
        EXPECT_EQ(files.ReadBytes(c.handle, c.start, c.length, out), c.result) << c.start << "," << c.length;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.start << "," << c.length;
    }
    EXPECT_EQ(files.FileLength(ten), 10);
    // FileLength of the null handle is 0, not a negative code.
    EXPECT_EQ(files.FileLength(0), 0);
    EXPECT_TRUE(tenFile.Close());
    EXPECT_TRUE(emptyFile.Close());
    // Close reports true only the first time it is called on a UniqueFile.
    EXPECT_FALSE(tenFile.Close()) << "closed once only";
}

// VbWriteFileB returns -1 for position 0, -2 for length 0 and -3 when the length asks for two
// bytes from a one-byte buffer.
TEST_F(FileHelpers, WriteCodesAndWriteBytesAtKeepsTheRest) {
    app.temp.Write("w.bin", "abcdef");
    classFile& handles = files.Handles();
    // Option 4 needs the file to exist, which it does here.
    const FileHandle h = handles.VbOpenFile(Path("w.bin"), 4, 4);
    ASSERT_NE(h, 0);
    EXPECT_EQ(handles.VbWriteFileB(h, 0, 1, Bytes{'x'}), -1);
    EXPECT_EQ(handles.VbWriteFileB(h, 1, 0, Bytes{'x'}), -2);
    EXPECT_EQ(handles.VbWriteFileB(h, 1, 2, Bytes{'x'}), -3);
    handles.VbCloseFile(h);
    // WriteBytesAt writes at 1-based position 3, so "abcdef" becomes "abXYef": the bytes before
    // and after are kept and the length stays the same.
    EXPECT_TRUE(files.WriteBytesAt(Path("w.bin"), 3, Bytes{'X', 'Y'}));
    EXPECT_EQ(app.temp.Read("w.bin"), "abXYef");
    EXPECT_FALSE(files.WriteBytesAt(Path("missing-folder\\w.bin"), 1, Bytes{'x'}));
}

TEST_F(FileHelpers, OpenOptions) {
    app.temp.Write("o.bin", "x");
    classFile& handles = files.Handles();
    // VbOpenFile returns 0 whenever it cannot give a handle.
    EXPECT_EQ(handles.VbOpenFile(Path("new1.bin"), 1, 4), 0) << "option 1 opens only existing files";
    EXPECT_EQ(handles.VbOpenFile(Path("new4.bin"), 4, 4), 0) << "option 4 opens only existing files";
    EXPECT_EQ(handles.VbOpenFile(Path("o.bin"), 9, 4), 0) << "other options pass no access";
    // Option 2 creates a missing file. The handle is closed before the test checks that the file
    // exists.
    const FileHandle created = handles.VbOpenFile(Path("new2.bin"), 2, 4);
    EXPECT_NE(created, 0);
    handles.VbCloseFile(created);
    EXPECT_TRUE(app.temp.Exists("new2.bin"));
    // Path("") is the drive's root folder, and OpenForRead gives an empty UniqueFile that tests
    // false.
    EXPECT_FALSE(files.OpenForRead(Path(""))) << "a folder is no file";
}

// truncate grows a one-byte file to exactly 140,000,000 bytes and then one byte more, so no real
// data is written. At the limit the whole text comes back; one byte over gives "".
TEST_F(FileHelpers, ReadFileTextStopsAt140MillionBytes) {
    for (const std::int64_t size : {std::int64_t{140'000'000}, std::int64_t{140'000'001}}) {
        // Each round rewrites big.bin as one byte and returns its native path for truncate.
        const std::string native = app.temp.Write("big.bin", "M");
        ASSERT_EQ(truncate(native.c_str(), size), 0);
        const std::string text = files.ReadFileText(Path("big.bin"));
        EXPECT_EQ(static_cast<std::int64_t>(text.size()), size == 140'000'000 ? size : 0);
    }
    EXPECT_EQ(files.ReadFileText(Path("missing.txt")), "");
    // NUL, 0xFF and CR LF must come back as they are: no text conversion and no stop at NUL.
    const std::string binary("a\0\xFF\r\n", 5);
    app.temp.Write("bin.txt", binary);
    EXPECT_EQ(files.ReadFileText(Path("bin.txt")), binary) << "bytes survive unchanged";
}

// The faulty files make reads fail at a chosen byte offset. A stop anywhere before the end,
// including offset 0 and the last byte, must give "" rather than the part that was read.
TEST_F(FileHelpers, WholeReadsAreWholeOrNothing) {
    const std::string text(5000, 'q');
    app.temp.Write("whole.txt", text);
    test_support::FaultyContext faulty(app.platform);
    for (const std::int64_t stop : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4800}, std::int64_t{4999}}) {
        faulty.files.readFailsAt = stop;
        EXPECT_EQ(faulty.ctx.files.ReadFileText(Path("whole.txt")), "") << "read stopped at " << stop;
    }
    // A failure set at 5000, the file's size, is never reached, so the whole text returns.
    faulty.files.readFailsAt = 5000;
    EXPECT_EQ(faulty.ctx.files.ReadFileText(Path("whole.txt")), text) << "the whole file was there";
}

TEST_F(FileHelpers, WriteFileTextReplacesAtomicallyAndLeavesNoTemporaryFile) {
    const std::string native = app.temp.Write("Data/main.ini", "old content that is longer");
    ASSERT_EQ(chmod(native.c_str(), 0444), 0);  // a read-only target is still replaced
    // The CR and the 0xE9 byte check that the text is written raw.
    const std::string text("001-1\r\xE9", 7);
    // The seven new bytes replace the longer old content whole, so no old tail is left.
    EXPECT_TRUE(files.WriteFileText(Path("Data\\main.ini"), text));
    EXPECT_EQ(app.temp.Read("Data/main.ini"), text);
    // Empty text still creates the file.
    EXPECT_TRUE(files.WriteFileText(Path("Data\\new.ini"), ""));
    EXPECT_TRUE(app.temp.Exists("Data/new.ini"));
    // Exactly the two target files may remain in Data, so any temporary file used for the
    // replacement must be gone.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(app.temp.NativePath("Data"))) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2);
    // A missing folder fails the write and is not created.
    EXPECT_FALSE(files.WriteFileText(Path("no-such-folder\\x.ini"), "x"));
    EXPECT_FALSE(app.temp.Exists("no-such-folder"));
}

TEST_F(FileHelpers, ForceDeleteAndExistence) {
    const std::string native = app.temp.Write("hidden.exe", "MZ");
    setxattr(native.c_str(), "user.DOSATTRIB", "0x3", 3, 0);  // hidden where the file system keeps it
    // The file is both hidden and read-only, and ForceDeleteFile must remove it all the same.
    ASSERT_EQ(chmod(native.c_str(), 0444), 0);
    EXPECT_TRUE(files.IsExistingFile(Path("hidden.exe")));
    EXPECT_TRUE(files.ForceDeleteFile(Path("hidden.exe")));
    EXPECT_FALSE(app.temp.Exists("hidden.exe"));
    // Once the file is gone, ForceDeleteFile returns false.
    EXPECT_FALSE(files.ForceDeleteFile(Path("hidden.exe")));
    app.temp.MakeFolder("folder");
    // A folder counts neither as an existing file nor as something ForceDeleteFile deletes.
    EXPECT_FALSE(files.IsExistingFile(Path("folder")));
    EXPECT_FALSE(files.ForceDeleteFile(Path("folder")));
}

// All 300 locks must be held at once. A missing file fails to lock and is not counted, and
// ReleaseLockedFiles drops every lock.
TEST_F(FileHelpers, LockTableGrowsAndReleasesEverything) {
    for (int i = 0; i < 300; ++i) app.temp.Write("locks/f" + std::to_string(i), "x");
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(files.LockFile(Path("locks\\f" + std::to_string(i))));
    EXPECT_FALSE(files.LockFile(Path("locks\\missing")));
    EXPECT_EQ(files.LockedFileCount(), 300u);
    files.ReleaseLockedFiles();
    EXPECT_EQ(files.LockedFileCount(), 0u);
}

// Every case gives the shortcut the same wscript.exe target, and only the arguments change. With
// resolve false, or with empty arguments, the target itself comes back. With a case-insensitive
// "//e:vbscript" switch, the next word up to a space is taken, quotes included. A relative word is
// joined to the shortcut's folder, and an absolute one is kept. With no word after the switch, the
// switch text without its slashes is joined, and ".." climbs no higher than the drive root.
TEST_F(FileHelpers, ShortcutTargets) {
    struct Case {
        const char* arguments;
        bool resolve;
        const char* result;
    };
    const Case cases[] = {
        {"", true, "C:\\Windows\\system32\\wscript.exe"},
        {"//e:vbscript run.dat", false, "C:\\Windows\\system32\\wscript.exe"},
        {"//e:vbscript run.dat", true, "E:\\stick\\run.dat"},
        {"//E:VBScript D:\\x\\run.dat", true, "D:\\x\\run.dat"},
        {"//E:VBSCRIPT \"run me.dat\" //B", true, "E:\\stick\\\"run"},
        {"//E:VBSCRIPT \"run.dat\"", true, "E:\\stick\\\"run.dat\""},
        // The joined path is made whole as Windows takes it: "/" separates, ".." stays on the drive.
        {"//E:VBSCRIPT", true, "E:\\stick\\E:VBSCRIPT"},
        {"//E:VBSCRIPT ..\\..\\..\\..\\home\\ana\\thesis.odt", true, "E:\\home\\ana\\thesis.odt"},
        {"//E:VBSCRIPT sub/./../run.dat", true, "E:\\stick\\run.dat"},
    };
    for (const Case& c : cases) {
        // Each case replaces the same entry in the fake shell.
        app.shell.shortcuts["E:\\stick\\a.lnk"] = platform::ShortcutInfo{true, "C:\\Windows\\system32\\wscript.exe", c.arguments};
        EXPECT_EQ(files.ShortcutTarget("E:\\stick\\a.lnk", c.resolve), c.result) << c.arguments;
    }
    // A shortcut the shell does not know gives "".
    EXPECT_EQ(files.ShortcutTarget("E:\\stick\\missing.lnk", true), "");
}

// Maps C: to volume 1 and D: to volume 10, so that one device name is a prefix of the other; any
// other drive has no device.
class DeviceFiles : public platform::posix::PosixFileSystem {
public:
    std::string QueryDosDevice(std::string_view drive) override {
        if (drive == "C:") return "\\Device\\HarddiskVolume1";
        if (drive == "D:") return "\\Device\\HarddiskVolume10";
        return {};
    }
};

TEST(DeviceToDrivePath, DeviceAndNativeForms) {
    headless::HeadlessMachine<DeviceFiles> machine;
    headless::FakeSystem& system = machine.system;
    const platform::Platform& platform = machine.platform;
    basFile files(platform);
    // A device name matches only up to a path separator: volume 10 is not volume 1.
    EXPECT_EQ(files.DeviceToDrivePath("\\Device\\HarddiskVolume1\\Tools\\a.exe"), "C:\\Tools\\a.exe");
    EXPECT_EQ(files.DeviceToDrivePath("\\device\\harddiskvolume1\\a.exe"), "C:\\a.exe");
    EXPECT_EQ(files.DeviceToDrivePath("\\Device\\HarddiskVolume10\\a.exe"), "D:\\a.exe");
    EXPECT_EQ(files.DeviceToDrivePath("C:\\a.exe"), "C:\\a.exe");
    EXPECT_EQ(files.DeviceToDrivePath("\\??\\Z:\\home\\a.exe"), "Z:\\home\\a.exe");
    EXPECT_EQ(files.DeviceToDrivePath("\\Device\\Floppy0\\a.exe"), "\\Device\\Floppy0\\a.exe");

    // The executable path comes from the section name in device form, turned into a drive path.
    // ProgramFolder is that path's folder with no trailing backslash.
    system.sectionName = "\\Device\\HarddiskVolume1\\Velnor\\DurereDI.exe";
    EXPECT_EQ(files.OwnExecutablePath(), "C:\\Velnor\\DurereDI.exe");
    EXPECT_EQ(files.ProgramFolder(), "C:\\Velnor");
    // This second basFile is queried only after the section name is cleared. It falls back to
    // executableFolder joined with the program name, with no extension.
    basFile fallback(platform);
    system.sectionName.reset();
    system.executableFolder = "C:\\Program Files\\Velnor";
    EXPECT_EQ(fallback.OwnExecutablePath(), "C:\\Program Files\\Velnor\\DurereDI");
}

}  // namespace
}  // namespace velnor
