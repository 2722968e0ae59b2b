// The online update on the real Windows binding: WinINet downloads from a server of the test's
// own on 127.0.0.1, driven by the message loop, and the Update panel of the program on real
// controls carrying an update from the first part to the last.
#include "tests/win32/real_app.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>

#include "app/main_window.h"
#include "engine/signature_database.h"
#include "platform/win32/win32_network.h"
#include "tests/support/http_server.h"
#include "tests/support/update_fixture.h"
#include "update/downloader.h"
#include "update/online_update.h"

namespace velnor {
namespace {

using platform::DownloadOutcome;
using platform::DownloadResult;
using platform::win32::Win32Network;
using test_support::PartPath;
using test_support::RealApp;
using test_support::TestHttpServer;
using test_support::UpdatePage;

// finished becomes true only inside onFinished, and progress gathers each received count in order.
struct Fetched {
    bool finished = false;
    DownloadResult result;
    std::vector<std::uint64_t> progress;
};

// One download on the message loop until it ends (or 20 seconds pass).
Fetched Fetch(Win32Network& network, const std::string& url, std::uint32_t timeoutMs = 5000,
              std::uint32_t deadlineMs = 600'000) {
    Fetched fetched;
    platform::DownloadEvents events;
    // The total is ignored, and only the running count of received bytes is kept.
    events.onProgress = [&](std::uint64_t received, std::uint64_t) { fetched.progress.push_back(received); };
    events.onFinished = [&](DownloadResult result) {
        fetched.finished = true;
        fetched.result = std::move(result);
    };
    // Begin returns 0 when the download cannot start; finished then stays false, and the caller
    // sees that.
    if (network.Begin({url, timeoutMs, 1u << 20, deadlineMs}, std::move(events)) == 0) return fetched;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fetched.finished && std::chrono::steady_clock::now() < end) network.Poll(20);
    return fetched;
}

TEST(Win32Network, AnswersStatusesAndBodiesAndEndsSilentServers) {
    TestHttpServer server;
    ASSERT_TRUE(server.Listening());
    // With 300000 bytes, the last progress value must equal the whole size.
    const std::string big(300000, 'b');
    server.Set("/big", {200, big});
    // /stall sends 4 of its 10 bytes and then keeps silent, so with a 700 ms time-out the download
    // must end as TimedOut.
    server.Set("/stall", {200, "0123456789", 4, true});
    // /cut sends 4 of 10 bytes and stops.
    server.Set("/cut", {200, "0123456789", 4});
    Win32Network network;

    const Fetched whole = Fetch(network, server.Url("/big"));
    ASSERT_TRUE(whole.finished);
    EXPECT_EQ(whole.result.outcome, DownloadOutcome::Completed);
    EXPECT_EQ(whole.result.httpStatus, 200);
    EXPECT_EQ(std::string(whole.result.body.begin(), whole.result.body.end()), big);
    ASSERT_FALSE(whole.progress.empty());
    EXPECT_EQ(whole.progress.back(), big.size());

    const Fetched missing = Fetch(network, server.Url("/missing"));
    ASSERT_TRUE(missing.finished);
    EXPECT_EQ(missing.result.outcome, DownloadOutcome::Completed);
    EXPECT_EQ(missing.result.httpStatus, 404) << "an error page is an answer, with its status";

    const Fetched stalled = Fetch(network, server.Url("/stall"), 700);
    ASSERT_TRUE(stalled.finished) << "a silent server must not hold the download forever";
    EXPECT_EQ(stalled.result.outcome, DownloadOutcome::TimedOut);

    // A byte every 300 ms: never silent for the time-out, ended by the deadline.
    server.Set("/drip", {200, "0123456789", std::string::npos, false, 1, 300});
    // The time-out is 5000 ms and the deadline 1000 ms. Each byte comes within 300 ms, so the
    // silence never lasts 5 seconds, but 10 bytes take about 3 seconds, well past 1 second.
    const Fetched dripped = Fetch(network, server.Url("/drip"), 5000, 1000);
    ASSERT_TRUE(dripped.finished);
    EXPECT_EQ(dripped.result.outcome, DownloadOutcome::OverDeadline);
    // The deadline is given in seconds and in the singular: 1000 ms reads as "1 second".
    EXPECT_EQ(dripped.result.error, "the download took longer than its deadline of 1 second");
    EXPECT_FALSE(dripped.progress.empty()) << "bytes came before the deadline";

    const Fetched cut = Fetch(network, server.Url("/cut"));
    ASSERT_TRUE(cut.finished);
    // A cut transfer passes either when it is not Completed or when its body holds fewer than all
    // 10 bytes.
    EXPECT_TRUE(cut.result.outcome != DownloadOutcome::Completed || cut.result.body.size() < 10)
        << "a transfer that broke off is no whole answer";

    // Asked twice, the server is asked twice: nothing comes from a cache.
    server.Set("/page", {200, "first"});
    ASSERT_TRUE(Fetch(network, server.Url("/page")).finished);
    server.Set("/page", {200, "second"});
    const Fetched again = Fetch(network, server.Url("/page"));
    EXPECT_EQ(std::string(again.result.body.begin(), again.result.body.end()), "second");
    EXPECT_EQ(server.RequestsFor("/page"), 2u);

    // The file scheme is refused before anything starts: Begin gives 0, and nothing stays busy.
    EXPECT_EQ(network.Begin({"file:///C:/windows/win.ini", 1000, 1000}, {}), 0u);
    EXPECT_FALSE(network.Busy());
}

TEST(Win32Network, ACancelledDownloadReportsNothing) {
    TestHttpServer server;
    // 2000 bytes sent 100 at a time every 100 ms take about 2 seconds, long enough to cancel in
    // the middle.
    server.Set("/slow", {200, std::string(2000, 's'), std::string::npos, false, 100, 100});
    Win32Network network;
    bool reported = false;
    bool progressed = false;
    platform::DownloadEvents events;
    events.onProgress = [&](std::uint64_t, std::uint64_t) { progressed = true; };
    events.onFinished = [&](DownloadResult) { reported = true; };
    const platform::DownloadId id = network.Begin({server.Url("/slow"), 5000, 1u << 20}, std::move(events));
    ASSERT_NE(id, 0u);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!progressed && std::chrono::steady_clock::now() < end) network.Poll(20);
    ASSERT_TRUE(progressed);
    network.Cancel(id);
    EXPECT_FALSE(network.Busy());
    // 600 ms more of polling gives any late callback a chance to run, and none may.
    network.Poll(600);
    EXPECT_FALSE(reported);
}

// ------------------------------------------------------------------ the Update panel

class UpdatePanel : public ::testing::Test {
protected:
    // Points every address at the local server and loads the installed database. It then builds an
    // offer with three entries and serves its page and every part. The window is shown on the
    // Update panel before any test presses the button.
    UpdatePanel() {
        Context& ctx = *app.ctx;
        ctx.addresses.updateInfoPage = server.Url("/update.html");
        ctx.addresses.updateServer = server.Url();
        ctx.addresses.downloadTimeoutMs = 5000;
        ctx.update.workFolder = app.program.Path();
        frmMain& f = *app.form;
        // The database is loaded first, so the panel starts from what is installed.
        LoadSignatureDatabase(ctx.database, ctx.files, app.dialogs, nullptr, *f.lbWorm, ctx.files.ProgramFolder());
        std::vector<SignatureListEntry> entries = {{"0000101000000000109602273757C690900000D4", "Velnor.TestSample"},
                                                   {"3C", "New.Three"}, {"FF", "New.Four"}};
        offered = test_support::BuildOfferedDatabase(entries);
        // The page announces the offer's total; the panel compares that count with the installed
        // one.
        server.Set("/update.html", {200, UpdatePage(offered.total, "Database of today", "New database")});
        for (int q = 0; q < kBucketCount; ++q) server.Set(PartPath(q), {200, offered.Part(q)});
        f.window->Show();
        ShowPanel(f, kPanelUpdate);
    }
    std::string Installed(int q) const {
        return test_support::ReadBytes(app.program.Path() + "\\Data\\" + DatabaseFileName(q));
    }
    // The parts installed now that differ from `expected`, by name.
    std::string Differing(const std::function<std::string(int)>& expected) const {
        std::string differing;
        for (int q = 0; q < kBucketCount; ++q) {
            if (Installed(q) != expected(q)) differing += DatabaseFileName(q) + " ";
        }
        return differing;
    }
    std::array<std::string, kBucketCount> InstalledNow() const {
        std::array<std::string, kBucketCount> parts;
        for (int q = 0; q < kBucketCount; ++q) parts[static_cast<std::size_t>(q)] = Installed(q);
        return parts;
    }
    // What an update leaves beside the database or in the program folder: a staging folder, a
    // part on its way in.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const std::string& name : test_support::NamesIn(app.program.Path())) {
            if (name.starts_with("Data.")) names.push_back(name);
        }
        for (const std::string& name : test_support::NamesIn(app.program.Path() + "\\Data")) {
            // Only six-character names ending in "x.vdf" count as installed parts. "5x.vdf" is
            // one; a name such as "5x.vdf.tmp" would be listed.
            if (!(name.size() == 6 && name.ends_with("x.vdf"))) names.push_back("Data\\" + name);
        }
        return names;
    }
    // BM_CLICK is sent, so the click is handled before Press returns. The same button both starts
    // and cancels.
    void Press() { ::SendMessageW(app.Handle(*app.form->cmdCheckUpdate), BM_CLICK, 0, 0); }

    // server is declared before app, so it is destroyed after the program has been torn down.
    TestHttpServer server;
    RealApp app;
    test_support::OfferedDatabase offered;
};

TEST_F(UpdatePanel, UpdateNowCarriesTheUpdateThroughEveryPartWhileTheWindowAnswers) {
    frmMain& f = *app.form;
    // A part that takes its time: the panel is seen while it comes.
    server.Set(PartPath(8), {200, offered.Part(8), std::string::npos, false, 6, 150});
    Press();
    EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Cancel Update");
    EXPECT_EQ(f.mnUpdate->Caption(), "Cancel Update");

    bool seenMidway = false;
    const bool ended = test_support::PumpUntil(
        [&] {
            // Midway means the status names part 8 and its bar is above 0 but below its maximum.
            // The checks inside run only once.
            if (!seenMidway && f.lblStatusUpdate->Caption().ends_with("8z.vdf") && f.PBC->Value() > 0 &&
                f.PBC->Value() < f.PBC->Max()) {
                seenMidway = true;
                EXPECT_EQ(f.PB_UPD->Value(), 24);
                EXPECT_EQ(f.txtRetriveInfo->Text(), "New database. - [Kabar Baru Web Velnor DireDuvuz] Database of today");
                // The window answers while the part comes in.
                DWORD_PTR answer = 0;
                // With SMTO_ABORTIFHUNG and a 1000 ms limit, a nonzero result shows the window
                // still answers messages during the download.
                EXPECT_NE(::SendMessageTimeoutW(app.MainWindow(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer), 0);
                app.Screenshot("update-panel-midway");
            }
            // The wait ends when the update stops running, or after 90000 ms.
            return !UpdateRunning(*app.ctx);
        },
        90000);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(seenMidway);
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
    EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Update Now");
    EXPECT_EQ(f.PB_UPD->Value(), 31);
    for (int q = 0; q < kBucketCount; ++q) EXPECT_EQ(Installed(q), offered.Part(q)) << q;
    app.Screenshot("update-panel-done");

    // The next start loads the new database.
    LoadSignatureDatabase(app.ctx->database, app.ctx->files, app.dialogs, nullptr, *f.lbWorm, app.ctx->files.ProgramFolder());
    EXPECT_EQ(f.lbWorm->Caption(), ": " + std::to_string(offered.total));
}

TEST_F(UpdatePanel, CancelInTheMiddleAndA404) {
    frmMain& f = *app.form;
    const auto before = InstalledNow();
    const auto asBefore = [&](int q) { return before[static_cast<std::size_t>(q)]; };
    // Part 2 is slowed to 4 bytes every 200 ms, so the second press falls while it is coming in.
    server.Set(PartPath(2), {200, offered.Part(2), std::string::npos, false, 4, 200});
    Press();
    ASSERT_TRUE(test_support::PumpUntil(
        [&] { return f.lblStatusUpdate->Caption().ends_with("2z.vdf") && f.PBC->Value() > 0; }, 30000));
    Press();
    EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Update Now");
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Update Component Canceled..");
    // 1.5 seconds of pumping give any late step a chance to install something before the parts are
    // compared.
    test_support::PumpFor(1500);
    EXPECT_EQ(Differing(asBefore), "") << "not even the parts that came whole are installed";
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    // Part 3 is never asked for: the cancel stops the run before the next part.
    EXPECT_EQ(server.RequestsFor(PartPath(3)), 0u);

    // A 404 page for part 2 ends the run with the HTTP status as the error and leaves the
    // installed parts untouched.
    server.Set(PartPath(2), {404, "<html>gone</html>"});
    Press();
    ASSERT_TRUE(test_support::PumpUntil([&] { return !UpdateRunning(*app.ctx); }, 30000));
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Error Download...");
    EXPECT_EQ(f.Downloader1->LastError(), "HTTP 404");
    EXPECT_EQ(Differing(asBefore), "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A part of the installed database cut by a byte: the database does not load, so the offer, though
// no larger, is fetched and mends it.
TEST_F(UpdatePanel, ABrokenInstalledDatabaseIsMended) {
    frmMain& f = *app.form;
    std::string cut = Installed(5);
    cut.pop_back();
    ASSERT_TRUE(test_support::WriteBytes(app.program.Path() + "\\Data\\5x.vdf", cut));
    f.lbWorm->SetCaption(": -");  // as the program starts
    LoadSignatureDatabase(app.ctx->database, app.ctx->files, app.dialogs, nullptr, *f.lbWorm, app.ctx->files.ProgramFolder());
    // The cut part keeps the database from loading, so the caption stays as it was set.
    ASSERT_EQ(f.lbWorm->Caption(), ": -");
    // The page offers 0 entries, no more than installed, so only the broken database makes the
    // offer worth fetching.
    server.Set("/update.html", {200, UpdatePage(0, "Database of today", "Same database")});

    Press();
    ASSERT_TRUE(test_support::PumpUntil([&] { return !UpdateRunning(*app.ctx); }, 60000));
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
    EXPECT_EQ(Differing([&](int q) { return offered.Part(q); }), "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    LoadSignatureDatabase(app.ctx->database, app.ctx->files, app.dialogs, nullptr, *f.lbWorm, app.ctx->files.ProgramFolder());
    EXPECT_EQ(f.lbWorm->Caption(), ": " + std::to_string(offered.total));
}

// Database part 9 holds the entries of part 3: the run stops there with "Error Download...", and the
// database is as it was; once the server is mended, the next press installs the whole offer.
TEST_F(UpdatePanel, ABadPart9LeavesTheDatabaseAsItWas) {
    frmMain& f = *app.form;
    const auto before = InstalledNow();
    // Part 9 is served with part 3's content, so the run must find entries that belong to 3x.vdf.
    server.Set(PartPath(9), {200, offered.Part(3)});
    Press();
    ASSERT_TRUE(test_support::PumpUntil([&] { return !UpdateRunning(*app.ctx); }, 60000));
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Error Download...");
    EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Update Now");
    EXPECT_EQ(app.ctx->update.failedPart, 9);
    EXPECT_NE(app.ctx->update.failure.find("belongs to 3x.vdf"), std::string::npos) << app.ctx->update.failure;
    EXPECT_EQ(Differing([&](int q) { return before[static_cast<std::size_t>(q)]; }), "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    // The run stops at part 9, so part 10 is never requested.
    EXPECT_EQ(server.RequestsFor(PartPath(10)), 0u);
    app.Screenshot("update-panel-bad-part-9");

    // Once part 9 is served correctly, the next press installs every part of the offer.
    server.Set(PartPath(9), {200, offered.Part(9)});
    Press();
    ASSERT_TRUE(test_support::PumpUntil([&] { return !UpdateRunning(*app.ctx); }, 60000));
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
    EXPECT_EQ(Differing([&](int q) { return offered.Part(q); }), "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velnor
