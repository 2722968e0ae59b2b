/*
 * Checks the text readers of the update step. ReadUpdateInfo picks tilde-separated fields out of a
 * fetched page. LocalDatabaseCount reads the number in a count caption. ApplyNetworkSettings folds
 * a settings text into ProgramAddresses, and ParseInt32 reads a whole 32-bit number. Each test
 * feeds literal text and compares the results, so the cases pin down the accepted formats.
 */
#include "update/update_info.h"

#include <gtest/gtest.h>

#include "model/addresses.h"
#include "text/text.h"

namespace velnor {
namespace {

TEST(ReadUpdateInfo, FieldsAfterTheMarkerOrFromTheTwelfthCharacter) {
    struct Case {
        const char* what;
        std::string page;
        bool complete;
        // Only complete results have a meaningful count, so incomplete cases put 0 here and it is
        // never compared.
        std::int32_t count;  // checked when complete
        const char* news;    // nullptr: no field 4
        const char* headline;
    };
    const Case cases[] = {
        {"block in a page", "<p>x</p>[UpdateInfo]1~0~5000~Hello~New database~</p>", true, 5000, "Hello", "New database"},
        {"first marker counts", "[UpdateInfo]1~2~7~a~b~[UpdateInfo]1~2~9~c~d~", true, 7, "a", "b"},
        {"field 5 runs to the end", "[UpdateInfo]1~0~12~n~head", true, 12, "n", "head"},
        {"blanks and sign around numbers", "[UpdateInfo] 1 ~+0~ 42 ~~~", true, 42, "", ""},
        {"no marker: from the twelfth character", "ABCDEFGHIJK3~4~77~news~head~", true, 77, "news", "head"},
        {"no marker, no fields there", "<html><body>no update here</body></html>", false, 0, nullptr, nullptr},
        {"four fields only", "[UpdateInfo]1~0~5000~Hello", false, 0, "Hello", nullptr},
        {"a field that is not a number", "[UpdateInfo]1~x~5000~Hello~New~", false, 0, nullptr, nullptr},
        {"a count beyond 32 bits", "[UpdateInfo]1~0~99999999999~Hello~New~", false, 0, nullptr, nullptr},
        {"a decimal count", "[UpdateInfo]1~0~50.5~Hello~New~", false, 0, nullptr, nullptr},
        {"empty page", "", false, 0, nullptr, nullptr},
        {"marker at the very end", "text[UpdateInfo]", false, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const UpdateInfo info = ReadUpdateInfo(c.page);
        EXPECT_EQ(info.Complete(), c.complete) << c.what;
        if (c.complete) {
            EXPECT_EQ(info.entryCount, c.count) << c.what;
        }
        // value_or("(none)") keeps an absent field apart from an empty one: "blanks and sign"
        // expects "", but "four fields only" expects no headline while still keeping its news.
        EXPECT_EQ(info.news.value_or("(none)"), c.news ? c.news : "(none)") << c.what;
        EXPECT_EQ(info.headline.value_or("(none)"), c.headline ? c.headline : "(none)") << c.what;
    }
}

// Reading starts at the caption's third character, so ": 5000" gives 5000. A bare ": -" or nothing
// after ": " gives no count.
TEST(LocalDatabaseCount, TheCaptionFromItsThirdCharacter) {
    EXPECT_EQ(LocalDatabaseCount(": 5000"), 5000);
    EXPECT_EQ(LocalDatabaseCount(": 0"), 0);
    EXPECT_EQ(LocalDatabaseCount(": -"), std::nullopt) << "a database that did not load";
    EXPECT_EQ(LocalDatabaseCount(": "), std::nullopt);
    EXPECT_EQ(LocalDatabaseCount(""), std::nullopt);
}

TEST(NetworkSettings, AddressesAndTimeOutFromTheFile) {
    ProgramAddresses addresses;
    // Keys match regardless of case and blanks around '=' are trimmed. Lines may end in \r\n, \n
    // or \r. The ';' line, the unknown key and the line without '=' leave the addresses as they
    // were.
    ApplyNetworkSettings(addresses,
                         "; the update server on this machine\r\n"
                         "UpdateInfoPage = http://127.0.0.1:8080/update.html\r\n"
                         "updateserver=http://127.0.0.1:8080/\n"
                         "ProductPage=ftp://example.com/\r"
                         "TimeoutSeconds=5\n"
                         "deadlineseconds = 45\n"
                         "Unknown=1\n"
                         "no equals sign\n");
    EXPECT_EQ(addresses.updateInfoPage, "http://127.0.0.1:8080/update.html");
    EXPECT_EQ(addresses.updateServer, "http://127.0.0.1:8080/");
    EXPECT_EQ(addresses.productPage, ProgramAddresses{}.productPage) << "only http:// and https:// addresses";
    // Seconds become milliseconds: 5 gives 5000 and 45 gives 45000.
    EXPECT_EQ(addresses.downloadTimeoutMs, 5000u);
    EXPECT_EQ(addresses.downloadDeadlineMs, 45000u);

    // Every one of these is refused and keeps the defaults: zero, empty, non-numeric and negative
    // values, a timeout above 3600 s and a deadline above 86400 s.
    for (const char* bad : {"TimeoutSeconds=0", "TimeoutSeconds=3601", "TimeoutSeconds=x", "TimeoutSeconds=", "DeadlineSeconds=0",
                            "DeadlineSeconds=86401", "DeadlineSeconds=-5", "DeadlineSeconds=4294968"}) {
        ProgramAddresses kept;
        ApplyNetworkSettings(kept, bad);
        EXPECT_EQ(kept.downloadTimeoutMs, ProgramAddresses{}.downloadTimeoutMs) << bad;
        EXPECT_EQ(kept.downloadDeadlineMs, ProgramAddresses{}.downloadDeadlineMs) << bad;
    }
    ProgramAddresses longest;
    // 86400 s, one day, is the largest deadline accepted.
    ApplyNetworkSettings(longest, "DeadlineSeconds=86400");
    EXPECT_EQ(longest.downloadDeadlineMs, 86'400'000u);
    const ProgramAddresses defaults;
    EXPECT_EQ(defaults.downloadDeadlineMs, 600'000u);
    EXPECT_TRUE(defaults.updateInfoPage.starts_with("https://"));
    EXPECT_TRUE(defaults.updateServer.starts_with("https://"));
}

TEST(ParseInt32, WholeNumbersIn32Bits) {
    // Surrounding blanks and leading zeros are accepted. An inner blank, a lone sign, empty text,
    // or a value past either 32-bit bound is not.
    EXPECT_EQ(ParseInt32("0"), 0);
    EXPECT_EQ(ParseInt32(" -2147483648 "), INT32_MIN);
    EXPECT_EQ(ParseInt32("2147483647"), INT32_MAX);
    EXPECT_EQ(ParseInt32("2147483648"), std::nullopt);
    EXPECT_EQ(ParseInt32("-2147483649"), std::nullopt);
    EXPECT_EQ(ParseInt32("12 3"), std::nullopt);
    EXPECT_EQ(ParseInt32("-"), std::nullopt);
    EXPECT_EQ(ParseInt32(""), std::nullopt);
    EXPECT_EQ(ParseInt32("00000000000000000042"), 42);
}

}  // namespace
}  // namespace velnor
