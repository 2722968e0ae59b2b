// The inotify watch of folder trees: what becomes work, how waiting work is bounded, and the
// removable mounts that come and go.
#include "platform/posix/posix_folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/posix/posix_drives.h"
#include "tests/support/temp_folder.h"

namespace velnor::platform::posix {
namespace {

using test_support::TempFolder;
using Kind = FolderWatch::Work::Kind;

std::vector<FolderWatch::Work> AllWork(FolderWatch& watch) {
    watch.ReadEvents();
    std::vector<FolderWatch::Work> work;
    while (auto next = watch.Next()) work.push_back(*next);
    return work;
}

std::set<std::string> PathsOf(const std::vector<FolderWatch::Work>& work, Kind kind) {
    std::set<std::string> paths;
    for (const auto& w : work) {
        if (w.kind == kind) paths.insert(w.path);
    }
    return paths;
}

TEST(FolderWatch, WrittenCreatedAndMovedInFilesAndNewFoldersBecomeWorkOnceEach) {
    TempFolder temp;
    const std::string root = temp.MakeFolder("root");
    temp.MakeFolder("root/old/deeper");
    FolderWatch watch;
    ASSERT_TRUE(watch.Ok());
    ASSERT_TRUE(watch.AddRoot(root));
    EXPECT_EQ(watch.Watches(), 3u);

    const std::string written = temp.Write("root/old/deeper/a.exe", "one");
    temp.Write("root/old/deeper/a.exe", "two");  // the same path waits once
    const std::string outside = temp.Write("elsewhere/b.exe", "moved");
    ASSERT_EQ(rename(outside.c_str(), (root + "/b.exe").c_str()), 0);
    temp.Write("elsewhere/tree/inner/c.exe", "a moved folder");
    ASSERT_EQ(rename(temp.NativePath("elsewhere/tree").c_str(), (root + "/tree").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/fresh").c_str(), 0755), 0);

    const auto work = AllWork(watch);
    EXPECT_EQ(PathsOf(work, Kind::File), (std::set<std::string>{written, root + "/b.exe"}));
    EXPECT_EQ(PathsOf(work, Kind::NewFolder), (std::set<std::string>{root + "/tree", root + "/fresh"}));
    EXPECT_EQ(work.size(), 4u);
    EXPECT_EQ(watch.Dropped(), 0u);

    // The new folders are watched from the moment they were seen.
    const std::string inner = temp.Write("root/tree/inner/d.exe", "late");
    const std::string fresh = temp.Write("root/fresh/e.exe", "later");
    EXPECT_EQ(PathsOf(AllWork(watch), Kind::File), (std::set<std::string>{inner, fresh}));
}

TEST(FolderWatch, PastItsLimitWorkIsDroppedCountedAndItsFolderLookedThroughAgain) {
    TempFolder temp;
    const std::string root = temp.MakeFolder("root");
    FolderWatch watch(4);
    ASSERT_TRUE(watch.AddRoot(root));
    for (int i = 0; i < 10; ++i) temp.Write("root/f" + std::to_string(i), "x");

    const auto work = AllWork(watch);
    EXPECT_EQ(PathsOf(work, Kind::File).size(), 4u);
    EXPECT_GE(watch.Dropped(), 6u);
    ASSERT_EQ(PathsOf(work, Kind::Rescan), (std::set<std::string>{root}));
    for (const auto& w : work) {
        if (w.kind != Kind::Rescan) continue;
        for (int i = 0; i < 10; ++i) {
            EXPECT_GE(ChangeTimeNs(temp.NativePath("root/f" + std::to_string(i))), w.since)
                << "every file whose event was lost is changed since the mark";
        }
    }
    EXPECT_EQ(watch.Waiting(), 0u);
    EXPECT_FALSE(watch.Next()) << "a folder is looked through once per loss";
}

// A file written and closed: one close-after-write event (and a creation the first time). Its
// byte is written over, not after a truncation: some file systems flush a file truncated and
// written again at its close, which would make the burst crawl.
void Rewrite(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
}

// A hundred thousand events on more distinct files than may wait, read as they come and read only
// at the end (the kernel's queue overflows meanwhile): the work waiting never passes the
// limit, and every file written is either work of its own or inside a folder looked through again
// for changes since before it was written.
TEST(FolderWatch, AHundredThousandEventsKeepTheWaitingWorkWithinItsLimitAndLoseNoFile) {
    constexpr std::size_t kLimit = 512;
    constexpr int kFiles = 2'000, kRounds = 50, kFolders = 10;
    struct Reader {
        const char* name;
        int writesPerRead;  // 0: nothing is read until the burst is over
    };
    for (const Reader reader : {Reader{"reads as it goes", 500}, Reader{"reads nothing until the end", 0}}) {
        SCOPED_TRACE(reader.name);
        TempFolder temp;
        const std::string root = temp.MakeFolder("root");
        std::vector<std::string> files;
        for (int i = 0; i < kFiles; ++i) {
            files.push_back(temp.MakeFolder("root/d" + std::to_string(i % kFolders)) + "/f" + std::to_string(i));
        }
        FolderWatch watch(kLimit);
        ASSERT_TRUE(watch.AddRoot(root));

        std::size_t mostWaiting = 0;
        int writes = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (const std::string& file : files) {
                Rewrite(file);
                if (reader.writesPerRead > 0 && ++writes % reader.writesPerRead == 0) {
                    watch.ReadEvents();
                    mostWaiting = std::max(mostWaiting, watch.Waiting());
                }
            }
        }
        watch.ReadEvents();
        mostWaiting = std::max(mostWaiting, watch.Waiting());
        EXPECT_LE(mostWaiting, kLimit);
        EXPECT_GT(watch.Dropped() + watch.Overflows(), 0u) << "the burst went past what may wait";

        std::set<std::string> covered;
        std::size_t pieces = 0;
        while (const auto work = watch.Next()) {
            ++pieces;
            if (work->kind == Kind::File) covered.insert(work->path);
            if (work->kind != Kind::Rescan) continue;
            for (const std::string& file : files) {
                if (file.rfind(work->path + "/", 0) == 0 && ChangeTimeNs(file) >= work->since) covered.insert(file);
            }
        }
        EXPECT_LE(pieces, kLimit + kFolders + 1) << "at most one look through each folder besides the waiting work";
        for (const std::string& file : files) EXPECT_EQ(covered.count(file), 1u) << file;
    }
}

std::vector<FolderWatch::Notice::Kind> KindsOf(const std::vector<FolderWatch::Notice>& notices) {
    std::vector<FolderWatch::Notice::Kind> kinds;
    for (const auto& n : notices) kinds.push_back(n.kind);
    return kinds;
}

// A file created and written is one piece of work, at its close; a new name of an existing file
// (a hard link) is work at once; a symbolic link, and a file only created, are not (the created
// one comes after a few seconds without a close).
TEST(FolderWatch, AWrittenFileIsWorkOnceAtItsCloseAndALinkIsNotFollowed) {
    TempFolder temp;
    const std::string root = temp.MakeFolder("root");
    const std::string outside = temp.Write("outside/target.exe", "outside");
    FolderWatch watch;
    ASSERT_TRUE(watch.AddRoot(root));

    const int fd = open((root + "/open.exe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(AllWork(watch).empty()) << "created and still open: nothing to check yet";
    ASSERT_EQ(write(fd, "body", 4), 4);
    close(fd);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/link.exe").c_str()), 0);
    ASSERT_EQ(symlink(temp.NativePath("outside").c_str(), (root + "/linked-folder").c_str()), 0);
    ASSERT_EQ(link(outside.c_str(), (root + "/hard.exe").c_str()), 0);

    const auto work = AllWork(watch);
    EXPECT_EQ(PathsOf(work, Kind::File), (std::set<std::string>{root + "/open.exe", root + "/hard.exe"}));
    EXPECT_EQ(work.size(), 2u) << "one piece of work per file";
    EXPECT_EQ(watch.Watches(), 1u) << "a link to a folder gets no watch";
    temp.Write("outside/later.exe", "not below the root");
    EXPECT_TRUE(AllWork(watch).empty());
}

// Folders that move keep their watches under their new paths: a root (told, its new path read
// from the system), a folder moved within the tree (with every folder below it), while a folder
// moved out of the tree is no longer watched.
TEST(FolderWatch, MovedFoldersAndAMovedRootKeepTheirWatchesUnderTheirNewPaths) {
    TempFolder temp;
    const std::string root = temp.MakeFolder("root");
    temp.MakeFolder("root/a/deep");
    temp.MakeFolder("root/leaving/inner");
    FolderWatch watch;
    ASSERT_TRUE(watch.AddRoot(root));
    ASSERT_EQ(watch.Watches(), 5u);

    ASSERT_EQ(rename((root + "/a").c_str(), (root + "/b").c_str()), 0);
    ASSERT_EQ(rename((root + "/leaving").c_str(), temp.NativePath("left").c_str()), 0);
    EXPECT_TRUE(AllWork(watch).empty()) << "a folder moved within the tree brings nothing new";
    EXPECT_EQ(watch.Watches(), 3u) << "the folder moved out and the one below it are let go";

    const std::string renamed = temp.NativePath("renamed");
    ASSERT_EQ(rename(root.c_str(), renamed.c_str()), 0);
    watch.ReadEvents();
    const auto notices = watch.TakeNotices();
    ASSERT_EQ(KindsOf(notices), std::vector<FolderWatch::Notice::Kind>{FolderWatch::Notice::Kind::RootMoved});
    EXPECT_EQ(notices[0].path, root);
    EXPECT_EQ(notices[0].to, renamed);
    ASSERT_EQ(watch.Roots().size(), 1u);
    EXPECT_EQ(watch.Roots()[0].path, renamed);

    const std::string deep = temp.Write("renamed/b/deep/x.exe", "x");
    const std::string top = temp.Write("renamed/y.exe", "y");
    temp.Write("left/inner/z.exe", "moved out");
    EXPECT_EQ(PathsOf(AllWork(watch), Kind::File), (std::set<std::string>{deep, top}));
}

// Work that waits when its folder, or the root, moves is done at the new place: a file written
// just before the move is not lost under a path that no longer exists.
TEST(FolderWatch, WorkWaitingWhenItsFolderMovesFollowsTheFolder) {
    TempFolder temp;
    const std::string root = temp.MakeFolder("root");
    temp.MakeFolder("root/a/deep");
    FolderWatch watch;
    ASSERT_TRUE(watch.AddRoot(root));

    temp.Write("root/a/deep/w.exe", "written before the move");
    watch.ReadEvents();
    ASSERT_EQ(watch.Waiting(), 1u);
    ASSERT_EQ(rename((root + "/a").c_str(), (root + "/b").c_str()), 0);
    EXPECT_EQ(PathsOf(AllWork(watch), Kind::File), (std::set<std::string>{root + "/b/deep/w.exe"}));

    temp.Write("root/b/v.exe", "written before the root moved");
    watch.ReadEvents();
    ASSERT_EQ(watch.Waiting(), 1u);
    const std::string renamed = temp.NativePath("renamed");
    ASSERT_EQ(rename(root.c_str(), renamed.c_str()), 0);
    EXPECT_EQ(PathsOf(AllWork(watch), Kind::File), (std::set<std::string>{renamed + "/b/v.exe"}));
}

// A deleted root is told and waited for; a folder made under its name is watched again, and what
// it holds comes as new work.
TEST(FolderWatch, ADeletedRootIsToldAndWatchedAgainWhenItIsBack) {
    TempFolder temp;
    const std::string root = temp.MakeFolder("root");
    temp.MakeFolder("root/sub");
    FolderWatch watch;
    ASSERT_TRUE(watch.AddRoot(root));
    ASSERT_EQ(rmdir((root + "/sub").c_str()), 0);
    ASSERT_EQ(rmdir(root.c_str()), 0);
    watch.ReadEvents();
    watch.Tick(60'000'000'000);
    EXPECT_EQ(KindsOf(watch.TakeNotices()), std::vector<FolderWatch::Notice::Kind>{FolderWatch::Notice::Kind::RootGone});
    EXPECT_TRUE(watch.Roots()[0].gone);
    watch.Tick(60'000'000'000);
    EXPECT_TRUE(watch.TakeNotices().empty()) << "told once";

    // Back with a file moved in before it was watched again.
    temp.Write("again/early.exe", "e");
    ASSERT_EQ(rename(temp.NativePath("again").c_str(), root.c_str()), 0);
    watch.Tick(60'000'000'000);
    EXPECT_EQ(KindsOf(watch.TakeNotices()), std::vector<FolderWatch::Notice::Kind>{FolderWatch::Notice::Kind::RootBack});
    EXPECT_FALSE(watch.Roots()[0].gone);
    const std::string late = temp.Write("root/late.exe", "l");
    const auto work = AllWork(watch);
    EXPECT_EQ(PathsOf(work, Kind::NewFolder), (std::set<std::string>{root}));
    EXPECT_EQ(PathsOf(work, Kind::File), (std::set<std::string>{late}));
}

TEST(RemovableMounts, AStickMountedIsADriveUntilItGoesAndMountedAgainIsANewOne) {
    const auto mounts = [](bool stick) {
        std::string text = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        if (stick) text += "40 22 8:17 / /media/ana/STICK rw - vfat /dev/sdb1 rw\n";
        return ParseMountInfo(text);
    };
    const auto removable = [](const MountEntry& m) { return m.device == "8:17"; };
    const auto label = [](const MountEntry&) { return std::string("STICK"); };
    DriveMap map;
    RemovableMounts tracker;

    EXPECT_TRUE(tracker.Update(map, mounts(false), removable, label).empty());
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(tracker.Update(map, mounts(true), removable, label), std::vector<char>{'D'}) << round;
        ASSERT_NE(map.Find('D'), nullptr);
        EXPECT_EQ(map.Find('D')->folder, "/media/ana/STICK");
        EXPECT_EQ(map.Find('D')->type, DriveType::Removable);
        EXPECT_TRUE(tracker.Update(map, mounts(true), removable, label).empty()) << "a drive already known";
        EXPECT_TRUE(tracker.Update(map, mounts(false), removable, label).empty());
        EXPECT_EQ(map.Find('D'), nullptr) << "unmounted: the drive goes";
    }
    EXPECT_NE(map.Find('Z'), nullptr) << "other drives stay";
}

}  // namespace
}  // namespace velnor::platform::posix
