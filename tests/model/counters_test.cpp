/*
 * Checks how counts are captioned. The file counter keeps a count's last eight digits and the
 * finding counter keeps its last six, followed by " File(s)". For example, 123456789 shows as ":
 * 23456789" and ": 456789 File(s)", while counts that fit are shown whole.
 */
#include "model/counters.h"

#include <gtest/gtest.h>

namespace velnor {
namespace {

TEST(CounterCaptions, FileCountersKeepEightDigitsFindingCountersSix) {
    struct Case {
        std::int32_t count;
        const char* file;
        const char* finding;
    };
    const Case cases[] = {
        {0, ": 0", ": 0 File(s)"},
        {123456, ": 123456", ": 123456 File(s)"},
        {1234567, ": 1234567", ": 234567 File(s)"},
        {123456789, ": 23456789", ": 456789 File(s)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileCounterText(c.count), c.file) << c.count;
        EXPECT_EQ(FindingCounterText(c.count), c.finding) << c.count;
    }
}

}  // namespace
}  // namespace velnor
