// velnor's choice of system phases on a headless program: only the phases asked for run, in the
// run's order, and a phase that is not there is refused with its option named.
#include "cli/system_phases.h"

#include <gtest/gtest.h>

#include "scan/scan_run.h"
#include "tests/support/phase_recorder.h"
#include "tests/support/test_app.h"

namespace velnor::cli {
namespace {

using test_support::TestApp;

// Runs a real scan on a headless test app and records each phase call. Only each call's text
// before " / " is kept, so the result lists the phases in the order the run called them.
std::vector<std::string> PhasesRun(const SystemPhaseOptions& asked) {
    TestApp app("-S");
    std::vector<std::string> calls;
    test_support::RecordPhases(*app.ctx, calls);
    EXPECT_TRUE(SelectSystemPhases(*app.ctx, asked));
    RunScan(*app.ctx);
    std::vector<std::string> phases;
    for (const std::string& call : calls) phases.push_back(call.substr(0, call.find(" / ")));
    return phases;
}

TEST(VelnorSystemPhases, OnlyThePhasesAskedForRunInTheRunsOrder) {
    // Builds a SystemPhaseOptions with only the flags that the lambda sets.
    const auto options = [](auto set) {
        SystemPhaseOptions o;
        set(o);
        return o;
    };
    const struct {
        SystemPhaseOptions asked;
        std::vector<std::string> run;
    } cases[] = {
        {options([](auto& o) { o.all = true; }),
         {"registry on", "services on", "processes, modules off", "processes, modules on", "startup on"}},
        {options([](auto& o) { o.processes = true; }), {"processes, modules off"}},
        {options([](auto& o) { o.modules = true; }), {"processes, modules on"}},
        {options([](auto& o) { o.startup = o.registry = true; }), {"registry on", "startup on"}},
        {options([](auto& o) { o.services = o.modules = true; }), {"services on", "processes, modules on"}},
    };
    for (const auto& c : cases) EXPECT_EQ(PhasesRun(c.asked), c.run) << ::testing::PrintToString(c.run);
}

TEST(VelnorSystemPhases, APhaseThatIsNotThereIsRefused) {
    TestApp app("-S");
    std::vector<std::string> calls;
    test_support::RecordPhases(*app.ctx, calls);
    // With CheckProcesses removed, both --processes and --modules are refused, because both rely
    // on that one phase.
    app.ctx->phases.CheckStartup = nullptr;
    app.ctx->phases.CheckProcesses = nullptr;
    SystemPhaseOptions asked;
    asked.all = true;
    ::testing::internal::CaptureStderr();
    // The whole selection fails, yet all three refusals are written. Checking does not stop at the
    // first missing phase.
    EXPECT_FALSE(SelectSystemPhases(*app.ctx, asked));
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const char* refused : {"--processes: this velnor has no running-process phase yet",
                                "--modules: this velnor has no loaded-module phase yet",
                                "--startup: this velnor has no startup-entry phase yet"}) {
        EXPECT_NE(err.find(refused), std::string::npos) << err;
    }
    EXPECT_EQ(err.find("--registry"), std::string::npos) << "the registry phase is there";

    SystemPhaseOptions registryOnly;
    registryOnly.registry = true;
    // The same context still accepts a request that names only phases that exist.
    EXPECT_TRUE(SelectSystemPhases(*app.ctx, registryOnly)) << "a phase that is there is taken";
}

}  // namespace
}  // namespace velnor::cli
