// Check workers: what a stream, a client's descriptor and a path are judged by; that a check
// leaves nothing behind for the next one; and that workers on several threads share one
// snapshot read-only, which a reload replaces whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "cli/check_worker.h"
#include "engine/database_writer.h"
#include "engine/heuristics.h"
#include "engine/removable_media.h"
#include "engine/scan_file.h"
#include "model/frmMain.h"
#include "platform/headless/headless_platform.h"
#include "platform/text.h"
#include "remedy/trust_lists.h"
#include "tests/support/pe_builder.h"
#include "tests/support/serve_client.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"

namespace velnor::cli {
namespace {

using platform::posix::DriveMap;
using test_support::TempFolder;

// A PE image of its own: the tag fills the DOS stub, whose bytes the checksum samples, so every
// tag has its own checksum.
std::string TaggedImage(const std::string& tag) {
    test_support::PeImage image = test_support::TestSampleImage();
    for (std::size_t i = 0; i < 64; ++i) image.dosStub.push_back(static_cast<std::uint8_t>(tag[i % tag.size()]));
    const Bytes bytes = test_support::BuildPe(image);
    return std::string(bytes.begin(), bytes.end());
}

// A descriptor of an anonymous memory file holding the bytes, as the service keeps a stream.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view content) : fd_(memfd_create("test-stream", MFD_CLOEXEC)) {
        EXPECT_EQ(write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
    ~MemoryFile() { close(fd_); }
    int Fd() const { return fd_; }

private:
    int fd_;
};

std::string NameOf(const FileVerdict& verdict) {
    if (verdict.unreadable) return "<unreadable>";
    return verdict.Found() ? verdict.rows.front().ReportedName() : "<clean>";
}

class CheckWorkerTest : public ::testing::Test {
protected:
    // The checksum a check computes for a native file.
    std::string ChecksumOf(const std::string& native) {
        headless::HeadlessMachine<platform::posix::PosixFileSystem> machine;
        Context ctx(machine.platform);
        return test_support::ChecksumOf(ctx, *DriveMap().ToDrive(native));
    }
    // A Data folder whose database knows the files under the names given.
    std::string DataKnowing(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
        headless::HeadlessMachine<platform::posix::PosixFileSystem> machine;
        Context ctx(machine.platform);
        std::vector<SignatureListEntry> entries;
        for (const auto& [native, name] : files) entries.push_back({ChecksumOf(native), name});
        std::string error;
        const std::string native = temp.MakeFolder(folder);
        EXPECT_TRUE(WriteDatabaseFiles(ctx.files, *DriveMap().ToDrive(native), entries, error)) << error;
        return native;
    }
    SharedEngineData Load(const std::string& data, std::vector<std::string> samples = {}) {
        LoadedEngine loaded = LoadEngineData(DriveMap(), EngineSource{data, std::move(samples)});
        EXPECT_TRUE(loaded.data) << loaded.failure;
        return loaded.data;
    }

    TempFolder temp;
};

TEST_F(CheckWorkerTest, AStreamIsJudgedByItsBytesAlone) {
    CheckWorker worker{DriveMap()};
    worker.Use(Load(test_support::ShippedData()));
    const std::string picture = "Not a picture, and not a program either.\r\n";
    const std::string named = temp.Write("holiday.JPG.exe", picture);
    const std::string sample = test_support::TestSampleBytes();

    EXPECT_EQ(NameOf(worker.CheckPath(named)), kFakeExtensionName);
    MemoryFile stream(picture);
    EXPECT_EQ(NameOf(worker.CheckDescriptor(stream.Fd(), {})), "<clean>");
    // A client's descriptor keeps its real name, and the tests on names apply to it.
    const int opened = open(named.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(NameOf(worker.CheckDescriptor(opened, named)), kFakeExtensionName);
    close(opened);

    MemoryFile eicar(test_support::kEicarText);
    EXPECT_EQ(NameOf(worker.CheckDescriptor(eicar.Fd(), {})), kEicarName);
    MemoryFile known(sample);
    EXPECT_EQ(NameOf(worker.CheckDescriptor(known.Fd(), {})), test_support::kTestSampleName);
    const FileVerdict missing = worker.CheckPath(temp.NativePath("missing.exe"));
    EXPECT_TRUE(missing.unreadable);
    EXPECT_FALSE(missing.Found());
    // Nothing that is no regular file is read in a stream's place.
    const int folder = open(temp.Native().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(worker.CheckDescriptor(folder, {}).unreadable);
    close(folder);
}

TEST_F(CheckWorkerTest, ACheckLeavesNothingForTheNext) {
    // A stick whose autorun file starts setup.exe: the heuristic reports it and remembers it as a
    // temporary sample, which in a scan run finds its copies elsewhere. A worker's checks are
    // separate requests: the next one starts without it.
    const std::string stick = temp.MakeFolder("stick");
    temp.Write("stick/autorun.inf", "[autorun]\r\nopen=setup.exe\r\n");
    const std::string content = "Not a worm, but the program the stick starts.\r\n";
    const std::string setup = temp.Write("stick/setup.exe", content);
    const std::string copy = temp.Write("elsewhere/setup-copy.exe", content);
    DriveMap drives;
    drives.Set('R', {stick, platform::DriveType::Removable, "STICK"});

    CheckWorker worker{drives};
    worker.Use(Load(test_support::ShippedData()));
    EXPECT_EQ(NameOf(worker.CheckPath(setup)), kFsdName);
    EXPECT_EQ(NameOf(worker.CheckPath(copy)), "<clean>");
    EXPECT_EQ(NameOf(worker.CheckPath(setup)), kFsdName);
}

TEST_F(CheckWorkerTest, WorkersShareOneSnapshotThatIsReplacedWhole) {
    const std::string first = temp.Write("first.exe", TaggedImage("first image"));
    const std::string second = temp.Write("second.exe", TaggedImage("second image"));
    SharedEngineData old = Load(DataKnowing("old", {{first, "Test.First"}}));
    const SharedEngineData fresh = Load(DataKnowing("new", {{second, "Test.Second"}}));
    const std::weak_ptr<const EngineData> oldAlive = old;

    CheckWorker worker{DriveMap()};
    worker.Use(old);
    old.reset();
    // Still in use by the worker: the check in progress keeps the snapshot it began with.
    ASSERT_FALSE(oldAlive.expired());
    EXPECT_EQ(NameOf(worker.CheckPath(first)), "Test.First");
    EXPECT_EQ(NameOf(worker.CheckPath(second)), "<clean>");
    worker.Use(fresh);
    EXPECT_TRUE(oldAlive.expired());
    EXPECT_EQ(NameOf(worker.CheckPath(first)), "<clean>");
    EXPECT_EQ(NameOf(worker.CheckPath(second)), "Test.Second");

    // Trust lists and the names of entries come from the snapshot too.
    auto edited = std::make_shared<EngineData>(*fresh);
    const std::string trustedDrive = *DriveMap().ToDrive(second);
    edited->trust.TrustedFiles = TrustList{{trustedDrive}, {platform::UpperCase(trustedDrive)}, 1};
    worker.Use(edited);
    EXPECT_EQ(NameOf(worker.CheckPath(second)), "<clean>");
    const std::string copy = temp.Write("copy.exe", TaggedImage("second image"));
    EXPECT_EQ(NameOf(worker.CheckPath(copy)), "Test.Second");
    for (auto& bucket : edited->database.buckets) {
        for (SignatureEntry& entry : bucket) entry.name.clear();
    }
    worker.Use(std::make_shared<EngineData>(*edited));
    EXPECT_EQ(NameOf(worker.CheckPath(copy)), kInfoVirusFile);
}

TEST_F(CheckWorkerTest, WorkersOnSeveralThreadsGetEveryAnswerRight) {
    const SharedEngineData data = Load(test_support::ShippedData(), {temp.Write("mine.exe", TaggedImage("mine")) + "=My.Sample"});
    const std::vector<std::pair<std::string, std::string>> files = {
        {temp.Write("eicar.com", test_support::kEicarText), std::string(kEicarName)},
        {temp.Write("sample.exe", test_support::TestSampleBytes()), test_support::kTestSampleName},
        {temp.Write("copy-of-mine.exe", TaggedImage("mine")), "My.Sample"},
        {temp.Write("readme.txt", "nothing to see\r\n"), "<clean>"},
        {temp.Write("page.html", "<!DOCTYPE html><script>DropFileName = \"svchost.exe\"</script>"),
         std::string(kScriptDropperName)},
    };
    std::vector<std::string> wrong(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            CheckWorker worker{DriveMap()};
            worker.Use(data);
            for (int round = 0; round < 50; ++round) {
                for (const auto& [path, expected] : files) {
                    if (NameOf(worker.CheckPath(path)) != expected) wrong[t] += path + " ";
                    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    if (NameOf(worker.CheckDescriptor(fd, {})) != expected) wrong[t] += "stream of " + path + " ";
                    close(fd);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& w : wrong) EXPECT_EQ(w, "");
}

TEST_F(CheckWorkerTest, ASourceLoadsWholeOrNotAtAll) {
    const std::string data = temp.MakeFolder("data");
    for (const auto& entry : std::filesystem::directory_iterator(test_support::ShippedData())) {
        std::filesystem::copy_file(entry.path(), data + "/" + entry.path().filename().string());
    }
    const SharedEngineData whole = Load(data);
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->database.DatabaseTotal, 0);

    const std::string sample = temp.Write("sample.exe", TaggedImage("a sample"));
    EXPECT_EQ(Load(data, {sample + "=Mine"})->samples.entries.size(), 1u);
    for (const std::string& refused : {sample + "=", temp.NativePath("missing.exe") + "=Name", std::string("no-equals")}) {
        const LoadedEngine loaded = LoadEngineData(DriveMap(), EngineSource{data, {refused}});
        EXPECT_FALSE(loaded.data) << refused;
        EXPECT_NE(loaded.failure.find("sample"), std::string::npos) << loaded.failure;
    }

    std::filesystem::create_directory(data + "/file.db");
    EXPECT_FALSE(LoadEngineData(DriveMap(), EngineSource{data, {}}).data);
    std::filesystem::remove(data + "/file.db");

    std::filesystem::remove(data + "/5x.vdf");
    const LoadedEngine broken = LoadEngineData(DriveMap(), EngineSource{data, {}});
    EXPECT_FALSE(broken.data);
    EXPECT_NE(broken.failure.find("5x.vdf"), std::string::npos) << broken.failure;
}

// The guard's check of a descriptor (what --block asks): it detects what the guard detects, and
// passes over a folder the user trusts, as the guard does.
TEST_F(CheckWorkerTest, TheGuardsCheckOfADescriptorPassesOverATrustedFolder) {
    const std::string data = DataKnowing("data", {});
    const std::string trusted = temp.Write("trusted/eicar.com", test_support::kEicarText);
    const std::string plain = temp.Write("plain/eicar.com", test_support::kEicarText);
    {
        headless::HeadlessMachine<platform::posix::PosixFileSystem> machine;
        Context ctx(machine.platform);
        frmMain form(ctx);
        ctx.main = &form;
        ctx.trust.dataFolder = *DriveMap().ToDrive(data);
        AddTrustEntry(ctx, TrustKind::Folders, *DriveMap().ToDrive(temp.NativePath("trusted")));
        ctx.main = nullptr;
    }
    CheckWorker worker{DriveMap()};
    worker.Use(Load(data));
    for (const auto& [path, expected] : {std::pair{plain, std::string(kEicarName)}, std::pair{trusted, std::string("<clean>")}}) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(NameOf(worker.GuardCheckDescriptor(fd, path)), expected) << path;
        EXPECT_EQ(NameOf(worker.CheckDescriptor(fd, path)), kEicarName) << "the scan's check trusts no folder";
        close(fd);
    }
}

}  // namespace
}  // namespace velnor::cli
