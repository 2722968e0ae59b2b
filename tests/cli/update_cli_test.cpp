// velnor update as a process against a server of the test's own on 127.0.0.1, serving the parts
// that `velnor db build` writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/http_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/update_fixture.h"
#include "tests/support/velnor_process.h"

#ifdef VELNOR_CLI_PATH

namespace velnor {
namespace {

namespace fs = std::filesystem;
using test_support::PartPath;
using test_support::ReadAll;
using test_support::TempFolder;
using test_support::TestHttpServer;
using test_support::UpdatePage;
using test_support::Velnor;

const std::string kSample = std::string(VELNOR_SOURCE_DIR) + "/resources/samples/velnor-test-sample.exe";

class UpdateCommandTest : public ::testing::Test {
protected:
    UpdateCommandTest() {
        // The installed database: the shipped list.
        Build("Data", ReadAll(std::string(VELNOR_SOURCE_DIR) + "/resources/signatures.lst"));
        // The offered one: the same and a new sample's checksum.
        temp.Write("new-sample.exe", test_support::NewSampleImage());
        const auto checksum = Velnor({"checksum", temp.NativePath("new-sample.exe")});
        newChecksum = checksum.out.substr(0, checksum.out.find(' '));
        Build("Offered", ReadAll(std::string(VELNOR_SOURCE_DIR) + "/resources/signatures.lst") + newChecksum +
                             "=Win32/Update.Cli\n");
        offeredTotal = Total("Offered");
        server.Set("/update.html", {200, UpdatePage(offeredTotal, "Hello", "New database")});
        for (int q = 0; q < 16; ++q) server.Set(PartPath(q), {200, Part("Offered", q)});
    }

    void Build(const std::string& folder, const std::string& list) {
        temp.Write(folder + ".lst", list);
        const auto built = Velnor({"db", "build", "--out", temp.NativePath(folder), temp.NativePath(folder + ".lst")});
        ASSERT_EQ(built.exit, 0) << built.err;
    }
    int Total(const std::string& folder) {
        const auto listed = Velnor({"db", "list", "--data", temp.NativePath(folder)});
        const std::size_t at = listed.out.rfind("total: ");
        return at == std::string::npos ? -1 : std::stoi(listed.out.substr(at + 7));
    }
    std::string Part(const std::string& folder, int q) const {
        return temp.Read(folder + "/" + std::string(1, "0123456789ABCDEF"[q]) + "x.vdf");
    }
    test_support::Outcome Update(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"update", "--data", temp.NativePath("Data"), "--info-url",
                                         server.Url("/update.html"), "--server", server.Url()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Velnor(args);
    }
    std::size_t PartRequests() const {
        std::size_t parts = 0;
        for (const std::string& path : server.Requests()) parts += path.starts_with("/files/update/") ? 1 : 0;
        return parts;
    }

    TempFolder temp;
    TestHttpServer server;
    std::string newChecksum;
    int offeredTotal = 0;
};

TEST_F(UpdateCommandTest, UpdatesTheDataFolderAndTheNextScanKnowsTheNewSample) {
    ASSERT_FALSE(newChecksum.empty());
    EXPECT_EQ(Velnor({"scan", "--data", temp.NativePath("Data"), temp.NativePath("new-sample.exe")}).exit, 0);

    const auto check = Update({"--check"});
    EXPECT_EQ(check.exit, 1) << check.err;
    EXPECT_NE(check.out.find("New database. - [Kabar Baru Web Velnor DireDuvuz] Hello"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("a newer database is offered: " + std::to_string(offeredTotal) + " entries"), std::string::npos)
        << check.out;
    EXPECT_EQ(PartRequests(), 0u) << "--check downloads no part";

    const auto updated = Update();
    EXPECT_EQ(updated.exit, 0) << updated.err;
    EXPECT_NE(updated.out.find("installed 16 database parts into " + temp.NativePath("Data")), std::string::npos)
        << updated.out;
    EXPECT_NE(updated.err.find("Downloading : " + server.Url("/files/update/Fz.vdf")), std::string::npos)
        << "the progress line on stderr: " << updated.err;
    for (int q = 0; q < 16; ++q) EXPECT_EQ(Part("Data", q), Part("Offered", q)) << q;

    const auto scan = Velnor({"scan", "--data", temp.NativePath("Data"), temp.NativePath("new-sample.exe")});
    EXPECT_EQ(scan.exit, 1);
    EXPECT_NE(scan.out.find("Win32/Update.Cli"), std::string::npos) << scan.out;

    // Up to date now: nothing more is downloaded.
    const std::size_t parts = PartRequests();
    const auto again = Update();
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_NE(again.out.find("up to date"), std::string::npos) << again.out;
    EXPECT_EQ(PartRequests(), parts);
    EXPECT_EQ(Update({"--check"}).exit, 0);
}

TEST_F(UpdateCommandTest, FailuresAreExitTwoAndLeaveTheFilesWhole) {
    struct Case {
        const char* what;
        std::string path;
        TestHttpServer::Answer answer;
        std::string message;
    };
    const Case cases[] = {
        {"a part that is not there", PartPath(9), {404, "<html>404</html>"}, "9z.vdf: HTTP 404"},
        {"a part that is no database file", PartPath(9), {200, std::string(40, 'x')}, "9z.vdf: not a complete database file"},
        {"the page that is not there", "/update.html", {404, "<html>404</html>"}, "could not be fetched: HTTP 404"},
        {"a page without update information", "/update.html", {200, "<html>moved</html>"}, "holds no update information"},
    };
    for (const Case& c : cases) {
        Build("Data", ReadAll(std::string(VELNOR_SOURCE_DIR) + "/resources/signatures.lst"));
        const std::string before = Part("Data", 9);
        server.Set("/update.html", {200, UpdatePage(offeredTotal, "Hello", "New database")});
        server.Set(PartPath(9), {200, Part("Offered", 9)});
        server.Set(c.path, c.answer);

        const auto outcome = Update();
        EXPECT_EQ(outcome.exit, 2) << c.what;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.what << ": " << outcome.err;
        EXPECT_EQ(Part("Data", 9), before) << c.what;
        for (const auto& entry : fs::directory_iterator(temp.NativePath("Data"))) {
            EXPECT_EQ(entry.path().extension(), ".vdf") << c.what << ": no temporary file left: " << entry.path();
        }
    }
    const auto badAddress = Velnor({"update", "--data", temp.NativePath("Data"), "--server", "file:///etc"});
    EXPECT_EQ(badAddress.exit, 2);
    EXPECT_NE(badAddress.err.find("--server: file:///etc: not an http:// or https:// address"), std::string::npos)
        << badAddress.err;
}

}  // namespace
}  // namespace velnor

#endif  // VELNOR_CLI_PATH
