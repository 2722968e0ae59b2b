// The kill escalation: each way is tried only after the one before failed, the way that worked
// is told, and only the first way restarts or locks.
#include "procman/kill_process.h"

#include <gtest/gtest.h>

#include "model/context.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::TestApp;

// Each case refuses every way before the one it expects to work, so the way that ends the process
// is the only one told; for example "debug privilege" refuses termination and the debugger, and
// only "Kill by method 3" is shown. When all three are refused nothing is shown and the call
// returns false.
TEST(KillProcessByMethods, EachWayIsTriedInTurnAndOnlyTheFirstRestartsAndLocks) {
    const struct {
        const char* what;
        bool terminateRefused, debugRefused, privilegedRefused;
        bool killed;
        std::vector<std::string> shown;
        bool restarted, locked;
    } cases[] = {
        {"native termination", false, true, true, true, {"Kill by method 1"}, true, true},
        {"debugger attached", true, false, true, true, {"Kill by method 2"}, false, false},
        {"debug privilege", true, true, false, true, {"Kill by method 3"}, false, false},
        {"nothing works", true, true, true, false, {}, false, false},
    };
    for (const auto& c : cases) {
        // A fresh app per case keeps the dialogs, process calls and locked files of one case out
        // of the next.
        TestApp app;
        app.temp.Write("Work/p.exe", "MZ program");
        const std::string path = app.DrivePath("Work\\p.exe");
        auto& p = app.processes.Add(50, "\\??\\" + path);
        p.terminateRefused = c.terminateRefused;
        p.debugRefused = c.debugRefused;
        p.privilegedKillRefused = c.privilegedRefused;

        // Both flags are set in every case, and the table still expects a restart and a lock only
        // when the first way worked.
        EXPECT_EQ(KillProcessByMethods(*app.ctx, 50, path, true, true), c.killed) << c.what;
        std::vector<std::string> shown;
        for (const auto& s : app.dialogs.shown) shown.push_back(s.text);
        EXPECT_EQ(shown, c.shown) << c.what;
        // A restart shows up as a "start <path>" entry among the fake's recorded calls.
        const bool restarted = std::find(app.processes.calls.begin(), app.processes.calls.end(), "start " + path) !=
                               app.processes.calls.end();
        EXPECT_EQ(restarted, c.restarted) << c.what;
        EXPECT_EQ(app.ctx->files.LockedFileCount(), c.locked ? 1u : 0u) << c.what;
    }
}

// The target id equals the program's own id, so even though termination would succeed, the call
// returns false, makes no process call, and the process is still there.
TEST(KillProcessByMethods, TheProgramsOwnProcessIsNeverEnded) {
    TestApp app;
    app.processes.ownId = 60;
    app.processes.Add(60, "\\??\\C:\\Program\\DurereDI.exe").terminateRefused = false;
    EXPECT_FALSE(KillProcessByMethods(*app.ctx, 60, "C:\\Program\\DurereDI.exe", false, true));
    EXPECT_EQ(app.processes.calls, std::vector<std::string>{});
    EXPECT_NE(app.processes.Find(60), nullptr);
}

}  // namespace
}  // namespace velnor
