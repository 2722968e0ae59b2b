// Drive texts made whole, and the Linux drive mapping built on them: whatever a text holds, what it
// names lies on its own drive, and on Linux inside the drive's folder.
#include "text/drive_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/posix_files.h"

namespace velnor {
namespace {

using platform::posix::DriveMap;
using platform::posix::DriveMapping;

// Each case pairs a drive text with its whole form, or with nullopt when it names no path on a
// lettered drive. Dots resolve on the text alone, and a ".." at the root stays at the root. For
// example, "E:\a\..\..\..\b" drops "a", ignores the two extra "..", and gives "E:\b".
TEST(WholeDrivePath, ResolvesDotsOnTheTextAndNeverClimbsAboveTheRoot) {
    // A path of 4306 characters, far past the classic Windows limit of 260, so length alone is no
    // reason to refuse a text; dropping "\" and the 300 b's must give the 4000 a's back.
    const std::string deep = "E:\\" + std::string(4000, 'a') + "\\" + std::string(300, 'b');
    struct Case {
        std::string text;
        std::optional<std::string> whole;
    };
    const Case cases[] = {
        {"E:\\..\\..\\x", "E:\\x"},
        {"E:\\a\\..\\..\\..\\b", "E:\\b"},
        {"E:\\a\\b\\..", "E:\\a"},
        {"E:\\a\\.\\b\\.", "E:\\a\\b"},
        {"E:/a/../../etc/passwd", "E:\\etc\\passwd"},                // "/" separates too
        {"E:\\a/..\\b//c\\\\\\d", "E:\\b\\c\\d"},                      // mixed and repeated separators
        {"C:\\Work\\sub/../../escaped.bin", "C:\\escaped.bin"},
        {"E:..\\x", "E:\\x"},                                          // drive-relative: from the root
        {"E:", "E:\\"},
        {"e:\\", "e:\\"},
        {"\\\\?\\E:\\..\\x", "E:\\x"},                                 // no prefix lets ".." through
        {"\\\\.\\E:\\a\\..\\..\\x", "E:\\x"},
        {"//?/E:/../x", "E:\\x"},
        {"E:\\CON", "E:\\CON"},                                        // device names stay names
        {"E:\\a\\NUL\\..\\COM1.txt", "E:\\a\\COM1.txt"},
        {"E:\\a.\\b \\c. .", "E:\\a.\\b \\c. ."},                      // trailing dots and blanks stay
        {"E:\\...\\.. \\x", "E:\\...\\.. \\x"},                        // names of dots and blanks stay names
        {deep + "\\..", "E:\\" + std::string(4000, 'a')},             // long paths
        {"\\\\server\\share\\x", std::nullopt},
        {"\\\\?\\UNC\\server\\share", std::nullopt},
        {"\\\\.\\PhysicalDrive0", std::nullopt},
        {"relative\\x", std::nullopt},
        {"", std::nullopt},
        {std::string("E:\\a\0\\..", 7), std::nullopt},
        {"1:\\x", std::nullopt},
    };
    // Both functions are checked against the same table, so a text is whole exactly when making it
    // whole leaves it unchanged.
    for (const Case& c : cases) {
        // Only the first 80 characters go into the failure message, which keeps the deep case
        // readable.
        EXPECT_EQ(WholeDrivePath(c.text), c.whole) << c.text.substr(0, 80);
        // For a refused text c.whole is nullopt, and nullopt never equals a string, so
        // IsWholeDrivePath must answer false. For the others it must answer true only where the
        // text already is its whole form, as "E:\CON" or "e:\" are.
        EXPECT_EQ(IsWholeDrivePath(c.text), c.whole == c.text) << c.text.substr(0, 80);
    }
}

// PathBelow ignores case ("E:\T" holds "e:\t\a") and matches only at a separator, so "E:\T2" and
// "E:\victim" are not below "E:\T", and another drive never is. The root itself gives "". ParentOf
// climbs one name and stops at the drive root.
TEST(WholeDrivePath, PathBelowTellsWhatLiesInsideARoot) {
    EXPECT_EQ(PathBelow("E:\\", "E:\\a\\b"), "a\\b");
    EXPECT_EQ(PathBelow("E:\\T", "e:\\t\\a"), "a");
    EXPECT_EQ(PathBelow("E:\\T", "E:\\T"), "");
    EXPECT_EQ(PathBelow("E:\\T", "E:\\T2\\a"), std::nullopt);
    EXPECT_EQ(PathBelow("E:\\T", "E:\\victim"), std::nullopt);
    EXPECT_EQ(PathBelow("E:\\T", "F:\\T\\a"), std::nullopt);
    EXPECT_EQ(ParentOf("E:\\a\\b"), "E:\\a");
    EXPECT_EQ(ParentOf("E:\\a"), "E:\\");
    EXPECT_EQ(ParentOf("E:\\"), "E:\\");
}

// With drive E mapped to a folder, ToNative turns every drive text into a native path inside that
// folder. Climbing can only reach the folder itself, and any character other than "\" or "/" stays
// inside a single name.
TEST(DriveMapToNative, NoDriveTextLandsOutsideItsFolder) {
    DriveMap map;
    map.Set('E', DriveMapping{"/media/user/STICK", platform::DriveType::Removable, ""});
    // "E:\" followed by twenty "..\" steps, far more than the mapped folder's depth.
    const std::string climb = "E:\\" + [] {
        std::string ups;
        for (int i = 0; i < 20; ++i) ups += "..\\";
        return ups;
    }();
    struct Case {
        std::string text;
        std::optional<std::string> native;
    };
    const Case cases[] = {
        {climb + "home\\ana\\thesis.odt", "/media/user/STICK/home/ana/thesis.odt"},
        {"E:\\..", "/media/user/STICK"},
        {"E:/a/../../../etc/shadow", "/media/user/STICK/etc/shadow"},
        {"\\\\?\\E:\\..\\..\\x", "/media/user/STICK/x"},
        {"\\\\.\\E:/../x", "/media/user/STICK/x"},
        {"E:\\a\\.\\b", "/media/user/STICK/a/b"},
        {"E:\\.. \\x", "/media/user/STICK/.. /x"},
        {"E:\\...", "/media/user/STICK/..."},
        {"E:\\CON\\NUL", "/media/user/STICK/CON/NUL"},
        {"E:\\a\uF02F..\uF02F..\\x", "/media/user/STICK/a\uF02F..\uF02F../x"},  // no escape becomes a "/"
        {std::string("E:\\a\0/../..", 11), std::nullopt},
    };
    // A text holding a NUL gives nullopt rather than a path cut at the NUL.
    for (const Case& c : cases) EXPECT_EQ(map.ToNative(c.text), c.native) << c.text.substr(0, 80);
}

}  // namespace
}  // namespace velnor
