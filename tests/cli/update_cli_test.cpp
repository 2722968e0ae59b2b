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
    // Each test gets its own temporary folder and server. Data is the installed database built
    // from the shipped list. Offered is the same list plus one line for a new sample's checksum.
    // The server offers the update page with Offered's total and all 16 of Offered's parts.
    UpdateCommandTest() {
        // The installed database: the shipped list.
        Build("Data", ReadAll(std::string(VELNOR_SOURCE_DIR) + "/resources/signatures.lst"));
        // The offered one: the same and a new sample's checksum.
        temp.Write("new-sample.exe", test_support::NewSampleImage());
        const auto checksum = Velnor({"checksum", temp.NativePath("new-sample.exe")});
        // The checksum is the first word of the command's output, up to its first space.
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
        // Reads the number after the last "total: " in db list's output. It returns -1 when that
        // text is missing.
        return at == std::string::npos ? -1 : std::stoi(listed.out.substr(at + 7));
    }
    std::string Part(const std::string& folder, int q) const {
        // Parts are named by one hex digit and "x.vdf", so q = 11 reads "Bx.vdf".
        return temp.Read(folder + "/" + std::string(1, "0123456789ABCDEF"[q]) + "x.vdf");
    }
    test_support::Outcome Update(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"update", "--data", temp.NativePath("Data"), "--info-url",
                                         server.Url("/update.html"), "--server", server.Url()};
        // Extra arguments come after the common ones.
        args.insert(args.end(), extra.begin(), extra.end());
        return Velnor(args);
    }
    // The parts of the Data folder that differ from those of `folder`, by name.
    std::string DifferingFrom(const std::string& folder) const {
        // An empty result means all 16 parts of Data match those of the other folder.
        std::string differing;
        for (int q = 0; q < 16; ++q) {
            if (Part("Data", q) != Part(folder, q)) differing += std::string(1, "0123456789ABCDEF"[q]) + "x.vdf ";
        }
        return differing;
    }
    // Everything in the temporary folder besides what the test put there: a staging folder that
    // was left, a part on its way in.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        // Walks the folder recursively and lists the full path of any entry whose name is not on
        // the expected lists.
        for (const auto& entry : fs::recursive_directory_iterator(temp.NativePath(""))) {
            const std::string name = entry.path().filename().string();
            const bool expected = entry.is_directory() ? (name == "Data" || name == "Offered" || name == "Before" || name == "bin")
                                                       : (name.ends_with(".vdf") || name.ends_with(".lst") ||
                                                          name == "new-sample.exe" || name == "velnor" || name == "network.ini");
            if (!expected) names.push_back(entry.path().string());
        }
        return names;
    }
    std::size_t PartRequests() const {
        std::size_t parts = 0;
        // Counts the requests made under /files/update/, the parts' prefix. Page fetches are not
        // counted.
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
    // Before the update, the new sample is unknown and the scan exits 0.
    EXPECT_EQ(Velnor({"scan", "--data", temp.NativePath("Data"), temp.NativePath("new-sample.exe")}).exit, 0);

    const auto check = Update({"--check"});
    // Exit 1 from --check means a newer database is offered.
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
    // After the update, all 16 parts of Data match Offered.
    for (int q = 0; q < 16; ++q) EXPECT_EQ(Part("Data", q), Part("Offered", q)) << q;

    const auto scan = Velnor({"scan", "--data", temp.NativePath("Data"), temp.NativePath("new-sample.exe")});
    // Now the sample is found, which makes the scan exit 1.
    EXPECT_EQ(scan.exit, 1);
    EXPECT_NE(scan.out.find("Win32/Update.Cli"), std::string::npos) << scan.out;

    // Up to date now: nothing more is downloaded.
    const std::size_t parts = PartRequests();
    const auto again = Update();
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_NE(again.out.find("up to date"), std::string::npos) << again.out;
    // Once up to date, no part is requested again.
    EXPECT_EQ(PartRequests(), parts);
    EXPECT_EQ(Update({"--check"}).exit, 0);
}

TEST_F(UpdateCommandTest, FailuresAreExitTwoAndLeaveEveryFileAsItWas) {
    // Before is a second build of the installed list, kept only for comparison after each failed
    // run.
    Build("Before", ReadAll(std::string(VELNOR_SOURCE_DIR) + "/resources/signatures.lst"));
    // 20,000 random bytes behind a header that gives their length truly.
    std::string randomPart = "QZ020000%%";
    unsigned seed = 37;
    // A fixed seed, so the random bytes are the same on every run.
    for (int i = 0; i < 20000; ++i) randomPart += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    struct Case {
        const char* what;
        std::string path;
        TestHttpServer::Answer answer;
        std::string message;
    };
    const Case cases[] = {
        {"the first part not there", PartPath(0), {404, "<html>404</html>"}, "0z.vdf: HTTP 404"},
        {"a middle part holding another bucket's entries", PartPath(9), {200, Part("Offered", 0)}, "9z.vdf: entry 1 ("},
        {"a middle part of random bytes after a valid header", PartPath(9), {200, randomPart}, "9z.vdf: entry 1 does not follow a CR LF"},
        {"the last part no database file", PartPath(15), {200, std::string(40, 'x')}, "Fz.vdf: not a complete database file"},
        {"the page that is not there", "/update.html", {404, "<html>404</html>"}, "could not be fetched: HTTP 404"},
        {"a page without update information", "/update.html", {200, "<html>moved</html>"}, "holds no update information"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh Data and a server that is whole again, then breaks one
        // answer.
        Build("Data", ReadAll(std::string(VELNOR_SOURCE_DIR) + "/resources/signatures.lst"));
        server.Set("/update.html", {200, UpdatePage(offeredTotal, "Hello", "New database")});
        for (int q = 0; q < 16; ++q) server.Set(PartPath(q), {200, Part("Offered", q)});
        // Set after the full reset, so it replaces the one answer this case breaks.
        server.Set(c.path, c.answer);

        const auto outcome = Update();
        EXPECT_EQ(outcome.exit, 2) << c.what;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.what << ": " << outcome.err;
        // A failed part download also says that the installed database was left as it was. A
        // failed page fetch does not say this.
        if (c.path.starts_with("/files/")) {
            EXPECT_NE(outcome.err.find("; the installed database is as it was"), std::string::npos) << outcome.err;
        }
        EXPECT_EQ(DifferingFrom("Before"), "") << c.what;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.what;
    }
    // The server mended, the next run installs the whole offer.
    server.Set("/update.html", {200, UpdatePage(offeredTotal, "Hello", "New database")});
    const auto mended = Update();
    EXPECT_EQ(mended.exit, 0) << mended.err;
    EXPECT_EQ(DifferingFrom("Offered"), "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    const auto badAddress = Velnor({"update", "--data", temp.NativePath("Data"), "--server", "file:///etc"});
    EXPECT_EQ(badAddress.exit, 2);
    EXPECT_NE(badAddress.err.find("--server: file:///etc: not an http:// or https:// address"), std::string::npos)
        << badAddress.err;
}

TEST_F(UpdateCommandTest, ABrokenInstalledDatabaseIsOfferedAndMended) {
    // The offer is the installed database itself: only its damage makes it worth fetching.
    for (int q = 0; q < 16; ++q) server.Set(PartPath(q), {200, Part("Data", q)});
    Build("Before", ReadAll(std::string(VELNOR_SOURCE_DIR) + "/resources/signatures.lst"));
    server.Set("/update.html", {200, UpdatePage(Total("Before"), "Hello", "Same database")});
    std::string cut = Part("Data", 5);
    cut.pop_back();
    // Cutting the last byte of 5x.vdf leaves a database that cannot be loaded, which makes the
    // scan exit 2.
    temp.Write("Data/5x.vdf", cut);
    ASSERT_EQ(Velnor({"scan", "--data", temp.NativePath("Data"), temp.NativePath("new-sample.exe")}).exit, 2);

    const auto check = Update({"--check"});
    EXPECT_EQ(check.exit, 1) << check.err;
    // An installed database that cannot be loaded makes the offer count as newer even at the same
    // total.
    EXPECT_NE(check.out.find("a newer database is offered: " + std::to_string(Total("Before")) + " entries (installed: not loaded)"),
              std::string::npos)
        << check.out;

    const auto mended = Update();
    EXPECT_EQ(mended.exit, 0) << mended.err;
    EXPECT_EQ(DifferingFrom("Before"), "");
    EXPECT_EQ(Velnor({"scan", "--data", temp.NativePath("Data"), temp.NativePath("new-sample.exe")}).exit, 0);
    EXPECT_EQ(Update({"--check"}).exit, 0);
}

// A server that sends a byte a second is never silent for long: the deadline of network.ini
// beside the program ends the download.
TEST_F(UpdateCommandTest, ADripServerEndsAtTheDeadline) {
    // A copy of the program in its own bin folder, so the network.ini written beside it is the one
    // that is read.
    const std::string program = temp.MakeFolder("bin") + "/velnor";
    fs::copy_file(VELNOR_CLI_PATH, program);
    // The deadline of 2 seconds is far shorter than the 30-second timeout, so the deadline is what
    // ends the drip.
    temp.Write("bin/network.ini", "TimeoutSeconds=30\nDeadlineSeconds=2\n");
    server.Set(PartPath(3), {200, Part("Offered", 3), std::string::npos, false, 1, 1000});
    Build("Before", ReadAll(std::string(VELNOR_SOURCE_DIR) + "/resources/signatures.lst"));

    const auto outcome = Velnor({"update", "--data", temp.NativePath("Data"), "--info-url", server.Url("/update.html"),
                                 "--server", server.Url()},
                                test_support::Start{.seconds = 60, .program = program});
    EXPECT_EQ(outcome.exit, 2) << outcome.err;
    EXPECT_NE(outcome.err.find("part " + server.Url(PartPath(3)) +
                               ": the download took longer than its deadline of 2 seconds; the installed database is as it was"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(DifferingFrom("Before"), "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The news and the headline are the server's: escape sequences are written as text, and a
// news field of megabytes is cut short.
TEST_F(UpdateCommandTest, ThePageReachesTheTerminalEscapedAndBounded) {
    // The news begins with an escape sequence and is followed by 3,000,000 bytes. The headline
    // holds an escape sequence that ends in BEL.
    const std::string news = "\x1b[2J" + std::string(3'000'000, 'N');
    server.Set("/update.html", {200, UpdatePage(offeredTotal, news, "\x1b]0;title\a")});
    const auto check = Update({"--check"});
    EXPECT_EQ(check.exit, 1) << check.err;
    // No raw ESC or BEL reaches the output. They appear as the text \x1B and \x07.
    EXPECT_EQ(check.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(check.out.find('\a'), std::string::npos);
    EXPECT_NE(check.out.find("\\x1B]0;title\\x07. - [Kabar Baru Web Velnor DireDuvuz] \\x1B[2JNNN"), std::string::npos)
        << check.out.substr(0, 200);
    // The output stays under 5000 bytes, and a " more bytes]" note marks where the news was cut.
    EXPECT_LT(check.out.size(), 5000u);
    EXPECT_NE(check.out.find(" more bytes]\n"), std::string::npos);
}

}  // namespace
}  // namespace velnor

#endif  // VELNOR_CLI_PATH
