// velnor.exe, the command-line program built for Windows, as a user runs it: its version, a file
// scan with Windows paths and UTF-8 text in its rows, the options it refuses, and an update of
// its Data folder through WinINet from a server of the test's own on 127.0.0.1.
#include "tests/win32/win32_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <iostream>
#include <sstream>

#include "engine/signature_database.h"
#include "tests/support/http_server.h"
#include "tests/support/update_fixture.h"
#include "tests/win32/planted_values.h"

namespace velnor {
namespace {

using platform::win32::UniqueHandle;
using platform::win32::Wide;

struct Outcome {
    DWORD exit = 0xFFFFFFFF;
    std::string out, err;  // line ends as LF
};

std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The velnor.exe the build made.
std::string BuiltVelnor() { return test_support::LinuxPathOnWine(VELNOR_EXE_DIR "/velnor.exe"); }

// Runs velnor.exe (or a copy of it placed elsewhere) with the arguments (each quoted) from a
// working folder, its output caught in files of a scratch folder.
Outcome RunVelnor(const std::vector<std::string>& arguments, const std::string& workingFolder = {},
                  const std::string& program = BuiltVelnor()) {
    test_support::TempFolder scratch;
    std::wstring commandLine = L"\"" + Wide(program) + L"\"";
    for (const std::string& argument : arguments) commandLine += L" \"" + Wide(argument) + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto create = [&](const std::string& name) {
        return UniqueHandle(::CreateFileW(Wide(scratch / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    UniqueHandle out = create("out"), err = create("err");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION info{};
    Outcome outcome;
    const std::wstring folder = Wide(workingFolder);
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        return outcome;
    }
    const UniqueHandle process(info.hProcess), thread(info.hThread);
    ::WaitForSingleObject(process.get(), 60000);
    ::GetExitCodeProcess(process.get(), &outcome.exit);
    out.reset();
    err.reset();
    outcome.out = WithoutCarriageReturns(test_support::ReadBytes(scratch / "out"));
    outcome.err = WithoutCarriageReturns(test_support::ReadBytes(scratch / "err"));
    return outcome;
}

TEST(VelnorExe, NamesItsVersion) {
    const Outcome outcome = RunVelnor({"--version"});
    EXPECT_EQ(outcome.exit, 0u);
    EXPECT_EQ(outcome.out, std::string("velnor ") + VELNOR_PROGRAM_VERSION + "\n");
}

// The project's sample in a folder with a non-ASCII name, given as a path relative to the working
// folder: the row names the file by its full Windows path, in UTF-8.
TEST(VelnorExe, ScansAFolderAndShowsWindowsPathsInUtf8) {
    test_support::TempFolder tree;
    const std::string folder = tree / "\u00DCn\u00EF \u20AC";
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder).c_str(), nullptr));
    const std::string sample =
        test_support::ReadBytes(test_support::LinuxPathOnWine(VELNOR_SOURCE_DIR "/resources/samples/velnor-test-sample.exe"));
    ASSERT_FALSE(sample.empty());
    ASSERT_TRUE(test_support::WriteBytes(folder + "\\sample \u00E9.exe", sample));
    ASSERT_TRUE(test_support::WriteBytes(folder + "\\readme.txt", "nothing here\r\n"));

    const Outcome outcome = RunVelnor({"scan", "--json", "\u00DCn\u00EF \u20AC"}, tree.Path());
    EXPECT_EQ(outcome.exit, 1u) << outcome.err;
    std::vector<nlohmann::json> lines;
    std::istringstream text(outcome.out);
    for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 2u) << outcome.out;
    EXPECT_EQ(lines[0]["list"], "malware");
    EXPECT_EQ(lines[0]["path"], folder + "\\sample \u00E9.exe");
    EXPECT_EQ(lines[1]["report"]["status"], "Finished");
    EXPECT_EQ(lines[1]["report"]["found"], 2);
    EXPECT_EQ(lines[1]["report"]["checked"], 2);
}

TEST(VelnorExe, RefusesWhatItCannotDo) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"scan"}, "PATH"},
        {{"--drive", "E=C:\\x", "scan", "C:\\"}, "--drive"},
        {{"scan", "C:\\velnor-no-such-folder"}, "no such file or folder"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunVelnor(c.arguments);
        EXPECT_EQ(outcome.exit, 2u) << c.message;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "") << c.message;
    }
}

// The database of a Data folder that velnor.exe builds from a list, and the number of entries it
// loads from it.
class VelnorExeUpdate : public ::testing::Test {
protected:
    VelnorExeUpdate() {
        shippedList = test_support::ReadBytes(test_support::LinuxPathOnWine(VELNOR_SOURCE_DIR "/resources/signatures.lst"));
        const auto image = test_support::NewSampleImage();
        EXPECT_TRUE(test_support::WriteBytes(tree / "new-sample.exe", std::string(image.begin(), image.end())));
        const Outcome checksum = RunVelnor({"checksum", tree / "new-sample.exe"});
        newChecksum = checksum.out.substr(0, checksum.out.find(' '));
    }
    void Build(const std::string& folder, const std::string& list) {
        ASSERT_TRUE(test_support::WriteBytes(tree / (folder + ".lst"), list));
        const Outcome built = RunVelnor({"db", "build", "--out", tree / folder, tree / (folder + ".lst")});
        ASSERT_EQ(built.exit, 0u) << built.err;
    }
    int Total(const std::string& folder) {
        const Outcome listed = RunVelnor({"db", "list", "--data", tree / folder});
        const std::size_t at = listed.out.rfind("total: ");
        return at == std::string::npos ? -1 : std::stoi(listed.out.substr(at + 7));
    }
    std::string Part(const std::string& folder, int q) const {
        return test_support::ReadBytes(tree / folder + "\\" + DatabaseFileName(q));
    }
    Outcome Update(std::vector<std::string> extra = {}, const std::string& program = BuiltVelnor()) {
        std::vector<std::string> arguments = {"update", "--data", tree / "Data", "--info-url", server.Url("/update.html"),
                                              "--server", server.Url()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunVelnor(arguments, {}, program);
    }
    // The parts of the Data folder that differ from those of `folder`, by name.
    std::string DifferingFrom(const std::string& folder) const {
        std::string differing;
        for (int q = 0; q < kBucketCount; ++q) {
            if (Part("Data", q) != Part(folder, q)) differing += DatabaseFileName(q) + " ";
        }
        return differing;
    }
    // A staging folder or a part on its way in, left in the tree or its Data folder.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const std::string& name : test_support::NamesIn(tree.Path())) {
            if (name.starts_with("Data.") && name != "Data.lst") names.push_back(name);
        }
        for (const std::string& name : test_support::NamesIn(tree / "Data")) {
            if (!(name.size() == 6 && name.ends_with("x.vdf"))) names.push_back("Data\\" + name);
        }
        return names;
    }
    void Offer(const std::string& folder) {
        server.Set("/update.html", {200, test_support::UpdatePage(Total(folder), "Hello", "New database")});
        for (int q = 0; q < kBucketCount; ++q) server.Set(test_support::PartPath(q), {200, Part(folder, q)});
    }
    Outcome ScanNewSample() { return RunVelnor({"scan", "--data", tree / "Data", tree / "new-sample.exe"}); }

    test_support::TempFolder tree;
    test_support::TestHttpServer server;
    std::string shippedList;
    std::string newChecksum;
};

TEST_F(VelnorExeUpdate, InstallsTheOfferedDatabaseThatTheNextScanUses) {
    ASSERT_TRUE(server.Listening());
    ASSERT_FALSE(newChecksum.empty());
    Build("Data", shippedList);
    Build("Offered", shippedList + newChecksum + "=Win32/Update.Exe\n");
    const int offered = Total("Offered");
    server.Set("/update.html", {200, test_support::UpdatePage(offered, "Hello", "New database")});
    for (int q = 0; q < kBucketCount; ++q) server.Set(test_support::PartPath(q), {200, Part("Offered", q)});
    EXPECT_EQ(ScanNewSample().exit, 0u);

    const Outcome check = Update({"--check"});
    EXPECT_EQ(check.exit, 1u) << check.err;
    EXPECT_NE(check.out.find("New database. - [Kabar Baru Web Velnor DireDuvuz] Hello"), std::string::npos) << check.out;

    const Outcome updated = Update();
    EXPECT_EQ(updated.exit, 0u) << updated.err;
    EXPECT_NE(updated.out.find("installed 16 database parts into " + tree / "Data"), std::string::npos) << updated.out;
    EXPECT_NE(updated.err.find("Downloading : " + server.Url("/files/update/Fz.vdf")), std::string::npos) << updated.err;
    for (int q = 0; q < kBucketCount; ++q) EXPECT_EQ(Part("Data", q), Part("Offered", q)) << q;
    for (const std::string& request : server.RawRequests()) {
        EXPECT_NE(request.find("Cache-Control: no-cache"), std::string::npos) << request;
    }

    const Outcome scan = ScanNewSample();
    EXPECT_EQ(scan.exit, 1u) << scan.err;
    EXPECT_NE(scan.out.find("Win32/Update.Exe"), std::string::npos) << scan.out;
    const Outcome again = Update();
    EXPECT_EQ(again.exit, 0u) << again.err;
    EXPECT_NE(again.out.find("up to date"), std::string::npos) << again.out;
}

// A bad part first, in the middle or last: exit 2, all sixteen files as they were, no staging
// folder left; the next run against a mended server installs the offer.
TEST_F(VelnorExeUpdate, ABadPartAnywhereLeavesEveryFileAsItWas) {
    Build("Before", shippedList);
    Build("Offered", shippedList + newChecksum + "=Win32/Update.Exe\n");
    std::string randomPart = "QZ020000%%";
    unsigned seed = 37;
    for (int i = 0; i < 20000; ++i) randomPart += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    const struct {
        int part;
        test_support::TestHttpServer::Answer answer;
        const char* message;
    } cases[] = {
        {0, {404, "<html>gone</html>"}, "0z.vdf: HTTP 404"},
        {9, {200, Part("Offered", 0)}, "9z.vdf: entry 1 ("},
        {9, {200, randomPart}, "9z.vdf: entry 1 does not follow a CR LF"},
        {15, {200, Part("Offered", 15).substr(1)}, "Fz.vdf: not a complete database file"},
    };
    for (const auto& c : cases) {
        Build("Data", shippedList);
        Offer("Offered");
        server.Set(test_support::PartPath(c.part), c.answer);

        const Outcome outcome = Update();
        EXPECT_EQ(outcome.exit, 2u) << c.message;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("the installed database is as it was"), std::string::npos) << outcome.err;
        EXPECT_EQ(DifferingFrom("Before"), "") << c.message;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.message;
        if (c.part < 15) {
            EXPECT_EQ(server.RequestsFor(test_support::PartPath(c.part + 1)), 0u) << c.message;
        }
    }

    Offer("Offered");
    const Outcome mended = Update();
    EXPECT_EQ(mended.exit, 0u) << mended.err;
    EXPECT_EQ(DifferingFrom("Offered"), "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(VelnorExeUpdate, ABrokenInstalledDatabaseIsOfferedAndMended) {
    Build("Before", shippedList);
    Build("Data", shippedList);
    Offer("Before");  // no more entries than installed: only the damage makes it worth fetching
    std::string cut = Part("Data", 5);
    cut.pop_back();
    ASSERT_TRUE(test_support::WriteBytes(tree / "Data\\5x.vdf", cut));

    const Outcome check = Update({"--check"});
    EXPECT_EQ(check.exit, 1u) << check.err;
    EXPECT_NE(check.out.find("(installed: not loaded)"), std::string::npos) << check.out;
    const Outcome mended = Update();
    EXPECT_EQ(mended.exit, 0u) << mended.err;
    EXPECT_EQ(DifferingFrom("Before"), "");
    EXPECT_EQ(Update({"--check"}).exit, 0u);
}

// A copy of velnor.exe with a network.ini that allows a download two seconds; the server sends
// part 3 a byte a second. Escape sequences on the page reach the output as text.
TEST_F(VelnorExeUpdate, ADripServerEndsAtTheDeadlineAndThePageIsEscaped) {
    Build("Before", shippedList);
    Build("Data", shippedList);
    Build("Offered", shippedList + newChecksum + "=Win32/Update.Exe\n");
    Offer("Offered");
    server.Set("/update.html", {200, test_support::UpdatePage(Total("Offered"), "\x1b[2JNews", "\x1b]0;title\a")});
    server.Set(test_support::PartPath(3), {200, Part("Offered", 3), std::string::npos, false, 1, 1000});
    const std::string bin = tree / "bin";
    ASSERT_TRUE(::CreateDirectoryW(Wide(bin).c_str(), nullptr));
    ASSERT_TRUE(::CopyFileW(Wide(BuiltVelnor()).c_str(), Wide(bin + "\\velnor.exe").c_str(), TRUE));
    ASSERT_TRUE(test_support::WriteBytes(bin + "\\network.ini", "TimeoutSeconds=30\r\nDeadlineSeconds=2\r\n"));

    const Outcome outcome = Update({}, bin + "\\velnor.exe");
    EXPECT_EQ(outcome.exit, 2u) << outcome.err;
    EXPECT_NE(outcome.err.find("3z.vdf: the download took longer than its deadline of 2 seconds"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(DifferingFrom("Before"), "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos);
    EXPECT_NE(outcome.out.find("\\x1B]0;title\\x07. - [Kabar Baru Web Velnor DireDuvuz] \\x1B[2JNews"), std::string::npos)
        << outcome.out;
}

// The rows and counts of one velnor.exe run with --json.
struct JsonRun {
    DWORD exit = 0;
    std::vector<test_support::Row> malware, registry;
    nlohmann::json report;
};

JsonRun ParseJsonRun(const Outcome& outcome) {
    JsonRun run;
    run.exit = outcome.exit;
    std::istringstream text(outcome.out);
    for (std::string line; std::getline(text, line);) {
        const nlohmann::json row = nlohmann::json::parse(line);
        if (row.contains("report")) {
            run.report = row["report"];
            continue;
        }
        const test_support::Row parsed{row["name"], row["path"], row["size"], row["info"], row["icon"]};
        (row["list"] == "malware" ? run.malware : run.registry).push_back(parsed);
    }
    return run;
}

// The registry and startup phases against the prefix's own registry: a run before and a run
// after planting what malware leaves. The second run adds exactly the planted rows; the first
// reports only values a fresh prefix holds otherwise than the databases expect, and its policy
// values (printed: they are Wine's defaults).
TEST(VelnorExe, SystemPhasesReportThePlantedValuesAndOnlyDatabaseRowsBesides) {
    test_support::ProgramTurn turn;
    ASSERT_TRUE(turn.Held());
    const auto scan = [] { return ParseJsonRun(RunVelnor({"scan", "--startup", "--registry", "--json"})); };
    const JsonRun before = scan();
    EXPECT_EQ(before.malware, std::vector<test_support::Row>{});
    EXPECT_EQ(before.report["values"], 106);
    EXPECT_EQ(before.report["bad"], before.registry.size());
    for (const test_support::Row& row : before.registry) {
        EXPECT_TRUE(test_support::IsDatabaseRow(row)) << row;
        std::cout << "fresh prefix: " << row << "\n";
    }

    const test_support::PlantedSystemValues planted;
    ASSERT_TRUE(planted.Planted());
    const JsonRun after = scan();
    EXPECT_EQ(after.exit, 1u);
    EXPECT_EQ(after.malware, planted.MalwareRows());
    EXPECT_EQ(test_support::RowsAdded(before.registry, after.registry), planted.RegistryRows());
    EXPECT_EQ(after.registry.size(), before.registry.size() + planted.RegistryRows().size());
    EXPECT_EQ(after.report["values"], 106);
    EXPECT_EQ(after.report["bad"], after.registry.size());
    EXPECT_EQ(after.report["viruses"], 1);
}

}  // namespace
}  // namespace velnor
