/*
 * Checks that the case-insensitive scan test takes both -S and -s, while CommandLineIsScan and
 * CommandLineIsAutoStart take only the upper-case letter, and that a bare dash is no scan.
 */
#include "model/command_line.h"

#include <gtest/gtest.h>

namespace velnor {
namespace {

TEST(CommandLine, TheTwoScanTestsDifferInCase) {
    EXPECT_TRUE(CommandLineIsScanNoCase("-S C:\\x"));
    EXPECT_TRUE(CommandLineIsScanNoCase("-s C:\\x"));
    EXPECT_TRUE(CommandLineIsScan("-S C:\\x"));
    EXPECT_FALSE(CommandLineIsScan("-s C:\\x"));
    EXPECT_FALSE(CommandLineIsScanNoCase("-"));
    EXPECT_TRUE(CommandLineIsAutoStart("-A"));
    EXPECT_FALSE(CommandLineIsAutoStart("-a"));
}

}  // namespace
}  // namespace velnor
