// The Linux binding: drive options, removable mounts, labels, path translation both ways (names
// Windows cannot hold included), names found without regard to case, DOS attributes, listings,
// what is no file, folders held by a deep walk, and shortcut files.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "platform/posix/posix_drives.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_folders.h"
#include "platform/posix/posix_names.h"
#include "platform/posix/posix_shell.h"
#include "tests/support/shortcut_file.h"
#include "tests/support/temp_folder.h"
#include "text/text.h"

namespace velnor::platform::posix {
namespace {

using test_support::ShortcutFile;
using test_support::TempFolder;

// Each text has the form letter=folder with an optional :kind. The letter is upper-cased, and a
// trailing :removable or :fixed sets the type and is cut from the folder. Any other suffix stays
// part of the folder, and the type defaults to Fixed. An empty folder, a missing '=', a digit or
// two letters are refused.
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
        // A refused text must give no option and a non-empty error. The letter, folder and type
        // columns of a refused case are never compared.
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
    // With Z gone, a path under no mapped folder has no drive form.
    map.Remove('Z');
    EXPECT_EQ(map.ToDrive("/home/ana/x.exe"), std::nullopt);
}

// Each case must translate both ways exactly. A byte Windows cannot hold in a name becomes U+F000
// plus that byte's value, so backslash 0x5C becomes U+F05C. This covers the reserved punctuation,
// controls below 0x20 and bytes that do not form valid UTF-8. DEL and valid non-ASCII text pass
// unchanged.
TEST(NameTranslation, WhatWindowsCannotHoldBecomesPrivateUseAndComesBack) {
    struct Case {
        std::string native;
        std::string drive;
    };
    // An existing private-use character that would read back as an escape is escaped byte by byte.
    // U+F05C is the UTF-8 bytes EF 81 9C, so it becomes U+F0EF U+F081 U+F09C. U+F041 and U+F02F
    // stand for no escape and pass as they are.
    const Case cases[] = {
        {"plain.exe", "plain.exe"},
        {"caf\u00E9 \u20AC.txt", "caf\u00E9 \u20AC.txt"},
        {"back\\slash.com", "back\uF05Cslash.com"},
        {"..\\..\\victim.txt", "..\uF05C..\uF05Cvictim.txt"},
        {"a:b|c*d?e\"f<g>h", "a\uF03Ab\uF07Cc\uF02Ad\uF03Fe\uF022f\uF03Cg\uF03Eh"},
        {"esc\x1B[31m\ttab\x01", "esc\uF01B[31m\uF009tab\uF001"},
        {"del\x7F", "del\x7F"},  // Windows takes DEL
        {"bad\xFF\xFE.com", "bad\uF0FF\uF0FE.com"},
        {"cut\xE2\x82", "cut\uF0E2\uF082"},          // a sequence that stops short
        {"long\xC0\xAF", "long\uF0C0\uF0AF"},        // an overlong "/"
        {"half\xED\xA0\x80", "half\uF0ED\uF0A0\uF080"},  // a surrogate
        // Private-use characters already in a name that would read back as escapes.
        {"pua\uF05C", "pua\uF0EF\uF081\uF09C"},
        {"pua\uF0FF", "pua\uF0EF\uF083\uF0BF"},
        {"pua\uF041\uF02F", "pua\uF041\uF02F"},  // these read back as themselves
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameToDrive(c.native), c.drive) << c.native;
        // The reverse translation must restore every native byte, so no two native names share one
        // Windows form.
        EXPECT_EQ(NameToNative(c.drive), c.native) << c.native;
    }
    // A text nobody wrote as an escape of "/" or NUL is no separator and no end.
    EXPECT_EQ(NameToNative("a\uF02Fb\uF000c"), "a\uF02Fb\uF000c");
}

// A property check over 20000 random names of 1 to 24 bytes. NUL is outside the byte range and '/'
// is dropped, since neither can be in a name. Every round trip must be exact, and every Windows
// form must be valid UTF-8 with no control character and no refused character.
TEST(NameTranslation, EveryByteStringHasOneWindowsTextThatGivesItBack) {
    // The fixed seed gives the same names on every run, so a failure can be replayed.
    std::mt19937 random(26);
    std::uniform_int_distribution<int> byte(1, 255), length(1, 24);
    const std::string refused = "\\:|*?\"<>/";
    for (int round = 0; round < 20000; ++round) {
        std::string native;
        for (int i = length(random); i > 0; --i) {
            const char c = static_cast<char>(byte(random));
            if (c != '/') native += c;
        }
        const std::string drive = NameToDrive(native);
        ASSERT_EQ(NameToNative(drive), native);
        // Valid UTF-8 without a character Windows refuses.
        for (std::size_t at = 0; at < drive.size();) {
            char32_t code = 0;
            // Utf8SequenceAt gives the length of the sequence at `at` and stores its code point.
            // This check takes a length of 0 as bytes that are not UTF-8.
            const std::size_t size = Utf8SequenceAt(drive, at, code);
            ASSERT_NE(size, 0u) << "not UTF-8 at " << at;
            // Code points above 0x7F are allowed whatever their low byte. The char cast and the
            // search in the refused set only run for ASCII, where the cast keeps the character
            // itself.
            ASSERT_TRUE(code >= 0x20 && (code > 0x7F || refused.find(static_cast<char>(code)) == std::string::npos));
            at += size;
        }
    }
}

// The '|' inside the mapped folder itself is left alone, because escaping runs component by
// component below the mapping. A plain backslash in a drive path splits components, while U+F05C
// stays one name containing a backslash.
TEST(DriveMapTest, OddNamesTranslateComponentByComponent) {
    DriveMap map;
    map.Set('E', DriveMapping{"/media/st|ck", DriveType::Removable, ""});
    EXPECT_EQ(map.ToDrive("/media/st|ck/sub\\evil.com"), "E:\\sub\uF05Cevil.com");
    EXPECT_EQ(map.ToNative("E:\\sub\uF05Cevil.com"), "/media/st|ck/sub\\evil.com");
    EXPECT_EQ(map.ToNative("E:\\sub\\evil.com"), "/media/st|ck/sub/evil.com");
    // The lone 0xFF byte, which is not UTF-8, becomes U+F0FF, and each native '/' becomes a
    // backslash between components.
    EXPECT_EQ(map.ToDrive("/x/..\\..\\v.txt/\xFF"), "Z:\\x\\..\uF05C..\uF05Cv.txt\\\uF0FF");
    EXPECT_EQ(map.ToNative("Z:\\x\\..\uF05C..\uF05Cv.txt\\\uF0FF"), "/x/..\\..\\v.txt/\xFF");
}

// A mountinfo line holds its fields, a variable number of optional tags (shared:, master:), a lone
// '-' and then type, source and options. \040 in a mount point is a space. A line that does not
// parse is skipped, so these four lines give three entries.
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
    // Builds a fake sysfs in the temp folder with a removable flag file for each disk, each
    // partition's folder, and /sys/dev/block links from major:minor to the device folders. It also
    // adds a by-label link whose name writes its space as \x20.
    void SetUp() override {
        for (const auto& [disk, removable] : {std::pair{"sda", "0"}, std::pair{"sdb", "1"}}) {
            temp.Write(std::string("sys/devices/pci/block/") + disk + "/removable", std::string(removable) + "\n");
        }
        temp.MakeFolder("sys/devices/pci/block/sda/sda1");
        temp.MakeFolder("sys/devices/pci/block/sdb/sdb1");
        temp.MakeFolder("sys/dev/block");
        Link("../../devices/pci/block/sda/sda1", "sys/dev/block/8:1");
        Link("../../devices/pci/block/sdb/sdb1", "sys/dev/block/8:17");
        // 8:16 points at the disk itself rather than a partition, so both a disk and a partition
        // can be asked about.
        Link("../../devices/pci/block/sdb", "sys/dev/block/8:16");
        temp.Write("dev/sdb1", "");
        temp.MakeFolder("dev/disk/by-label");
        // Written by hand: the fixture's paths take "\\" for a folder separator.
        ASSERT_EQ(symlink("../../sdb1", (temp.NativePath("dev/disk/by-label") + "/MY\\x20STICK").c_str()), 0);
    }
    // The ASSERT records a fatal failure naming the link if symlink fails. It returns only from
    // this helper, not from SetUp.
    void Link(const std::string& target, const std::string& at) {
        ASSERT_EQ(symlink(target.c_str(), temp.NativePath(at).c_str()), 0) << at;
    }
    // The fake sysfs root, passed to IsRemovableDevice where the real one would be.
    std::string Sys() const { return temp.NativePath("sys"); }
    TempFolder temp;
};

// A partition's flag is read from its parent disk: 8:17 leads to sdb1, whose disk sdb has
// removable 1. A device with no /sys/dev/block entry, like 8:99 or 0:45, reads as not removable.
TEST_F(FakeSys, RemovableComesFromTheDiskOfAPartition) {
    EXPECT_TRUE(IsRemovableDevice("8:17", Sys()));
    EXPECT_TRUE(IsRemovableDevice("8:16", Sys()));
    EXPECT_FALSE(IsRemovableDevice("8:1", Sys()));
    EXPECT_FALSE(IsRemovableDevice("8:99", Sys()));
    EXPECT_FALSE(IsRemovableDevice("0:45", Sys()));
}

// The label is the name of the by-label link that resolves to the device node, with \x20 turned
// back into a space. VolumeLabelOf finds the mount holding the path, so /media/stick/sub lies
// under /media/stick, and then takes the label of that mount's source. A missing device, or a
// source with no label link, gives an empty text.
TEST_F(FakeSys, LabelsFromTheByLabelLinks) {
    const std::string byLabel = temp.NativePath("dev/disk/by-label");
    EXPECT_EQ(LabelOfDevice(temp.NativePath("dev/sdb1"), byLabel), "MY STICK");
    EXPECT_EQ(LabelOfDevice("/nonexistent/sdc1", byLabel), "");
    const std::vector<MountEntry> mounts = {{"8:1", "/", "ext4", "/dev/sda1"},
                                            {"8:17", "/media/stick", "vfat", temp.NativePath("dev/sdb1")}};
    EXPECT_EQ(VolumeLabelOf("/media/stick/sub", mounts, byLabel), "MY STICK");
    EXPECT_EQ(VolumeLabelOf("/home", mounts, byLabel), "");
}

// Removable mounts take the first free letters from D on. D is taken, so 8:17 gets E and its
// second mount point gets nothing more. /media/named already has F and is skipped, and 8:49 gets
// G, the next free letter past F. 8:1 fails the removable test. Only newly added letters are
// returned, and F keeps its own label.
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
    // Each test maps T to its own temp folder as a removable drive labelled LABEL, so every T:
    // path reaches only that folder.
    PosixFiles() {
        fs.Drives().Set('T', DriveMapping{temp.Native(), DriveType::Removable, "LABEL"});
    }
    // Stores the DOS attribute text in the user.DOSATTRIB extended attribute. It is false where
    // the file system refuses user attributes, so callers can skip.
    bool SetDosAttrib(const std::string& relative, const char* text) {
        return setxattr(temp.NativePath(relative).c_str(), "user.DOSATTRIB", text, std::strlen(text), 0) == 0;
    }
    TempFolder temp;
    PosixFileSystem fs;
};

// Each component is matched without regard to case against the names on disk, so
// T:\STICK\Autorun.Inf resolves to Stick/autorun.inf. The handle's size is the 9 bytes of
// "[autorun]".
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
    // A name found in no case gives attr::kInvalid.
    EXPECT_EQ(fs.GetAttributes("T:\\stick\\missing.inf"), attr::kInvalid);
}

// age() sets the folder's times to one fixed old instant before checks. Each unlink, write or
// rename that follows must still show in the very next lookup.
TEST_F(PosixFiles, NamesFoundWithoutRegardToCaseFollowEveryChangeOfTheFolder) {
    // A folder unchanged for long: its names are kept between questions, yet every entry added,
    // removed or renamed later is seen at once.
    temp.Write("Stick/autorun.inf", "[autorun]");
    // An ASSERT inside this lambda leaves only the lambda, though its failure still counts for the
    // test.
    const auto age = [&] {
        const timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
        ASSERT_EQ(utimensat(AT_FDCWD, temp.NativePath("Stick").c_str(), old, 0), 0);
    };
    age();
    // Three lookups in a row on the unchanged folder must all find the file.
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

// The attribute texts are hex values of the Windows bits (0x2 hidden, 0x4 system, 0x10 directory,
// 0x20 archive). 0x22 reads as hidden plus archive, and the folder's 0x6 reads as hidden plus
// system, with kDirectory added from the file type. A file with nothing stored gets kArchive
// alone.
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

    // Unhide: the bits are written back where they were read, and read as written.
    ASSERT_TRUE(fs.SetAttributes("T:\\hidden.exe", attr::kNormal));
    EXPECT_EQ(fs.GetAttributes("T:\\hidden.exe"), 0u);
    // Zero-filled and read with one byte to spare, so the text stays NUL-terminated for
    // EXPECT_STREQ.
    char text[16] = {};
    ASSERT_GT(getxattr(temp.NativePath("hidden.exe").c_str(), "user.DOSATTRIB", text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "0x0");
    // Samba's long binary form starts with the same text.
    std::string samba = "0x2";
    samba.append(1, '\0');
    samba.append(200, '\x7F');
    ASSERT_EQ(setxattr(temp.NativePath("plain.txt").c_str(), "user.DOSATTRIB", samba.data(), samba.size(), 0), 0);
    EXPECT_EQ(fs.GetAttributes("T:\\plain.txt"), attr::kHidden);
}

// Where the bits are stored they are reported as stored: a file Windows marked hidden and system
// has no archive bit, and must not read as 0x26 (which no longer counts as hidden). Only a file
// without any stored value gets the archive bit, as Windows shows a file nobody marked.
TEST_F(PosixFiles, StoredDosBitsAreReportedExactlyAndArchiveOnlyWhereNothingIsStored) {
    struct Case {
        const char* name;
        bool folder;
        const char* stored;  // nullptr: nothing stored
        std::uint32_t reported;
    };
    const Case cases[] = {
        {"hidden-system.exe", false, "0x6", attr::kHidden | attr::kSystem},
        {"hidden.exe", false, "0x2", attr::kHidden},
        {"hidden-archive.exe", false, "0x22", attr::kHidden | attr::kArchive},
        {"hidden-system-archive.exe", false, "0x26", attr::kHidden | attr::kSystem | attr::kArchive},
        {"cleared.exe", false, "0x0", 0},
        {"unmarked.exe", false, nullptr, attr::kArchive},
        {"not-a-value.exe", false, "hidden", attr::kArchive},
        {"Hidden Folder", true, "0x6", attr::kHidden | attr::kSystem | attr::kDirectory},
        {"Archived Folder", true, "0x30", attr::kArchive | attr::kDirectory},
        {"Folder", true, nullptr, attr::kDirectory},
    };
    // Every case is made under marks/ before anything is listed. Each must then report the same
    // bits from GetAttributes and from the listing. A stored text that is not a number, such as
    // "hidden", counts as nothing stored.
    for (const Case& c : cases) {
        if (c.folder) {
            temp.MakeFolder(std::string("marks/") + c.name);
        } else {
            temp.Write(std::string("marks/") + c.name, "x");
        }
        // The first refusal skips the whole test, so no case is checked against bits that were
        // never stored.
        if (c.stored != nullptr && !SetDosAttrib(std::string("marks/") + c.name, c.stored)) {
            GTEST_SKIP() << "the file system keeps no user attributes";
        }
    }
    auto search = fs.Search("T:\\marks\\");
    ASSERT_NE(search, nullptr);
    std::map<std::string, std::uint32_t> listed;
    for (DirEntry entry; search->Next(entry);) listed[entry.name] = entry.attributes;
    search.reset();
    for (const Case& c : cases) {
        EXPECT_EQ(fs.GetAttributes(std::string("T:\\marks\\") + c.name), c.reported) << c.name;
        EXPECT_EQ(listed[c.name], c.reported) << c.name << " listed";
    }
}

// The listing is ordered without regard to case. Plain byte order would put Sub before b.txt, but
// here A.txt, b.txt, Sub is expected.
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
    // A folder gives handle 0, the value every failed open returns in these tests.
    EXPECT_EQ(fs.Open("T:\\Sub", OpenMode{1, 4}), 0) << "a folder is no file";
}

// `count` folders each inside the last, named by `length` repetitions of a letter, made one at
// a time relative to the one above (no path is ever given whole); the native path of the last.
std::string MakeNestedFolders(const std::string& base, int count, std::size_t length) {
    // Each level is made and opened relative to the descriptor of the one above, so no call ever
    // gets more than one name. The loop stops once an open fails. The returned full path may
    // exceed what the system accepts in one call.
    int current = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = base;
    for (int i = 0; i < count && current >= 0; ++i) {
        // Level i is named by the letter 'a' + i mod 26, so level 26 reuses 'a'.
        const std::string name(length, static_cast<char>('a' + i % 26));
        mkdirat(current, name.c_str(), 0755);
        const int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY);
        // The parent is closed once the child is open, so at most two descriptors are open at a
        // time.
        close(current);
        current = next;
        path += "/" + name;
    }
    if (current >= 0) close(current);
    return path;
}

// Runs `work` in a child process: its exit code, or -1 when it has not ended after `seconds`
// (it is killed then).
int ExitWithin(int seconds, const std::function<void()>& work) {
    // The child exits 0 after work unless work called _exit itself. The parent polls every 100 ms
    // for at most seconds × 10 polls.
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    for (int tenth = 0; tenth < seconds * 10; ++tenth) {
        int status = 0;
        // A child ended by a signal is reported as 128.
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        usleep(100'000);
    }
    // Past the limit the child is killed and then reaped, so it leaves no zombie.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// Sets up a file, a folder, a FIFO, a bound Unix socket, and symbolic links to the file and the
// folder. It then checks what the walk's listing and Open make of each.
TEST_F(PosixFiles, WhatIsNoFileIsListedAsSuchAndNeverOpened) {
    temp.Write("t/file.exe", "MZ");
    temp.MakeFolder("t/folder");
    ASSERT_EQ(mkfifo(temp.NativePath("t/fifo.exe").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = temp.NativePath("t/socket.exe");
    // sun_path has a fixed size, so a temp path too long for it fails here, before strcpy.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(symlink(temp.NativePath("t/file.exe").c_str(), temp.NativePath("t/link.exe").c_str()), 0);
    ASSERT_EQ(symlink(temp.NativePath("t/folder").c_str(), temp.NativePath("t/linked folder").c_str()), 0);

    std::map<std::string, std::uint32_t> listed;
    auto search = fs.SearchNames("T:\\t\\");
    ASSERT_NE(search, nullptr);
    for (DirEntry entry; search->Next(entry);) listed[entry.name] = entry.attributes;
    search.reset();
    // Below a drive root, . and .. are listed. A FIFO and a socket carry kDevice alone, and both
    // symbolic links are left out altogether.
    EXPECT_EQ(listed, (std::map<std::string, std::uint32_t>{{".", attr::kDirectory},
                                                            {"..", attr::kDirectory},
                                                            {"fifo.exe", attr::kDevice},
                                                            {"file.exe", attr::kArchive},
                                                            {"folder", attr::kDirectory},
                                                            {"socket.exe", attr::kDevice}}))
        << "links are not listed; a FIFO or socket is no file and no folder";

    // Opening a FIFO nobody writes to would wait for ever; every open mode refuses it at once.
    EXPECT_EQ(ExitWithin(10, [&] {
        // Create values 1 to 4 are each tried. The child exits 1 when any open yields a handle and
        // 2 when the refusal text differs. A blocked open is then killed by ExitWithin instead of
        // hanging the test run.
        for (int create = 1; create <= 4; ++create) {
            if (fs.Open("T:\\t\\fifo.exe", OpenMode{create, 4}) != 0) _exit(1);
        }
        if (fs.Open("T:\\t\\fifo.exe", OpenMode{1, 4}) != 0 || fs.FailureText() != "not a regular file") _exit(2);
    }), 0) << "-1: an open waited on the FIFO";
    EXPECT_EQ(fs.Open("T:\\t\\socket.exe", OpenMode{1, 4}), 0);
    EXPECT_EQ(fs.Open("T:\\t\\folder", OpenMode{1, 4}), 0);
    EXPECT_EQ(fs.FailureText(), "is a folder");
    EXPECT_FALSE(fs.CopyFile("T:\\t\\file.exe", "T:\\t\\fifo.exe", true)) << "a copy onto a FIFO would wait too";
    close(sock);
}

// Each odd-named file holds its own native name as content. Every listed file must therefore open
// to content that NameToDrive turns back into that same listed name.
TEST_F(PosixFiles, NamesWindowsCannotHoldAreListedAndOpenedAsThemselves) {
    // A file named like a path into the folder beside it must not be taken for that path.
    temp.Write("sub/evil.com", "harmless");
    // Written by hand: the fixture's paths take "\\" for a folder separator.
    const std::string oddNames[] = {"sub\\evil.com", "pipe|star*.com", "bad\xFF.com", "esc\x1B[2J.com"};
    for (const std::string& name : oddNames) {
        // O_EXCL makes each odd name a new file. "sub\evil.com" must not be taken as the path
        // through the sub folder.
        const int fd = open((temp.Native() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(write(fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
        close(fd);
    }
    auto search = fs.SearchNames("T:\\");
    ASSERT_NE(search, nullptr);
    std::vector<std::string> files;
    for (DirEntry entry; search->Next(entry);) {
        if (!entry.IsFolder()) files.push_back(entry.name);
    }
    search.reset();
    // Only non-folders are kept, and sub/evil.com lies inside sub, so exactly the four odd names
    // remain.
    ASSERT_EQ(files.size(), std::size(oddNames));
    for (const std::string& listed : files) {
        const FileHandle handle = fs.Open("T:\\" + listed, OpenMode{1, 4});
        ASSERT_NE(handle, 0) << listed;
        std::string content(64, '\0');
        const auto got = fs.ReadAt(handle, 0, std::span(reinterpret_cast<std::uint8_t*>(content.data()), content.size()));
        fs.Close(handle);
        // A negative read result is clamped to 0 before resizing.
        content.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        EXPECT_EQ(NameToDrive(content), listed) << "the file opened is the one listed";
        // The native path built from the content must map back to the same drive path that was
        // listed.
        EXPECT_EQ(fs.Drives().ToDrive(temp.Native() + "/" + content), "T:\\" + listed);
    }
}

// A walk's way down a chain of nested folders, and back up.
class HeldFolderChain : public ::testing::Test {
protected:
    // Forty levels, enough to pass the descriptor budgets of 6 and 4 used below.
    static constexpr int kDepth = 40;
    // Builds level0 through level39, one inside the next, each holding file.txt whose text is its
    // own depth. Each level's native path is kept in paths.
    HeldFolderChain() {
        std::string path = temp.Native();
        for (int i = 0; i < kDepth; ++i) {
            path += "/level" + std::to_string(i);
            std::filesystem::create_directory(path);
            // Cutting the temp root and its slash gives the relative path that Write takes.
            temp.Write(path.substr(temp.Native().size() + 1) + "/file.txt", std::to_string(i));
            paths.push_back(path);
        }
    }
    // Opens a folder's descriptor as a walk would, to be handed to Hold.
    int Listing(const std::string& native) { return open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
    // Opens a file through held and returns up to its first 15 bytes. When the open fails it
    // returns the errno text in parentheses.
    std::string ReadThrough(HeldFolders& held, const std::string& native) {
        const int fd = held.Open(native, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return "(" + std::string(std::strerror(errno)) + ")";
        char buffer[16] = {};
        const ssize_t got = read(fd, buffer, sizeof buffer - 1);
        close(fd);
        return std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    TempFolder temp;
    std::vector<std::string> paths;
};

// With a budget of 6, no more than 6 descriptors are open at any depth, and every Hold gives a
// nonzero token. A file in any level, including the outer ones whose descriptors were given up,
// still opens. Releasing innermost first ends at depth 0 with nothing open.
TEST_F(HeldFolderChain, DescriptorsStayWithinTheBudgetDownAndBackUp) {
    HeldFolders held(6);
    std::vector<std::size_t> tokens;
    for (int i = 0; i < kDepth; ++i) {
        tokens.push_back(held.Hold(paths[static_cast<std::size_t>(i)], Listing(paths[static_cast<std::size_t>(i)])));
        ASSERT_NE(tokens.back(), 0u) << i;
        EXPECT_LE(held.OpenDescriptors(), 6u);
        EXPECT_EQ(ReadThrough(held, paths[static_cast<std::size_t>(i)] + "/file.txt"), std::to_string(i));
    }
    // The outermost folders gave their descriptors up long ago; their files still open.
    EXPECT_EQ(ReadThrough(held, paths[0] + "/file.txt"), "0");
    EXPECT_EQ(ReadThrough(held, paths[3] + "/file.txt"), "3");
    EXPECT_LE(held.OpenDescriptors(), 6u);
    // A folder that is not inside the innermost one is listed, not held.
    EXPECT_EQ(held.Hold(paths[2], Listing(paths[2])), 0u);
    for (int i = kDepth - 1; i >= 0; --i) {
        EXPECT_EQ(ReadThrough(held, paths[static_cast<std::size_t>(i)] + "/file.txt"), std::to_string(i));
        // Tokens are released in the reverse order of Hold.
        held.Release(tokens[static_cast<std::size_t>(i)]);
        EXPECT_LE(held.OpenDescriptors(), 6u);
    }
    EXPECT_EQ(held.Depth(), 0u);
    EXPECT_EQ(held.OpenDescriptors(), 0u);
}

// With a budget of 4 and 12 levels held, level1's descriptor has been given up. After level1 is
// replaced on disk, a later open must fail with ENOENT rather than reach the replacement's
// file.txt. Level 11, held through the real folders now under moved, still opens.
TEST_F(HeldFolderChain, AFolderMovedAwayMeanwhileOpensNothingInItsPlace) {
    HeldFolders held(4);
    std::vector<std::size_t> tokens;
    for (int i = 0; i < 12; ++i) tokens.push_back(held.Hold(paths[static_cast<std::size_t>(i)], Listing(paths[static_cast<std::size_t>(i)])));
    // level1 (its descriptor given up) is replaced by another folder of that name.
    std::filesystem::rename(paths[1], temp.NativePath("moved"));
    temp.Write(paths[1].substr(temp.Native().size() + 1) + "/file.txt", "impostor");
    EXPECT_EQ(ReadThrough(held, paths[1] + "/file.txt"), "(No such file or directory)");
    // What was reached through the real folders is still there, under its new name.
    EXPECT_EQ(ReadThrough(held, paths[11] + "/file.txt"), "11");
    // Counting i down this way releases from the last token to the first without unsigned
    // wrap-around.
    for (std::size_t i = tokens.size(); i-- > 0;) held.Release(tokens[i]);
    EXPECT_EQ(held.OpenDescriptors(), 0u);
}

// The nested path is over 6000 bytes, longer than one Linux path may be (PATH_MAX, 4096). The file
// at the bottom is written by walking openat from the temp folder, and the matching T: path is
// built alongside.
TEST_F(PosixFiles, PathsLongerThanTheSystemTakesAreListedAndOpenedBelowHeldFolders) {
    // 30 folders of 200-byte names: over 6,000 bytes of path, made one folder at a time.
    const std::string bottom = MakeNestedFolders(temp.Native(), 30, 200);
    ASSERT_GT(bottom.size(), 6000u);
    const int folder = open(temp.Native().c_str(), O_RDONLY | O_DIRECTORY);
    int current = folder;
    std::string drive = "T:";
    for (int i = 0; i < 30; ++i) {
        const std::string name(200, static_cast<char>('a' + i % 26));
        const int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY);
        // The base descriptor stays open until the end, and each level below it is closed once the
        // next is open.
        if (current != folder) close(current);
        current = next;
        drive += "\\" + name;
    }
    const int file = openat(current, "deep.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, "bottom", 6), 6);
    close(file);
    close(current);
    close(folder);

    // The walk's way: each level listed while the one above it is held.
    std::vector<std::unique_ptr<DirectorySearch>> walk;
    std::string level = "T:";
    for (int i = 0; i < 30; ++i) {
        level += "\\" + std::string(200, static_cast<char>('a' + i % 26));
        // Each listing is kept open in walk so that its level stays held and the next level can be
        // reached below it. All 30 stay open until the pops.
        walk.push_back(fs.SearchNames(level + "\\"));
        ASSERT_NE(walk.back(), nullptr) << "level " << i << ": " << fs.FailureText();
    }
    std::vector<std::string> names;
    for (DirEntry entry; walk.back()->Next(entry);) names.push_back(entry.name);
    // Below a drive root, . and .. appear before the one file.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "deep.txt"}));
    const FileHandle handle = fs.Open(drive + "\\deep.txt", OpenMode{1, 4});
    ASSERT_NE(handle, 0) << fs.FailureText();
    EXPECT_EQ(fs.Size(handle), 6);
    fs.Close(handle);
    // Nothing is stored on the file, so it reads as kArchive alone.
    EXPECT_EQ(fs.GetAttributes(drive + "\\deep.txt"), attr::kArchive);
    while (!walk.empty()) walk.pop_back();
    // Nothing held any more: the same path is still opened, one folder at a time.
    const FileHandle again = fs.Open(drive + "\\deep.txt", OpenMode{1, 4});
    EXPECT_NE(again, 0) << fs.FailureText();
    fs.Close(again);
    // With every listing gone nothing stays held, even after a full-path open.
    EXPECT_EQ(fs.Held().OpenDescriptors(), 0u);
}

// T was mapped removable with LABEL, and Z, which a fresh map holds, reads as Fixed. An unmapped
// letter gives NoRootDir and an empty label.
TEST_F(PosixFiles, DriveTypesAndLabels) {
    EXPECT_EQ(fs.GetDriveType("T:\\"), DriveType::Removable);
    EXPECT_EQ(fs.GetDriveType("Z:\\"), DriveType::Fixed);
    EXPECT_EQ(fs.GetDriveType("Q:\\"), DriveType::NoRootDir);
    EXPECT_EQ(fs.VolumeLabel("T:\\"), "LABEL");
    EXPECT_EQ(fs.VolumeLabel("Q:\\"), "");
}

// ShortcutFile builds a shortcut holding the given target and arguments, and ReadShortcut finds
// Run.lnk as run.LNK without regard to case. ok is false both for a file that is no shortcut and
// for a missing one.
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
