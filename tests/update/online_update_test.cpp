// The update on the headless program: the page's verdict with its balloons and the start-up
// question, and the run of "Update Now" from part to part, first against the scripted network,
// then against a server of the test's own on 127.0.0.1 through the real download code.
#include "update/online_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/main_window.h"
#include "engine/checksum.h"
#include "engine/signature_database.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "scan/walker.h"
#include "tests/support/faulty_files.h"
#include "tests/support/http_server.h"
#include "tests/support/test_app.h"
#include "tests/support/update_fixture.h"
#include "update/downloader.h"
#include "update/staging.h"

namespace velnor {
namespace {

using platform::DownloadOutcome;
using test_support::BuildOfferedDatabase;
using test_support::OfferedDatabase;
using test_support::PartPath;
using test_support::TestApp;
using test_support::TestHttpServer;
using test_support::UpdatePage;
using Answer = headless::FakeNetwork::Answer;

// The database installed before every test: two entries.
const std::vector<SignatureListEntry> kOldEntries = {{"1A", "Old.One"}, {"2B", "Old.Two"}};
// The offered database: the old two plus two more, so its total is higher and "3C" is found only
// after an update.
const std::vector<SignatureListEntry> kNewEntries = {{"1A", "Old.One"}, {"2B", "Old.Two"}, {"3C", "New.Three"},
                                                     {"FF", "New.Four"}};

// A headless application with a Documents folder and the old database written to Program\Data and
// loaded. oldParts keeps the bytes of every installed part, so later checks can tell whether a run
// touched any of them.
class UpdateTest : public ::testing::Test {
protected:
    UpdateTest() {
        app.temp.MakeFolder("Documents");
        std::string error;
        // EXPECT rather than ASSERT, because googletest's fatal assertions cannot be used in a
        // constructor.
        EXPECT_TRUE(WriteDatabaseFiles(ctx.files, app.DrivePath("Program\\Data"), kOldEntries, error)) << error;
        // Read back after writing, so oldParts holds exactly the bytes on disk.
        for (int q = 0; q < kBucketCount; ++q) oldParts[static_cast<std::size_t>(q)] = InstalledPart(q);
        LoadInstalledDatabase();
    }

    void LoadInstalledDatabase() {
        // Loads into ctx.database and shows the count in lbWorm. The tests read ": " plus the
        // total there, or ": -" when loading failed.
        LoadSignatureDatabase(ctx.database, ctx.files, app.dialogs, nullptr, *f.lbWorm, ctx.files.ProgramFolder());
    }
    std::string InstalledPart(int q) const { return app.temp.Read("Program/Data/" + DatabaseFileName(q)); }
    // The installed files compared with `expected`, one line per part that differs.
    std::string DifferingParts(const std::function<std::string(int)>& expected) const {
        // Each differing file name is followed by a blank, so an empty result means every part
        // matches.
        std::string differing;
        for (int q = 0; q < kBucketCount; ++q) {
            if (InstalledPart(q) != expected(q)) differing += DatabaseFileName(q) + " ";
        }
        return differing;
    }
    std::string DifferingFromOld() const { return DifferingParts([this](int q) { return oldParts[static_cast<std::size_t>(q)]; }); }
    // Restores the original bytes, so each case of a loop starts from the same installed database.
    void PutBackOldParts() {
        for (int q = 0; q < kBucketCount; ++q) app.temp.Write("Program/Data/" + DatabaseFileName(q), oldParts[static_cast<std::size_t>(q)]);
    }
    // Whatever an update leaves in the program folder or the Data folder besides the database:
    // a staging folder, a part on its way in, a copy of a replaced file.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const char* folder : {"Program", "Program/Data"}) {
            for (const auto& entry : std::filesystem::directory_iterator(app.temp.NativePath(folder))) {
                const std::string name = entry.path().filename().string();
                // Keeps every name except the Data folder and six-character names ending in
                // "x.vdf", such as "5x.vdf", which are the installed parts. Anything else counts
                // as left over.
                if (name != "Data" && !(name.size() == 6 && name.ends_with("x.vdf"))) names.push_back(name);
            }
        }
        return names;
    }
    // One URL per bucket, under the update server address.
    std::string PartUrl(int q) const { return ctx.addresses.updateServer + PartPath(q); }

    // Scripts the fake network: the info page answers with the offered total, news and headline,
    // and each part URL with that part's bytes. Every answer is a completed HTTP 200.
    void Offer(const OfferedDatabase& offered, std::string_view headline = "New database") {
        network().answers[ctx.addresses.updateInfoPage] = Answer{DownloadOutcome::Completed, 200,
                                                                 UpdatePage(offered.total, "Hello", headline), {}};
        for (int q = 0; q < kBucketCount; ++q) {
            network().answers[PartUrl(q)] = Answer{DownloadOutcome::Completed, 200, offered.Part(q), {}};
        }
    }
    headless::FakeNetwork& network() { return app.network.fake; }

    // The message loop of the desktop program: downloads answered, tmUpdate ticking.
    void RunUpdate() {
        // Bounded at 200 turns, so a run that never ends fails instead of hanging. Each turn lets
        // pending downloads answer and, while tmUpdate is on, moves the loop's time on by its
        // interval so the next step fires.
        for (int turn = 0; turn < 200 && UpdateRunning(ctx); ++turn) {
            app.network.Poll(10);
            if (f.tmUpdate->Enabled()) app.loop.AdvanceTime(f.tmUpdate->Interval());
        }
    }
    // Tray balloons as "title: text", in the order they were requested.
    std::vector<std::string> Balloons() const {
        std::vector<std::string> texts;
        for (const auto& b : app.tray.requested) texts.push_back(b.title + ": " + b.text);
        return texts;
    }
    // Every URL the fake network was asked to start, in order, cancelled downloads included.
    std::vector<std::string> RequestedUrls() const {
        std::vector<std::string> urls;
        for (const auto& s : app.network.fake.started) urls.push_back(s.request.url);
        return urls;
    }

    TestApp app;
    // Bound from app, which must be declared first: members are initialized in declaration order.
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;
    std::array<std::string, kBucketCount> oldParts;
};

// ------------------------------------------------------------------ the page's verdict

TEST_F(UpdateTest, PageVerdictAgainstTheInstalledCount) {
    // Each case sets the count caption, the page and the opposite of the expected flag. The
    // verdict must therefore write UpdateAvailable itself, in either direction.
    struct Case {
        const char* what;
        std::string caption;  // lbWorm
        std::string page;
        bool available;
        std::string result;
        std::vector<std::string> balloons;
    };
    // After the [UpdateInfo] marker, fields are separated by "~"; 5000 is the offered count that
    // is compared with the caption's number.
    const std::string page = "<p>[UpdateInfo]1~0~5000~Hello~New database~</p>";
    const std::string none = "No New Update avalaible for your Velnor DireDuvuz version";
    const Case cases[] = {
        {"one entry more offered", ": 4999", page, true, "New database. - [Kabar Baru Web Velnor DireDuvuz] Hello",
         {"Information: Getting Update Info ....", "Information: New database"}},
        {"the same count", ": 5000", page, false, none + ". - [Kabar Terbaru Velnor DireDuvuz]  Hello",
         {"Information: Getting Update Info ....", "Information: " + none}},
        {"a database that did not load is older than any offer", ": -", page, true,
         "New database. - [Kabar Baru Web Velnor DireDuvuz] Hello",
         {"Information: Getting Update Info ....", "Information: New database"}},
        {"a database that did not load, a page without its fields", ": -", "[UpdateInfo]1~0~5000~Hello", false,
         none + ". - [Kabar Terbaru Velnor DireDuvuz]  Hello", {"Information: Getting Update Info ....", "Information: " + none}},
        {"no marker, no fields", ": 10", "<html>nothing for you</html>", false,
         none + ". - [Kabar Terbaru Velnor DireDuvuz]  Hello", {"Information: Getting Update Info ....", "Information: " + none}},
    };
    // Balloons are checked, so the tray icon must exist before the verdict runs.
    AddTrayIcon(ctx);
    for (const Case& c : cases) {
        app.tray.requested.clear();
        f.lbWorm->SetCaption(c.caption);
        // Starting from the opposite value proves the verdict sets the flag rather than leaving it
        // as it was.
        ctx.flags.UpdateAvailable = !c.available;
        // The page is written where UpdatePageFile points, as a finished download would leave it.
        app.temp.Write("Documents/updqvd.tmp", c.page);

        // The verdict reads the page file, sets the flag and the status label, requests the
        // balloons and returns the text the Update panel shows.
        const std::string result = EvaluateUpdateInfo(ctx, UpdatePageFile(ctx), *f.lblStatusUpdate);

        EXPECT_EQ(ctx.flags.UpdateAvailable, c.available) << c.what;
        // Field 4 stays as last parsed: the page without fields shows the news of the one before.
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(Balloons(), c.balloons) << c.what;
        EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..") << c.what;
        EXPECT_FALSE(app.temp.Exists("Documents/updqvd.tmp")) << c.what << ": the page file is deleted";
    }

    // The last case's page was deleted, so here the verdict finds no page at all. The flag goes
    // false and a Caution balloon follows the first Information one.
    app.tray.requested.clear();
    ctx.flags.UpdateAvailable = true;
    EXPECT_EQ(EvaluateUpdateInfo(ctx, UpdatePageFile(ctx), *f.lblStatusUpdate), "Fail to get Update information !");
    EXPECT_FALSE(ctx.flags.UpdateAvailable);
    EXPECT_EQ(Balloons(), (std::vector<std::string>{"Information: Getting Update Info ....",
                                                    "Caution: Fail to get Update information !"}));
}

TEST_F(UpdateTest, StartDownloadDeletesFirstAndAnswersWhetherOnline) {
    app.temp.Write("Documents/updqvd.tmp", "old page");
    // Offline, FetchUpdateInfo still deletes the old page and starts the download, but it answers
    // false.
    network().online = false;
    EXPECT_FALSE(FetchUpdateInfo(ctx, "https://velnor.example.com/update.html", UpdatePageFile(ctx)));
    EXPECT_FALSE(app.temp.Exists("Documents/updqvd.tmp")) << "deleted before the download";
    ASSERT_EQ(RequestedUrls(), std::vector<std::string>{"https://velnor.example.com/update.html"})
        << "started even without a connection";

    network().online = true;
    // The last argument false means no deletion first; the page file was already removed above, so
    // this download may start.
    EXPECT_TRUE(StartDownload(ctx, "https://velnor.example.com/x", UpdatePageFile(ctx), false));
    EXPECT_TRUE(network().started[0].cancelled) << "one download at a time: the new one replaces the old";

    // Without "delete first" a file of that name keeps the download from starting.
    app.temp.Write("Documents/kept.txt", "kept");
    // The target exists and deletion is off, so StartDownload refuses before starting. The started
    // count stays at two and the file keeps its text.
    EXPECT_FALSE(StartDownload(ctx, "https://velnor.example.com/y", app.DrivePath("Documents\\kept.txt"), false));
    EXPECT_EQ(network().started.size(), 2u);
    EXPECT_EQ(app.temp.Read("Documents/kept.txt"), "kept");
}

// ------------------------------------------------------------------ the run of "Update Now"

TEST_F(UpdateTest, UpdateNowInstallsEveryPartAndTheNextLoadSeesTheNewDatabase) {
    // The offered database is served part by part through the scripted answers set by Offer.
    const OfferedDatabase offered = BuildOfferedDatabase(kNewEntries);
    Offer(offered);
    std::vector<std::string> statuses;
    std::vector<int> overall;
    // Wraps the window's own progress handler: it runs first, then the status and overall bar it
    // left are recorded. The per-part bar must follow cur and max on every call.
    f.Downloader1->DownloadProgress = [&, progress = f.Downloader1->DownloadProgress](auto cur, auto max, const std::string& file) {
        progress(cur, max, file);
        statuses.push_back(f.lblStatusUpdate->Caption());
        overall.push_back(f.PB_UPD->Value());
        EXPECT_EQ(f.PBC->Value(), static_cast<int>(cur));
        EXPECT_EQ(f.PBC->Max(), static_cast<int>(max));
    };

    // The click starts the run: both captions turn to "Cancel Update" and the page fetch begins
    // before any part.
    app.Button(f.cmdCheckUpdate).Click();
    EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Cancel Update");
    EXPECT_EQ(f.mnUpdate->Caption(), "Cancel Update");
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Checking Update..");
    // UpdateStep is -1 while the page is fetched and reaches kBucketCount after the last part.
    EXPECT_EQ(f.UpdateStep, -1);
    // Drives the run to its end: page, verdict, then each part staged and all installed at once.
    RunUpdate();

    EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Update Now");
    EXPECT_EQ(f.mnUpdate->Caption(), "Update Now");
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
    EXPECT_EQ(f.UpdateStep, kBucketCount);
    // Part q shows q + 16 while it downloads, so the last part, 15, leaves the overall bar at 31
    // of 31.
    EXPECT_EQ(f.PB_UPD->Value(), 31);
    EXPECT_EQ(f.PB_UPD->Max(), 31);
    EXPECT_EQ(f.txtRetriveInfo->Text(), "New database. - [Kabar Baru Web Velnor DireDuvuz] Hello");
    // The page first, then one part per bucket, named by its hex digit 0 to F followed by "z.vdf".
    std::vector<std::string> expectedUrls = {ctx.addresses.updateInfoPage};
    for (int q = 0; q < kBucketCount; ++q) {
        expectedUrls.push_back("https://velnor.example.com/files/update/" + std::string(1, "0123456789ABCDEF"[q]) + "z.vdf");
        EXPECT_EQ(InstalledPart(q), offered.Part(q)) << q;
    }
    EXPECT_EQ(RequestedUrls(), expectedUrls);
    // Seventeen progress calls: statuses[0] belongs to the page and statuses[1] to part 0, so
    // overall[16] is the last part's.
    ASSERT_EQ(statuses.size(), 17u);
    EXPECT_EQ(statuses[1], "Downloading : https://velnor.example.com/files/update/0z.vdf");
    EXPECT_EQ(overall[1], 16) << "part q shows q + 16 while it downloads";
    EXPECT_EQ(overall[16], 31);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "the staging folder is removed";
    EXPECT_FALSE(app.temp.Exists("Documents/updqvd.tmp"));

    // Loaded only at the next start: the running program keeps what it loaded.
    EXPECT_EQ(f.lbWorm->Caption(), ": " + std::to_string(BuildOfferedDatabase(kOldEntries).total));
    // Only a fresh load replaces the count in lbWorm and the entries that Find searches.
    LoadInstalledDatabase();
    EXPECT_EQ(f.lbWorm->Caption(), ": " + std::to_string(offered.total));
    ASSERT_NE(ctx.database.Find("3C"), nullptr);
    EXPECT_EQ(ctx.database.Find("3C")->name, "New.Three");

    // Pressed again: the installed database is now the newest, nothing is downloaded.
    app.Button(f.cmdCheckUpdate).Click();
    // The second run fetches only the page; its verdict says nothing is newer, so no part is
    // downloaded.
    RunUpdate();
    EXPECT_EQ(f.txtRetriveInfo->Text(),
              "No New Update avalaible for your Velnor DireDuvuz version. - [Kabar Terbaru Velnor DireDuvuz]  Hello");
    // The 17 earlier requests plus this run's page make 18.
    EXPECT_EQ(RequestedUrls().size(), 18u);
    EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Update Now");
}

// Each case breaks one part's answer. The run must stop at that part, record it and the reason,
// leave all sixteen installed files as they were, and leave no staging files behind.
TEST_F(UpdateTest, ABadPartAnywhereLeavesEverySixteenFilesAsTheyWere) {
    const OfferedDatabase offered = BuildOfferedDatabase(kNewEntries);
    std::string notDatabase = offered.Part(7);
    notDatabase[0] = '<';  // the length rule holds, the format does not
    std::string truncated = offered.Part(3);
    // One byte short, so the header's stated length no longer matches the file.
    truncated.resize(truncated.size() - 1);
    struct Case {
        const char* what;
        int part;
        Answer answer;
        std::string failure;
    };
    const Case cases[] = {
        {"the first part not there", 0, {DownloadOutcome::Completed, 404, offered.Part(0), {}}, "HTTP 404"},
        {"a middle part truncated", 3, {DownloadOutcome::Completed, 200, truncated, {}}, "not a complete database file"},
        {"a middle part that is no database file", 7, {DownloadOutcome::Completed, 200, notDatabase, {}},
         "not a complete database file"},
        {"part 9 holding part 3's entries", 9, {DownloadOutcome::Completed, 200, offered.Part(3), {}}, "belongs to 3x.vdf"},
        {"an empty answer", 12, {DownloadOutcome::Completed, 200, "", {}}, "empty answer"},
        {"the connection broke", 5, {DownloadOutcome::Failed, 200, "", "connection reset"}, "connection reset"},
        {"the last part's server went silent", 15, {DownloadOutcome::TimedOut, 0, "", "timed out"}, "timed out"},
        {"the last part of another bucket", 15, {DownloadOutcome::Completed, 200, offered.Part(1), {}}, "belongs to 1x.vdf"},
    };
    for (const Case& c : cases) {
        // Each case starts from the old installed parts and an empty record of started downloads.
        PutBackOldParts();
        network().started.clear();
        Offer(offered);
        // Offer scripts every part, then only the broken part's answer is replaced.
        network().answers[PartUrl(c.part)] = c.answer;

        app.Button(f.cmdCheckUpdate).Click();
        RunUpdate();

        EXPECT_EQ(f.lblStatusUpdate->Caption(), "Error Download...") << c.what;
        EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Update Now") << c.what;
        // A failed run ends with UpdateCancelled set, just as a cancel does.
        EXPECT_TRUE(ctx.flags.UpdateCancelled) << c.what;
        EXPECT_NE(ctx.update.failure.find(c.failure), std::string::npos) << c.what << ": " << ctx.update.failure;
        EXPECT_EQ(ctx.update.failedPart, c.part) << c.what;
        EXPECT_EQ(DifferingFromOld(), "") << c.what;
        // The page plus parts 0 to c.part: for part 9 that is 9 + 2 = 11, so nothing after the bad
        // part is requested.
        EXPECT_EQ(network().started.size(), static_cast<std::size_t>(c.part) + 2) << c.what << ": the page and the parts up to the bad one";
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.what;
    }

    // The next press, with the server mended, installs the whole offer.
    Offer(offered);
    // With every answer good again, the same button press installs the whole offer.
    app.Button(f.cmdCheckUpdate).Click();
    RunUpdate();
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
    EXPECT_EQ(ctx.update.failure, "");
    EXPECT_EQ(DifferingParts([&](int q) { return offered.Part(q); }), "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The offer holds no more entries than the installed database. Because one installed part is a
// byte short, the database does not load and lbWorm stays ": -"; as in the page-verdict cases,
// that makes any offer available, so the run reinstalls every part.
TEST_F(UpdateTest, ABrokenInstalledDatabaseIsOfferedAndMended) {
    const OfferedDatabase offered = BuildOfferedDatabase(kOldEntries);  // no more entries than installed
    Offer(offered);
    std::string cut = oldParts[5];
    cut.pop_back();
    app.temp.Write("Program/Data/5x.vdf", cut);
    // The caption is set to what the program shows at start, since the load only changes it on
    // success.
    f.lbWorm->SetCaption(": -");  // as the program starts
    LoadInstalledDatabase();
    ASSERT_EQ(f.lbWorm->Caption(), ": -");

    app.Button(f.cmdCheckUpdate).Click();
    RunUpdate();

    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
    EXPECT_EQ(DifferingParts([&](int q) { return offered.Part(q); }), "");
    LoadInstalledDatabase();
    EXPECT_EQ(f.lbWorm->Caption(), ": " + std::to_string(offered.total));
}

// The sixteen staged parts put in place while the file system fails at one step or another:
// every installed file keeps its bytes and nothing is left beside them.
TEST_F(UpdateTest, AnInstallCutShortLeavesEveryInstalledPartWhole) {
    // The installer is driven directly here, without downloads, so each file-system fault hits a
    // known step.
    const OfferedDatabase offered = BuildOfferedDatabase(kNewEntries);
    struct Fault {
        const char* what;
        std::function<void(test_support::FaultyFiles&)> set;
    };
    // Writes and replacements are counted from one: failWrite = 4 hits the fourth part and
    // failReplace = 16 the last of sixteen.
    const Fault faults[] = {
        {"the disk fills up while the fourth part is written", [](auto& files) { files.failWrite = 4; }},
        {"the written parts cannot be flushed", [](auto& files) { files.refuseFlush = true; }},
        {"the tenth part cannot be put in place", [](auto& files) { files.failReplace = 10; }},
        {"the last part cannot be put in place", [](auto& files) { files.failReplace = 16; }},
        {"no copy of the installed files can be kept", [](auto& files) { files.refuseCopy = true; }},
    };
    const std::string data = app.DrivePath("Program\\Data");
    for (const Fault& fault : faults) {
        // Each fault gets a fresh staging folder, filled through the working files, so only
        // InstallStagedParts runs on the faulty ones.
        const std::string staging = CreateStagingFolder(ctx.files, data);
        ASSERT_FALSE(staging.empty());
        for (int q = 0; q < kBucketCount; ++q) ASSERT_TRUE(ctx.files.WriteFileText(StagedPartFile(staging, q), offered.Part(q)));
        test_support::FaultyContext faulty(app.platform);
        fault.set(faulty.files);

        // A non-empty result names the failure; the installed files must still match oldParts.
        EXPECT_NE(InstallStagedParts(faulty.ctx.files, staging, data), "") << fault.what;
        EXPECT_EQ(DifferingFromOld(), "") << fault.what;
        // Removed through the working files, so Leftovers sees only what the failed install left
        // outside the staging folder.
        RemoveStagingFolder(ctx.files, staging);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << fault.what;
    }
}

TEST_F(UpdateTest, PressedTwiceTheRunIsCancelledAndThePartUnderWayDropped) {
    const OfferedDatabase offered = BuildOfferedDatabase(kNewEntries);
    Offer(offered);
    app.Button(f.cmdCheckUpdate).Click();
    // Up to the moment part 2 is under way.
    for (int turn = 0; turn < 100 && network().started.size() < 4; ++turn) {
        app.network.Poll(0);
        // Time moves on in whole seconds, so tmUpdate fires whatever its interval.
        if (f.tmUpdate->Enabled()) app.loop.AdvanceTime(1000);
    }
    ASSERT_EQ(network().started.size(), 4u);
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Downloading : " + PartUrl(2));

    // The second press, while part 2 is under way, cancels the run.
    app.Button(f.cmdCheckUpdate).Click();

    EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Update Now");
    EXPECT_EQ(f.mnUpdate->Caption(), "Update Now");
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Update Component Canceled..");
    EXPECT_TRUE(ctx.flags.UpdateCancelled);
    // started[3] is part 2's download, which the cancel dropped.
    EXPECT_TRUE(network().started[3].cancelled);
    EXPECT_FALSE(f.Downloader1->Busy());
    // More turns with time moving show that no timer resumes the cancelled run.
    for (int turn = 0; turn < 5; ++turn) {
        app.network.Poll(0);
        app.loop.AdvanceTime(1000);
    }
    EXPECT_EQ(network().started.size(), 4u) << "nothing is fetched after the cancel";
    EXPECT_EQ(DifferingFromOld(), "") << "nothing of the run is installed, not even the parts that came whole";
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Update Component Canceled..");

    // A third press starts a new run.
    app.Button(f.cmdCheckUpdate).Click();
    // A third press starts a fresh run from the page, and it installs every part.
    RunUpdate();
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
    EXPECT_EQ(DifferingParts([&](int q) { return offered.Part(q); }), "");
}

// The ftp address cannot be started, so the click alone ends the run: no loop turn is needed and
// UpdateStep stays -1.
TEST_F(UpdateTest, AnAddressThatCannotBeFetchedEndsTheRunAtOnce) {
    ctx.addresses.updateInfoPage = "ftp://velnor.example.com/update.html";
    app.Button(f.cmdCheckUpdate).Click();
    EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Update Now");
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Error Download...");
    EXPECT_EQ(f.UpdateStep, -1);
    EXPECT_EQ(f.Downloader1->LastError(), "could not start the download of ftp://velnor.example.com/update.html");
}

// network.ini beside the program sets the addresses and, in seconds, the download timeout and
// deadline, which become milliseconds: 7 gives 7000 and 90 gives 90000.
TEST_F(UpdateTest, TheStartUpReadsTheAddressesBesideTheProgram) {
    app.temp.Write("Program/network.ini",
                   "UpdateInfoPage=http://127.0.0.1:8080/update.html\r\nUpdateServer=http://127.0.0.1:8080\r\n"
                   "ProductPage=http://127.0.0.1:8080/\r\nTimeoutSeconds=7\r\nDeadlineSeconds=90\r\n");
    InitializeProgram(ctx);
    EXPECT_EQ(ctx.addresses.updateInfoPage, "http://127.0.0.1:8080/update.html");
    // Bucket 10's part is named by the hex digit A.
    EXPECT_EQ(DatabasePartUrl(ctx, 10), "http://127.0.0.1:8080/files/update/Az.vdf");
    EXPECT_EQ(ctx.addresses.downloadTimeoutMs, 7000u);
    EXPECT_EQ(f.lblLink->Caption(), "http://127.0.0.1:8080/");
    // true deletes the page file before the download starts.
    StartDownload(ctx, ctx.addresses.updateInfoPage, UpdatePageFile(ctx), true);
    ASSERT_EQ(network().started.size(), 1u);
    EXPECT_EQ(network().started[0].request.timeoutMs, 7000u);
    EXPECT_EQ(network().started[0].request.deadlineMs, 90000u);
}

// ------------------------------------------------------------------ start-up ticks 12 and 22

class StartUpCheckTest : public UpdateTest {
protected:
    // Runs the start timer one tick at a time up to `last`, letting downloads answer and firing
    // tmUpdate by hand whenever it is on.
    void TicksUpTo(int last) {
        while (f.StartTicks < last) {
            StartTimerTick(ctx);
            app.network.Poll(0);
            if (f.tmUpdate->Enabled()) app.Timer(f.tmUpdate).Tick();
        }
    }
    // The dialog text is compared verbatim, carriage return included.
    static constexpr const char* kQuestion = "Velnor DireDuvuz was found Updated Database !\rDou yuo want to update Now ?";
};

TEST_F(StartUpCheckTest, TicksFetchThenAskAndYesStartsTheUpdate) {
    Offer(BuildOfferedDatabase(kNewEntries));
    f.ck9->SetValue(1);  // AutoCheckUpdate
    AddTrayIcon(ctx);
    // The queued answer the start-up question will receive.
    app.dialogs.answers.push_back(platform::mb::kIdYes);

    // Nothing is fetched before tick 12.
    TicksUpTo(11);
    EXPECT_TRUE(network().started.empty());
    TicksUpTo(12);
    EXPECT_EQ(RequestedUrls(), std::vector<std::string>{ctx.addresses.updateInfoPage});
    // The start-up fetch is no run of "Update Now", so UpdateCancelled stays set.
    EXPECT_TRUE(ctx.flags.UpdateCancelled);
    TicksUpTo(21);
    EXPECT_TRUE(app.dialogs.shown.empty());
    // The downloaded page is kept until tick 22, which evaluates it.
    EXPECT_TRUE(app.temp.Exists("Documents/updqvd.tmp")) << "the page waits for tick 22";
    // At tick 22 the start timer tmAwal stops and the question is shown. The queued Yes opens the
    // Update panel and starts a run.
    TicksUpTo(22);

    EXPECT_FALSE(f.tmAwal->Enabled());
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_EQ(app.dialogs.shown[0].text, kQuestion);
    EXPECT_EQ(app.dialogs.shown[0].title, "Update");
    EXPECT_EQ(app.dialogs.shown[0].style, platform::mb::kYesNo | platform::mb::kIconInformation);
    EXPECT_TRUE(f.picMenu[kPanelUpdate]->Visible());
    EXPECT_EQ(f.cmdCheckUpdate->Caption(), "Cancel Update");
    RunUpdate();
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
}

TEST_F(StartUpCheckTest, NoQuestionWithoutTheOptionOrANewerDatabaseOrWhileARunIsUnderWay) {
    // The option off: nothing is fetched, nothing asked.
    Offer(BuildOfferedDatabase(kNewEntries));
    // The option off: neither tick 12 nor tick 22 does anything.
    f.ck9->SetValue(0);
    TicksUpTo(22);
    EXPECT_TRUE(network().started.empty());
    EXPECT_TRUE(app.dialogs.shown.empty());
    EXPECT_TRUE(ctx.flags.UpdateCancelled);

    // The option on, nothing newer: the verdict lands in the Update panel's text, no question.
    f.StartTicks = 0;
    // StartTicks was reset, so the ticks run again from the start with the option on.
    f.ck9->SetValue(1);
    Offer(BuildOfferedDatabase(kOldEntries));
    TicksUpTo(22);
    EXPECT_TRUE(app.dialogs.shown.empty());
    EXPECT_TRUE(f.txtRetriveInfo->Text().starts_with("No New Update avalaible"));

    // The user pressed "Update Now" before tick 12: the start-up check leaves the run alone.
    f.StartTicks = 0;
    // The record is cleared, so only this part's downloads are counted.
    network().started.clear();
    Offer(BuildOfferedDatabase(kNewEntries));
    // hold keeps downloads unanswered, so the run's page fetch is still under way when ticks 12
    // and 22 pass.
    network().hold = true;
    TicksUpTo(5);
    app.Button(f.cmdCheckUpdate).Click();
    TicksUpTo(22);
    // The start-up check neither starts its own fetch nor cancels the run's.
    EXPECT_EQ(network().started.size(), 1u) << "only the run's own fetch of the page";
    EXPECT_FALSE(network().started[0].cancelled);
    EXPECT_FALSE(ctx.flags.UpdateCancelled);
    EXPECT_TRUE(app.dialogs.shown.empty());
    // Released, the held page answers and the run ends normally.
    network().hold = false;
    RunUpdate();
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
}

// The tray menu entry shows the hidden window on the Update panel and, like the button, toggles
// between starting and cancelling a run.
TEST_F(UpdateTest, TrayEntryShowsTheUpdatePanelAndActsAsTheButton) {
    Offer(BuildOfferedDatabase(kNewEntries));
    ShowPanel(f, kPanelHome);
    f.window->Hide();
    // A dynamic_cast on a reference throws std::bad_cast if mnUpdate is not the headless item.
    dynamic_cast<headless::HeadlessMenuItem&>(*f.mnUpdate).Click();
    EXPECT_TRUE(f.window->Visible());
    EXPECT_TRUE(f.picMenu[kPanelUpdate]->Visible());
    EXPECT_EQ(f.mnUpdate->Caption(), "Cancel Update");
    dynamic_cast<headless::HeadlessMenuItem&>(*f.mnUpdate).Click();
    EXPECT_EQ(f.mnUpdate->Caption(), "Update Now");
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Update Component Canceled..");
}

// ------------------------------------------------------------------ against a real server

class ServedUpdateTest : public UpdateTest {
protected:
    // Swaps the scripted network for the real download code and points the addresses at the local
    // server. The 800 ms timeout lets stalled answers end quickly.
    ServedUpdateTest() {
        app.network.UseRealNetwork();
        ctx.addresses.updateInfoPage = server.Url("/update.html");
        ctx.addresses.updateServer = server.Url();
        ctx.addresses.downloadTimeoutMs = 800;
    }
    // Serves the page with the offered total, and every part at the path the run will request.
    void Serve(const OfferedDatabase& offered) {
        server.Set("/update.html", {200, UpdatePage(offered.total, "Hello", "New database")});
        for (int q = 0; q < kBucketCount; ++q) server.Set(PartPath(q), {200, offered.Part(q)});
    }
    // The desktop program's loop, bounded: downloads moved on, tmUpdate ticking on fake time.
    bool RunServedUpdate(const std::function<void()>& everyTurn = {}) {
        // Bounded by 20 seconds of wall time rather than turns, since real sockets take real time;
        // returns whether the run ended.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (UpdateRunning(ctx) && std::chrono::steady_clock::now() < end) {
            app.network.Poll(20);
            if (f.tmUpdate->Enabled()) app.loop.AdvanceTime(f.tmUpdate->Interval());
            // everyTurn lets a test act in the middle of a run, such as pressing the button a
            // second time.
            if (everyTurn) everyTurn();
        }
        return !UpdateRunning(ctx);
    }

    TestHttpServer server;
};

TEST_F(ServedUpdateTest, GoodUpdateThenTheNextStartDetectsASampleOnlyTheNewDatabaseKnows) {
    ASSERT_TRUE(server.Listening());
    const Bytes sample = test_support::NewSampleImage();
    app.temp.Write("scan/new-sample.exe", sample);
    // The sample's checksum becomes an extra entry, so only the offered database can detect the
    // sample.
    const std::string checksum = TextChecksum(ctx.files.Handles(), app.DrivePath("scan\\new-sample.exe"));
    ASSERT_FALSE(IsZeroChecksum(checksum));
    std::vector<SignatureListEntry> entries = kNewEntries;
    entries.push_back({checksum, "Win32/Update.Test"});
    const OfferedDatabase offered = BuildOfferedDatabase(entries);
    Serve(offered);

    // The scan before the update finds nothing, which shows that detection below comes from the
    // new entry.
    WalkFolder(ctx, app.DrivePath("scan"), *f.lbObject, false, true);
    EXPECT_EQ(f.lvMalware->RowCount(), 0) << "the installed database does not know the sample";

    app.Button(f.cmdCheckUpdate).Click();
    ASSERT_TRUE(RunServedUpdate());
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
    for (int q = 0; q < kBucketCount; ++q) EXPECT_EQ(InstalledPart(q), offered.Part(q)) << q;
    // Exactly one request for the page, so the run did not fetch it twice.
    EXPECT_EQ(server.RequestsFor("/update.html"), 1u);
    // Every raw request must ask for no-cache, so the second check below sees the changed page.
    for (const std::string& request : server.RawRequests()) {
        EXPECT_NE(request.find("Cache-Control: no-cache"), std::string::npos) << request;
    }

    // InitializeProgram loads the database from disk, as the next start would.
    InitializeProgram(ctx);  // what the next start loads
    WalkFolder(ctx, app.DrivePath("scan"), *f.lbObject, false, true);
    ASSERT_EQ(f.lvMalware->RowCount(), 1);
    EXPECT_EQ(f.lvMalware->Text(0, 0), "Win32/Update.Test");

    // A second check asks the server again: a changed page is seen at once, nothing is cached.
    server.Set("/update.html", {200, UpdatePage(offered.total + 1, "Again", "Newer still")});
    // The page now offers one more entry with new news.
    app.Button(f.cmdCheckUpdate).Click();
    ASSERT_TRUE(RunServedUpdate());
    // A second request reached the server rather than a cached copy.
    EXPECT_EQ(server.RequestsFor("/update.html"), 2u);
    EXPECT_TRUE(f.txtRetriveInfo->Text().starts_with("Newer still. - ")) << f.txtRetriveInfo->Text();
}

TEST_F(ServedUpdateTest, ServerFaultsEndTheRunWithTheInstalledDatabaseAsItWas) {
    const OfferedDatabase offered = BuildOfferedDatabase(kNewEntries);
    // A 1500 ms deadline for the whole download, beside the 800 ms limit on silence.
    ctx.addresses.downloadDeadlineMs = 1500;
    struct Case {
        const char* what;
        TestHttpServer::Answer part5;
        std::string error;
    };
    // Same length, but the first two bytes replaced, so only the format check can refuse it.
    std::string notDatabase = offered.Part(5);
    notDatabase.replace(0, 2, "<h");
    // For the cut and not-database cases the download itself ends without error, so LastError is
    // empty while the run still ends with "Error Download...".
    const Case cases[] = {
        {"404", {404, "<html>not here</html>"}, "HTTP 404"},
        {"a file cut short", {200, offered.Part(5).substr(0, offered.Part(5).size() - 3)}, ""},
        {"a transfer that breaks off", {200, offered.Part(5), 20}, "Transferred a partial file"},
        {"not a database file", {200, notDatabase}, ""},
        {"a server that stalls", {200, offered.Part(5), 20, true}, "timed out"},
        // Never silent for long, so only the deadline ends it.
        {"a server that drips a byte at a time", {200, offered.Part(5), std::string::npos, false, 1, 300},
         "the download took longer than its deadline of 1500 ms"},
    };
    for (const Case& c : cases) {
        PutBackOldParts();
        Serve(offered);
        server.Set(PartPath(5), c.part5);
        // Counted from here, because the server's request log grows across cases.
        const std::size_t before = server.Requests().size();

        app.Button(f.cmdCheckUpdate).Click();
        ASSERT_TRUE(RunServedUpdate()) << c.what << ": the run must end";

        EXPECT_EQ(f.lblStatusUpdate->Caption(), "Error Download...") << c.what;
        EXPECT_EQ(f.Downloader1->LastError(), c.error) << c.what;
        EXPECT_EQ(DifferingFromOld(), "") << c.what;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.what;
        // Seven requests: the page and parts 0 to 5, none after the bad part.
        EXPECT_EQ(server.Requests().size() - before, 7u) << c.what << ": the page and parts 0 to 5";
    }

    // A second run against a mended server installs the offer.
    Serve(offered);
    app.Button(f.cmdCheckUpdate).Click();
    ASSERT_TRUE(RunServedUpdate());
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Done..");
    EXPECT_EQ(DifferingParts([&](int q) { return offered.Part(q); }), "");
}

TEST_F(ServedUpdateTest, CancelInTheMiddleOfASlowPart) {
    const OfferedDatabase offered = BuildOfferedDatabase(kNewEntries);
    Serve(offered);
    // Part 7 is served slowly, so a cancel can land while it is only partly received.
    server.Set(PartPath(7), {200, offered.Part(7), std::string::npos, false, 8, 200});
    bool partial = false;  // some bytes of part 7 arrived, not all
    f.Downloader1->DownloadProgress = [&, shown = f.Downloader1->DownloadProgress](auto cur, auto max, const std::string& file) {
        shown(cur, max, file);
        // Recomputed on every progress call: true only while part 7 is the current download and
        // incomplete.
        partial = f.lblStatusUpdate->Caption().ends_with("7z.vdf") && cur < max;
    };
    app.Button(f.cmdCheckUpdate).Click();
    bool pressed = false;
    // The button is pressed once, on the first turn that sees part 7 partly received.
    ASSERT_TRUE(RunServedUpdate([&] {
        if (!pressed && partial) {
            pressed = true;
            app.Button(f.cmdCheckUpdate).Click();
        }
    }));
    ASSERT_TRUE(pressed);
    EXPECT_EQ(f.lblStatusUpdate->Caption(), "Update Component Canceled..");
    EXPECT_EQ(DifferingFromOld(), "");
    const std::size_t requests = server.Requests().size();
    // Polling another 300 ms shows that no further request reaches the server.
    app.network.Poll(300);
    EXPECT_EQ(server.Requests().size(), requests) << "nothing is fetched after the cancel";
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velnor
