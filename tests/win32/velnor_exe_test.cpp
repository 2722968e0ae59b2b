// velnor.exe, the command-line program built for Windows, as a user runs it: its version, a file
// scan with Windows paths and UTF-8 text in its rows, and the options it refuses.
#include "tests/win32/win32_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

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

// Runs velnor.exe with the arguments (each quoted) from a working folder, its output caught in
// files of a scratch folder.
Outcome RunVelnor(const std::vector<std::string>& arguments, const std::string& workingFolder = {}) {
    test_support::TempFolder scratch;
    std::wstring commandLine = L"\"" + Wide(test_support::LinuxPathOnWine(VELNOR_EXE_DIR "/velnor.exe")) + L"\"";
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

}  // namespace
}  // namespace velnor
