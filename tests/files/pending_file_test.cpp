/*
 * Tests PendingFile and PendingFileSet, which hold new content back until Commit or CommitAll puts
 * it in place. For an existing target, Appends go somewhere other than the target, so it keeps its
 * old content until the commit. A failure in the create, a write, the flush or the replace leaves
 * the folder exactly as it was. In CreateNew mode the file is written under its own name, refused
 * when the name is taken and removed unless committed, and a set replaces all of its files or
 * none. FaultyFiles injects each failure, and Heal clears it between cases.
 */
#include "files/pending_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "files/bas_file.h"
#include "tests/support/faulty_files.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::FaultyContext;
using test_support::FaultyFiles;
using test_support::TestApp;

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

class PendingFiles : public ::testing::Test {
protected:
    // `faulty` is built on app.platform, so `app` must be declared before it: members are
    // initialised in declaration order.
    PendingFiles() : faulty(app.platform) {}

    // Pending files go through the faulty context, so faults set on faulty.files reach them.
    basFile& files() { return faulty.ctx.files; }
    std::string Path(std::string_view relative) { return app.DrivePath(relative); }
    // Every file of a folder with its content.
    std::map<std::string, std::string> Folder(std::string_view relative) {
        std::map<std::string, std::string> contents;
        // Only direct entries are read, so a temporary file left behind shows up as an extra key
        // in the map.
        for (const auto& e : std::filesystem::directory_iterator(app.temp.NativePath(relative))) {
            const std::string name = e.path().filename().string();
            contents[name] = app.temp.Read(std::string(relative) + "/" + name);
        }
        return contents;
    }

    TestApp app;
    FaultyContext faulty;
};

struct Fault {
    const char* what;
    std::function<void(FaultyFiles&)> set;
};

// Write and replace counts start at 1: failWrite = 2 fails the second write call.
const Fault kWriteFaults[] = {
    {"no file can be created", [](FaultyFiles& f) { f.refuseCreate = true; }},
    {"the disk fills up in the first write", [](FaultyFiles& f) { f.failWrite = 1; }},
    {"the disk fills up in the second write", [](FaultyFiles& f) { f.failWrite = 2; }},
    {"the flush is refused", [](FaultyFiles& f) { f.refuseFlush = true; }},
    {"the replace is refused", [](FaultyFiles& f) { f.refuseEveryReplace = true; }},
};

// The target is read-only and each fault is tried in turn. A Folder map equal to `before` shows
// both the old content and that no temporary file was left.
TEST_F(PendingFiles, AFailureAnywhereLeavesTheTargetAsItWasAndNothingBehind) {
    const std::string native = app.temp.Write("Data/list.db", "the old content");
    ASSERT_EQ(chmod(native.c_str(), 0444), 0);
    const auto before = Folder("Data");
    for (const Fault& f : kWriteFaults) {
        faulty.files.Heal();
        f.set(faulty.files);
        PendingFile file(files(), Path("Data\\list.db"));
        file.Append(B("new "));
        file.Append(B("content"));
        EXPECT_FALSE(file.Commit()) << f.what;
        EXPECT_EQ(Folder("Data"), before) << f.what;
        // A read-only target whose replace failed is read-only again.
        EXPECT_NE(faulty.files.GetAttributes(Path("Data\\list.db")) & platform::attr::kReadOnly, 0u) << f.what;
    }
    // Healed, the same two Appends succeed, and Size is 11, "new " (4) plus "content" (7).
    faulty.files.Heal();
    PendingFile file(files(), Path("Data\\list.db"));
    ASSERT_TRUE(file.Append(B("new ")) && file.Append(B("content")));
    EXPECT_EQ(file.Size(), 11u);
    EXPECT_EQ(app.temp.Read("Data/list.db"), "the old content") << "nothing changes before the commit";
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(Folder("Data"), (std::map<std::string, std::string>{{"list.db", "new content"}}));
}

// Leaving the scope without Commit throws away what was appended; only the old content remains.
TEST_F(PendingFiles, AFileNeverCommittedIsGoneWithItsScope) {
    app.temp.Write("Data/list.db", "old");
    {
        PendingFile file(files(), Path("Data\\list.db"));
        ASSERT_TRUE(file.Append(B("half of it")));
    }
    EXPECT_EQ(Folder("Data"), (std::map<std::string, std::string>{{"list.db", "old"}}));
}

TEST_F(PendingFiles, ANewNameIsClaimedOnlyOnceAndRemovedUnlessKept) {
    app.temp.Write("Jail/taken", "someone else's");
    // The name is already taken, so the file is not Good and Commit fails, while the other content
    // is left alone.
    PendingFile taken(files(), Path("Jail\\taken"), PendingFile::Mode::CreateNew);
    EXPECT_FALSE(taken.Good());
    EXPECT_FALSE(taken.Commit());
    EXPECT_EQ(app.temp.Read("Jail/taken"), "someone else's");

    {
        PendingFile dropped(files(), Path("Jail\\dropped"), PendingFile::Mode::CreateNew);
        ASSERT_TRUE(dropped.Append(B("partial")));
        EXPECT_TRUE(app.temp.Exists("Jail/dropped")) << "written under its own name";
    }
    // Leaving the scope without a commit removes the file again.
    EXPECT_FALSE(app.temp.Exists("Jail/dropped"));

    faulty.files.Heal();
    // The second write fails, so the first Append succeeds and every later Append fails, including
    // the third, whose write would have worked.
    faulty.files.failWrite = 2;
    PendingFile full(files(), Path("Jail\\full"), PendingFile::Mode::CreateNew);
    EXPECT_TRUE(full.Append(B("head")));
    EXPECT_FALSE(full.Append(B("body")));
    EXPECT_FALSE(full.Append(B("more"))) << "a file that missed a write takes nothing more";
    EXPECT_FALSE(full.Commit());
    EXPECT_FALSE(app.temp.Exists("Jail/full"));

    faulty.files.Heal();
    PendingFile kept(files(), Path("Jail\\kept"), PendingFile::Mode::CreateNew);
    ASSERT_TRUE(kept.Append(B("record")));
    // Only a commit keeps a CreateNew file under its name.
    EXPECT_TRUE(kept.Commit());
    EXPECT_EQ(app.temp.Read("Jail/kept"), "record");
}

// Sixteen files as the signature database keeps them: every one replaced, or none.
class PendingSets : public PendingFiles {
protected:
    static constexpr int kFiles = 16;
    // Gives "0x.vdf" to "Fx.vdf" for i from 0 to 15; i must stay below 16.
    std::string Name(int i) { return std::string(1, "0123456789ABCDEF"[i]) + "x.vdf"; }
    // Writes the set; `existing` files are there before, with the content "old <name>".
    bool WriteSet() {
        PendingFileSet set(files());
        // Add returns the pending file for that path, and each one gets a single Append.
        for (int i = 0; i < kFiles; ++i) set.Add(Path("Data\\" + Name(i))).Append(B("new " + Name(i)));
        return set.CommitAll();
    }
};

// Besides the single-file faults, writes and replaces fail at the 1st, 8th and 16th call, and the
// copy of the old files can be refused. Every fault must leave all 16 old files as they were.
TEST_F(PendingSets, AFailedWriteReplaceOrCopyLeavesTheWholeOldSet) {
    for (int i = 0; i < kFiles; ++i) app.temp.Write("Data/" + Name(i), "old " + Name(i));
    const auto before = Folder("Data");
    std::vector<Fault> faults(std::begin(kWriteFaults), std::end(kWriteFaults));
    for (int n : {1, 8, 16}) {
        faults.push_back({"write", [n](FaultyFiles& f) { f.failWrite = n; }});
        faults.push_back({"replace", [n](FaultyFiles& f) { f.failReplace = n; }});
    }
    faults.push_back({"no copy of the old files", [](FaultyFiles& f) { f.refuseCopy = true; }});
    for (const Fault& f : faults) {
        faulty.files.Heal();
        f.set(faulty.files);
        EXPECT_FALSE(WriteSet()) << f.what;
        // The write and replace counts show how far the set got before it failed.
        EXPECT_EQ(Folder("Data"), before) << f.what << " after " << faulty.files.writes << " writes, "
                                          << faulty.files.replaces << " replaces";
    }
    faulty.files.Heal();
    // Healed, the set commits and every file holds its new content.
    ASSERT_TRUE(WriteSet());
    std::map<std::string, std::string> after;
    for (int i = 0; i < kFiles; ++i) after[Name(i)] = "new " + Name(i);
    EXPECT_EQ(Folder("Data"), after);
}

TEST_F(PendingSets, FilesThatWereNotThereAreGoneAgainWhenTheSetFails) {
    // Half the set exists; the replace of the last file fails after the others were put in place.
    for (int i = 0; i < kFiles; i += 2) app.temp.Write("Data/" + Name(i), "old " + Name(i));
    const auto before = Folder("Data");
    // failReplace = 16 fails the sixteenth replace. Matching `before` means the eight new names
    // already put in place are removed again and the eight old files are restored.
    faulty.files.failReplace = kFiles;
    EXPECT_FALSE(WriteSet());
    EXPECT_EQ(Folder("Data"), before);

    faulty.files.Heal();
    // Starting from an empty folder, a set with no old files at all still commits and leaves
    // exactly 16 files.
    std::filesystem::remove_all(app.temp.NativePath("Data"));
    app.temp.MakeFolder("Data");
    EXPECT_TRUE(WriteSet());
    EXPECT_EQ(Folder("Data").size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace velnor
