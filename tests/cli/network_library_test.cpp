// The network library is velnor's only for `update`: a command that downloads nothing does not
// load it, and `update` without a usable one says why and fails.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/velnor_process.h"

#if defined(VELNOR_CLI_PATH) && defined(VELNOR_NOT_CURL_DIR)

namespace velnor {
namespace {

using test_support::Outcome;
using test_support::Start;
using test_support::TempFolder;

// velnor with variables added to its environment.
Outcome VelnorWith(const std::string& variable, std::vector<std::string> args) {
    args.insert(args.begin(), {variable, VELNOR_CLI_PATH});
    Start start;
    start.program = "/usr/bin/env";
    return test_support::Velnor(args, start);
}

// Port 1 of the loopback refuses at once: the download fails after the library was loaded.
const std::string kRefusingPage = "http://127.0.0.1:1/update.html";

TEST(NetworkLibrary, IsLoadedByUpdateAloneAndNotAtStart) {
    TempFolder temp;
    temp.MakeFolder("empty");
    struct Case {
        std::vector<std::string> args;
        bool loads;
    };
    const Case cases[] = {
        {{"--version"}, false},
        {{"scan", temp.NativePath("empty")}, false},
        {{"checksum", VELNOR_CLI_PATH}, false},
        // The control: the dynamic loader's trace does name it when it is loaded.
        {{"update", "--check", "--info-url", kRefusingPage}, true},
    };
    for (const Case& c : cases) {
        const Outcome outcome = VelnorWith("LD_DEBUG=files", c.args);
        const bool loaded = outcome.err.find("file=libcurl.so.4") != std::string::npos;
        EXPECT_EQ(loaded, c.loads) << c.args[0] << ": " << outcome.err.substr(0, 2000);
    }
}

TEST(NetworkLibrary, UpdateWithoutAUsableLibraryFailsSayingWhy) {
    const Outcome outcome =
        VelnorWith("LD_LIBRARY_PATH=" VELNOR_NOT_CURL_DIR, {"update", "--check", "--info-url", kRefusingPage});
    EXPECT_EQ(outcome.exit, 2);
    EXPECT_NE(outcome.err.find("libcurl.so.4 lacks curl_"), std::string::npos) << outcome.err;

    const Outcome version = VelnorWith("LD_LIBRARY_PATH=" VELNOR_NOT_CURL_DIR, {"--version"});
    EXPECT_EQ(version.exit, 0) << "nothing else needs it: " << version.err;
}

}  // namespace
}  // namespace velnor

#endif
