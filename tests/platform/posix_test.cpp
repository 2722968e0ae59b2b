// The Linux binding: drive options, removable mounts, labels, path translation both ways, names
// found without regard to case, DOS attributes, listings and shortcut files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/posix/posix_drives.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_shell.h"
#include "tests/support/shortcut_file.h"
#include "tests/support/temp_folder.h"

namespace velnor::platform::posix {
namespace {

using test_support::ShortcutFile;
using test_support::TempFolder;

TEST(DriveOption, Forms) {
    struct Case {
        const char* text;
        bool ok;
        char letter;
        const char* folder;
        DriveType type;
    };
    const Case cases[] = {
        {"E=/media/stick", true, 'E', "/media/stick", DriveType::Fixed},
        {"e=/media/stick:removable", true, 'E', "/media/stick", DriveType::Removable},
        {"F=/mnt/disk:fixed", true, 'F', "/mnt/disk", DriveType::Fixed},
        {"G=/odd:name", true, 'G', "/odd:name", DriveType::Fixed},  // only a known kind is a kind
        {"H=:removable", false, 0, "", DriveType::Fixed},
        {"E/media/stick", false, 0, "", DriveType::Fixed},
        {"1=/x", false, 0, "", DriveType::Fixed},
        {"EF=/x", false, 0, "", DriveType::Fixed},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto option = ParseDriveOption(c.text, error);
        ASSERT_EQ(option.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(option->letter, c.letter) << c.text;
        EXPECT_EQ(option->mapping.folder, c.folder) << c.text;
        EXPECT_EQ(option->mapping.type, c.type) << c.text;
    }
}

TEST(DriveMapTest, TranslatesBothWaysToTheLongestMappedFolder) {
    DriveMap map;
    map.Set('E', DriveMapping{"/media/stick/", DriveType::Removable, ""});
    EXPECT_EQ(map.ToDrive("/home/ana/x.exe"), "Z:\\home\\ana\\x.exe");
    EXPECT_EQ(map.ToDrive("/media/stick"), "E:\\");
    EXPECT_EQ(map.ToDrive("/media/stick/a/b.exe"), "E:\\a\\b.exe");
    EXPECT_EQ(map.ToDrive("/media/sticky/b.exe"), "Z:\\media\\sticky\\b.exe");
    EXPECT_EQ(map.ToNative("E:\\a\\b.exe"), "/media/stick/a/b.exe");
    EXPECT_EQ(map.ToNative("e:\\"), "/media/stick");
    EXPECT_EQ(map.ToNative("\\\\?\\Z:\\etc\\hosts"), "/etc/hosts");
    EXPECT_EQ(map.ToNative("Q:\\x"), std::nullopt);
    EXPECT_EQ(map.ToNative("HKEY_LOCAL_MACHINE\\Software"), std::nullopt);
    map.Remove('Z');
    EXPECT_EQ(map.ToDrive("/home/ana/x.exe"), std::nullopt);
}

TEST(MountInfo, FieldsEscapesAndOptionalTags) {
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/ana/MY\\040STICK rw,nosuid shared:7 master:2 - vfat /dev/sdb1 rw,fmask=0022\n"
        "41 22 0:45 / /proc rw - proc proc rw\n"
        "garbage line\n";
    const auto mounts = ParseMountInfo(text);
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[1].device, "8:17");
    EXPECT_EQ(mounts[1].mountPoint, "/media/ana/MY STICK");
    EXPECT_EQ(mounts[1].fsType, "vfat");
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_EQ(mounts[2].fsType, "proc");
}

// A sysfs with a removable disk sdb (partition sdb1, 8:17) and a fixed disk sda (partition 8:1).
class FakeSys : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [disk, removable] : {std::pair{"sda", "0"}, std::pair{"sdb", "1"}}) {
            temp.Write(std::string("sys/devices/pci/block/") + disk + "/removable", std::string(removable) + "\n");
        }
        temp.MakeFolder("sys/devices/pci/block/sda/sda1");
        temp.MakeFolder("sys/devices/pci/block/sdb/sdb1");
        temp.MakeFolder("sys/dev/block");
        Link("../../devices/pci/block/sda/sda1", "sys/dev/block/8:1");
        Link("../../devices/pci/block/sdb/sdb1", "sys/dev/block/8:17");
        Link("../../devices/pci/block/sdb", "sys/dev/block/8:16");
        temp.Write("dev/sdb1", "");
        temp.MakeFolder("dev/disk/by-label");
        // Written by hand: the fixture's paths take "\\" for a folder separator.
        ASSERT_EQ(symlink("../../sdb1", (temp.NativePath("dev/disk/by-label") + "/MY\\x20STICK").c_str()), 0);
    }
    void Link(const std::string& target, const std::string& at) {
        ASSERT_EQ(symlink(target.c_str(), temp.NativePath(at).c_str()), 0) << at;
    }
    std::string Sys() const { return temp.NativePath("sys"); }
    TempFolder temp;
};

TEST_F(FakeSys, RemovableComesFromTheDiskOfAPartition) {
    EXPECT_TRUE(IsRemovableDevice("8:17", Sys()));
    EXPECT_TRUE(IsRemovableDevice("8:16", Sys()));
    EXPECT_FALSE(IsRemovableDevice("8:1", Sys()));
    EXPECT_FALSE(IsRemovableDevice("8:99", Sys()));
    EXPECT_FALSE(IsRemovableDevice("0:45", Sys()));
}

TEST_F(FakeSys, LabelsFromTheByLabelLinks) {
    const std::string byLabel = temp.NativePath("dev/disk/by-label");
    EXPECT_EQ(LabelOfDevice(temp.NativePath("dev/sdb1"), byLabel), "MY STICK");
    EXPECT_EQ(LabelOfDevice("/nonexistent/sdc1", byLabel), "");
    const std::vector<MountEntry> mounts = {{"8:1", "/", "ext4", "/dev/sda1"},
                                            {"8:17", "/media/stick", "vfat", temp.NativePath("dev/sdb1")}};
    EXPECT_EQ(VolumeLabelOf("/media/stick/sub", mounts, byLabel), "MY STICK");
    EXPECT_EQ(VolumeLabelOf("/home", mounts, byLabel), "");
}

TEST(RemovableDrives, FirstFreeLettersFromDOncePerDeviceUnlessAlreadyNamed) {
    DriveMap map;
    map.Set('D', DriveMapping{"/srv/data", DriveType::Fixed, ""});
    map.Set('F', DriveMapping{"/media/named", DriveType::Removable, "MINE"});
    const std::vector<MountEntry> mounts = {
        {"8:1", "/", "ext4", "/dev/sda1"},           {"8:17", "/media/a", "vfat", "/dev/sdb1"},
        {"8:17", "/mnt/a-again", "vfat", "/dev/sdb1"}, {"8:33", "/media/named", "vfat", "/dev/sdc1"},
        {"8:49", "/media/b", "exfat", "/dev/sdd1"},
    };
    const auto added = AddRemovableDrives(
        map, mounts, [](const MountEntry& m) { return m.device != "8:1"; },
        [](const MountEntry& m) { return "L" + m.device; });
    EXPECT_EQ(added, (std::vector<char>{'E', 'G'}));
    ASSERT_NE(map.Find('E'), nullptr);
    EXPECT_EQ(map.Find('E')->folder, "/media/a");
    EXPECT_EQ(map.Find('E')->type, DriveType::Removable);
    EXPECT_EQ(map.Find('E')->label, "L8:17");
    EXPECT_EQ(map.Find('G')->folder, "/media/b");
    EXPECT_EQ(map.Find('F')->label, "MINE");
}

class PosixFiles : public ::testing::Test {
protected:
    PosixFiles() {
        fs.Drives().Set('T', DriveMapping{temp.Native(), DriveType::Removable, "LABEL"});
    }
    bool SetDosAttrib(const std::string& relative, const char* text) {
        return setxattr(temp.NativePath(relative).c_str(), "user.DOSATTRIB", text, std::strlen(text), 0) == 0;
    }
    TempFolder temp;
    PosixFileSystem fs;
};

TEST_F(PosixFiles, NamesTheEngineAsksForAreFoundWithoutRegardToCase) {
    temp.Write("Stick/autorun.inf", "[autorun]");
    EXPECT_EQ(fs.Resolve("T:\\STICK\\Autorun.Inf"), temp.NativePath("Stick/autorun.inf"));
    const FileHandle handle = fs.Open("T:\\stick\\AUTORUN.INF", OpenMode{1, 4});
    ASSERT_NE(handle, 0);
    EXPECT_EQ(fs.Size(handle), 9);
    fs.Close(handle);
    // A create finds the file of another case instead of adding a second one beside it.
    const FileHandle write = fs.Open("T:\\Stick\\AutoRun.INF", OpenMode{2, 4});
    ASSERT_NE(write, 0);
    fs.Close(write);
    EXPECT_FALSE(temp.Exists("Stick/AutoRun.INF"));
    EXPECT_EQ(fs.GetAttributes("T:\\stick\\missing.inf"), attr::kInvalid);
}

TEST_F(PosixFiles, NamesFoundWithoutRegardToCaseFollowEveryChangeOfTheFolder) {
    // A folder unchanged for long: its names are kept between questions, yet every entry added,
    // removed or renamed later is seen at once.
    temp.Write("Stick/autorun.inf", "[autorun]");
    const auto age = [&] {
        const timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
        ASSERT_EQ(utimensat(AT_FDCWD, temp.NativePath("Stick").c_str(), old, 0), 0);
    };
    age();
    for (int i = 0; i < 3; ++i) EXPECT_NE(fs.GetAttributes("T:\\Stick\\Autorun.Inf"), attr::kInvalid) << i;
    ASSERT_EQ(unlink(temp.NativePath("Stick/autorun.inf").c_str()), 0);
    EXPECT_EQ(fs.GetAttributes("T:\\Stick\\Autorun.Inf"), attr::kInvalid) << "removed";
    age();
    EXPECT_EQ(fs.GetAttributes("T:\\Stick\\Autorun.Inf"), attr::kInvalid);
    temp.Write("Stick/AUTORUN.INF", "[autorun]");
    EXPECT_NE(fs.GetAttributes("T:\\Stick\\Autorun.Inf"), attr::kInvalid) << "added";
    age();
    EXPECT_NE(fs.GetAttributes("T:\\Stick\\Autorun.Inf"), attr::kInvalid);
    ASSERT_EQ(rename(temp.NativePath("Stick/AUTORUN.INF").c_str(), temp.NativePath("Stick/autorun.txt").c_str()), 0);
    EXPECT_EQ(fs.GetAttributes("T:\\Stick\\Autorun.Inf"), attr::kInvalid) << "renamed";
    EXPECT_NE(fs.GetAttributes("T:\\Stick\\AUTORUN.TXT"), attr::kInvalid);
}

TEST_F(PosixFiles, DosAttributesReadFromTheAttributeTextAndCleared) {
    temp.Write("hidden.exe", "MZ");
    temp.Write("plain.txt", "x");
    temp.MakeFolder("Secret");
    if (!SetDosAttrib("hidden.exe", "0x22") || !SetDosAttrib("Secret", "0x6")) {
        GTEST_SKIP() << "the file system keeps no user attributes";
    }
    EXPECT_EQ(fs.GetAttributes("T:\\hidden.exe"), attr::kHidden | attr::kArchive);
    EXPECT_EQ(fs.GetAttributes("T:\\Secret"), attr::kHidden | attr::kSystem | attr::kDirectory);
    EXPECT_EQ(fs.GetAttributes("T:\\plain.txt"), attr::kArchive);

    // The listing carries the same bits.
    auto search = fs.Search("T:\\");
    ASSERT_NE(search, nullptr);
    std::map<std::string, std::uint32_t> listed;
    for (DirEntry entry; search->Next(entry);) listed[entry.name] = entry.attributes;
    EXPECT_EQ(listed["hidden.exe"], attr::kHidden | attr::kArchive);
    EXPECT_EQ(listed["Secret"], attr::kHidden | attr::kSystem | attr::kDirectory);
    EXPECT_EQ(listed["plain.txt"], attr::kArchive);
    search.reset();
    // A listing for a walk tells folders from files and nothing more.
    auto names = fs.SearchNames("T:\\");
    ASSERT_NE(names, nullptr);
    listed.clear();
    for (DirEntry entry; names->Next(entry);) listed[entry.name] = entry.attributes;
    EXPECT_EQ(listed["hidden.exe"] & attr::kHidden, 0u);
    EXPECT_EQ(listed["Secret"] & (attr::kHidden | attr::kDirectory), attr::kDirectory);
    names.reset();

    // Unhide: the bits are written back where they were read.
    ASSERT_TRUE(fs.SetAttributes("T:\\hidden.exe", attr::kNormal));
    EXPECT_EQ(fs.GetAttributes("T:\\hidden.exe"), attr::kArchive);
    char text[16] = {};
    ASSERT_GT(getxattr(temp.NativePath("hidden.exe").c_str(), "user.DOSATTRIB", text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "0x0");
    // Samba's long binary form starts with the same text.
    std::string samba = "0x2";
    samba.append(1, '\0');
    samba.append(200, '\x7F');
    ASSERT_EQ(setxattr(temp.NativePath("plain.txt").c_str(), "user.DOSATTRIB", samba.data(), samba.size(), 0), 0);
    EXPECT_EQ(fs.GetAttributes("T:\\plain.txt"), attr::kHidden | attr::kArchive);
}

TEST_F(PosixFiles, ListingOrderAndFilesOpenedInsideAndOutsideIt) {
    temp.Write("b.txt", "bb");
    temp.Write("A.txt", "a");
    temp.Write("Sub/c.txt", "ccc");
    auto search = fs.Search("T:\\");
    ASSERT_NE(search, nullptr);
    std::vector<std::string> names;
    for (DirEntry entry; search->Next(entry);) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt", "Sub"})) << "no . and .. in a drive root";
    // While the listing is open its files and the files elsewhere open alike, with their sizes.
    for (const auto& [path, size] : {std::pair{"T:\\b.txt", 2}, std::pair{"T:\\Sub\\c.txt", 3}, std::pair{"T:\\a.TXT", 1}}) {
        const FileHandle handle = fs.Open(path, OpenMode{1, 4});
        ASSERT_NE(handle, 0) << path;
        EXPECT_EQ(fs.Size(handle), size) << path;
        fs.Close(handle);
    }
    // The size taken at open follows writes through the handle.
    const FileHandle handle = fs.Open("T:\\b.txt", OpenMode{4, 4});
    ASSERT_NE(handle, 0);
    const std::uint8_t more[] = {'x', 'y', 'z'};
    EXPECT_EQ(fs.WriteAt(handle, 2, more), 3);
    EXPECT_EQ(fs.Size(handle), 5);
    fs.Close(handle);
    EXPECT_EQ(fs.Open("T:\\Sub", OpenMode{1, 4}), 0) << "a folder is no file";
}

TEST_F(PosixFiles, DriveTypesAndLabels) {
    EXPECT_EQ(fs.GetDriveType("T:\\"), DriveType::Removable);
    EXPECT_EQ(fs.GetDriveType("Z:\\"), DriveType::Fixed);
    EXPECT_EQ(fs.GetDriveType("Q:\\"), DriveType::NoRootDir);
    EXPECT_EQ(fs.VolumeLabel("T:\\"), "LABEL");
    EXPECT_EQ(fs.VolumeLabel("Q:\\"), "");
}

TEST_F(PosixFiles, ShortcutTargetsAndArgumentsThroughTheLinkReader) {
    temp.Write("Run.lnk", ShortcutFile("C:\\WINDOWS\\system32\\wscript.exe", "//E:VBSCRIPT x.vbs"));
    temp.Write("broken.lnk", "not a link at all");
    PosixShell shell(fs);
    const ShortcutInfo link = shell.ReadShortcut("T:\\run.LNK");
    ASSERT_TRUE(link.ok);
    EXPECT_EQ(link.target, "C:\\WINDOWS\\system32\\wscript.exe");
    EXPECT_EQ(link.arguments, "//E:VBSCRIPT x.vbs");
    EXPECT_FALSE(shell.ReadShortcut("T:\\broken.lnk").ok);
    EXPECT_FALSE(shell.ReadShortcut("T:\\missing.lnk").ok);
}

}  // namespace
}  // namespace velnor::platform::posix
