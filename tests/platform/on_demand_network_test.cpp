// velnor's network loads the download library only for a download, and a download without the
// library fails with the reason, as every download ends: once, at a Poll, unless cancelled.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/posix/on_demand_network.h"

namespace velnor::platform::posix {
namespace {

int loads = 0;

bool CountedLoad(std::string& error) {
    ++loads;
    return LoadCurlLibrary(error);
}

bool MissingLibrary(std::string& error) {
    error = "libcurl.so.4: cannot open shared object file: No such file or directory";
    return false;
}

DownloadRequest Request(std::string url) {
    DownloadRequest request;
    request.url = std::move(url);
    return request;
}

TEST(OnDemandNetwork, LoadsTheLibraryAtTheFirstDownloadOnly) {
    loads = 0;
    OnDemandNetwork network(CountedLoad);
    network.Poll(0);
    network.Cancel(1);
    EXPECT_FALSE(network.Busy());
    EXPECT_EQ(loads, 0) << "nothing is loaded before a download";

    // Port 1 of the loopback: refused at once, which does not matter here.
    const DownloadId first = network.Begin(Request("http://127.0.0.1:1/a"), {});
    const DownloadId second = network.Begin(Request("http://127.0.0.1:1/b"), {});
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_EQ(loads, 1);
    network.Cancel(first);
    network.Cancel(second);
    EXPECT_FALSE(network.Busy());
}

TEST(OnDemandNetwork, WithoutTheLibraryEachDownloadFailsWithTheReasonAtThePoll) {
    OnDemandNetwork network(MissingLibrary);
    std::vector<std::string> finished;
    DownloadId late = 0;
    std::function<DownloadEvents(const std::string&)> events;
    events = [&](const std::string& name) {
        DownloadEvents e;
        e.onFinished = [&, name](DownloadResult result) {
            EXPECT_EQ(result.outcome, DownloadOutcome::Failed) << name;
            EXPECT_EQ(result.error, "libcurl.so.4: cannot open shared object file: No such file or directory") << name;
            finished.push_back(name);
            // Begun by an event: reported at the next Poll, not inside this one.
            if (name == "a") late = network.Begin(Request("https://example.invalid/late"), events("late"));
        };
        return e;
    };
    const DownloadId a = network.Begin(Request("http://example.invalid/a"), events("a"));
    const DownloadId b = network.Begin(Request("http://example.invalid/b"), events("b"));
    const DownloadId c = network.Begin(Request("http://example.invalid/c"), events("c"));
    EXPECT_EQ(network.Begin(Request("file:///etc/passwd"), events("file")), 0u) << "refused as the network refuses it";
    EXPECT_TRUE(a != 0 && b != 0 && c != 0 && a != b && b != c && a != c);
    EXPECT_TRUE(finished.empty()) << "no event runs inside Begin";
    EXPECT_TRUE(network.Busy());

    network.Cancel(b);
    network.Poll(0);
    EXPECT_EQ(finished, (std::vector<std::string>{"a", "c"}));
    EXPECT_NE(late, 0u);
    EXPECT_TRUE(network.Busy());

    network.Poll(0);
    EXPECT_EQ(finished, (std::vector<std::string>{"a", "c", "late"}));
    EXPECT_FALSE(network.Busy());
}

}  // namespace
}  // namespace velnor::platform::posix
