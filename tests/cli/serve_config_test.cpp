// The --config file of velnor serve: which lines set which options, which give way to the
// command line, and which are refused.
#include <gtest/gtest.h>

#include "cli/commands.h"

namespace velnor::cli {
namespace {

// The command line set tcp and sample and lists both in given, so the file's tcp gives way to it
// while the file's sample is added after the command line's one. Blank lines and lines starting
// with # or ; are skipped. Keys and values lose their surrounding spaces and a trailing CR, and a
// quoted value loses its quotes but keeps the space inside them.
TEST(ServeConfig, LinesSetTheOptionsTheCommandLineLeftOpen) {
    ServeOptions options;
    options.tcp = "127.0.0.1:4000";
    options.samples = {"/a=A"};
    options.given = {"--tcp", "--sample"};
    std::string error;
    ASSERT_TRUE(ApplyServeConfig("# a comment\n; another\n\n  data = /srv/velnor/Data \r\ntcp = 0.0.0.0:3310\n"
                                 "threads=8\nmax-queue = 50\nstream-max = 10M\nidle-timeout = 2.5\n"
                                 "command-timeout = 7\nsocket = \"/run/my velnor.sock\"\nsample = /b=B\n",
                                 options, error))
        << error;
    EXPECT_EQ(options.data, "/srv/velnor/Data");
    EXPECT_EQ(options.tcp, "127.0.0.1:4000");  // the command line's
    EXPECT_EQ(options.threads, 8u);
    EXPECT_EQ(options.maxQueue, 50u);
    EXPECT_EQ(options.streamMax, "10M");
    EXPECT_DOUBLE_EQ(options.idleTimeout, 2.5);
    EXPECT_DOUBLE_EQ(options.commandTimeout, 7);
    EXPECT_EQ(options.socket, "/run/my velnor.sock");
    EXPECT_EQ(options.samples, (std::vector<std::string>{"/a=A", "/b=B"}));
}

TEST(ServeConfig, LinesThatAreNoOptionAreRefusedByNumber) {
    for (const auto& [text, line] : std::vector<std::pair<std::string, std::string>>{
             {"threads = many\n", "line 1: threads = many"},
             {"\nmax-queue = -1\n", "line 2: max-queue = -1"},
             {"tcp 3310\n", "line 1: tcp 3310"},
             {"# ok\nport = 3310\n", "line 2: port = 3310"},
             {"idle-timeout = 1s\n", "line 1: idle-timeout = 1s"},
         }) {
        ServeOptions options;
        std::string error;
        EXPECT_FALSE(ApplyServeConfig(text, options, error)) << text;
        EXPECT_EQ(error, line);
    }
}

}  // namespace
}  // namespace velnor::cli
