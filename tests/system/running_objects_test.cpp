// The services, process and module phases on scripted processes and services: what is detected
// is neutralised (services stopped and deleted, processes suspended, then killed or restarted
// after the pass, files locked), the program's own process, clean objects and protected files
// are left alone.
#include "system/running_objects.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/main_window.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "system/protected_files.h"
#include "tests/support/pe_builder.h"
#include "tests/support/result_rows.h"
#include "tests/support/signing.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using test_support::Row;
using test_support::TestApp;

// Fixture giving each test a fresh TestApp with seven programs and libraries on its temporary
// drive. Five of them are signed under a detection name. The fake process list has an own id of
// 4000, so the phases can tell the program's own process from the rest.
class RunningObjectsTest : public ::testing::Test {
protected:
    // InitializeProgram runs first. The dialog history and ScanStopped are reset only afterwards,
    // so nothing initialisation recorded or set leaks into a test's expectations.
    RunningObjectsTest() {
        InitializeProgram(ctx());
        app.dialogs.shown.clear();
        ctx().flags.ScanStopped = false;
        // The program's own image is signed as well, so the process test can show that it is
        // reported yet never suspended or terminated.
        Put("Program/DurereDI.exe", "MZ the program itself", "Win32/Self.Reported");
        Put("Work/bad.exe", "MZ a bad program", "Win32/Bad.A");
        Put("Work/worse.exe", "MZ a worse program", "Win32/Worse.B");
        // clean.exe and good.dll are given no name, so they are never signed, and the tests rely
        // on them staying undetected.
        Put("Work/clean.exe", "MZ a clean program");
        Put("Work/evil.dll", "MZ an evil library", "Win32/Evil.Dll");
        Put("Work/evil2.dll", "MZ a second evil library", "Win32/Evil2.Dll");
        Put("Work/good.dll", "MZ a good library");
        // 4000 matches the own-process entries the tests add, such as DurereDI.exe or
        // clean-self.exe, and no suspend or terminate is expected for it.
        app.processes.ownId = 4000;
        app.processes.calls.clear();  // the process list that start-up loaded
    }

    Context& ctx() { return *app.ctx; }
    frmMain& f() { return *app.form; }
    // A file of the temporary drive, signed under `name` when one is given; its drive path.
    // The content is a small program whose trailing bytes (those its checksum samples) the text sets.
    std::string Put(const std::string& relative, const std::string& content, const std::string& name = {}) {
        // Every file starts from the same sample image; only the 5000-byte overlay differs. It is
        // filled by repeating the text: "MZ a bad program" has 16 characters, so it fills 312 full
        // copies and then 8 more bytes.
        test_support::PeImage shape = test_support::TestSampleImage();
        shape.overlay = Bytes(5000, 0);
        for (std::size_t i = 0; i < shape.overlay.size(); ++i) {
            // The text's size is the divisor here, so `content` must not be empty.
            shape.overlay[i] = static_cast<std::uint8_t>(content[i % content.size()]);
        }
        app.temp.Write(relative, test_support::BuildPe(shape));
        const std::string path = app.DrivePath(relative);
        if (!name.empty()) test_support::SignFile(ctx(), path, name);
        return path;
    }
    // The path as the native query gives it (\??\C:\...).
    std::string Native(const std::string& relative) { return "\\??\\" + app.DrivePath(relative); }
    // Information column of every malware row in list order; tests compare the whole vector, so
    // both which objects were reported and their order are checked.
    std::vector<std::string> Infos() {
        std::vector<std::string> infos;
        for (const Row& r : test_support::Rows(*f().lvMalware)) infos.push_back(r.information);
        return infos;
    }
    // Texts of the dialogs shown since the constructor cleared the history, such as the "Kill by
    // method 1" notices.
    std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        for (const auto& s : app.dialogs.shown) texts.push_back(s.text);
        return texts;
    }
    // Exact match against the calls the fake process manager recorded, e.g. "suspend 10" or
    // "modules 31".
    bool Calls(const std::string& call) {
        return std::find(app.processes.calls.begin(), app.processes.calls.end(), call) != app.processes.calls.end();
    }
    // Counts recorded calls beginning with the prefix; callers pass "start " with its space, so
    // only start calls are counted.
    std::size_t Count(const std::string& prefix) {
        return std::count_if(app.processes.calls.begin(), app.processes.calls.end(),
                             [&](const std::string& c) { return c.starts_with(prefix); });
    }

    // Declared as the only member, so it is fully constructed before the constructor body runs,
    // and ctx() and f() are usable there.
    TestApp app;
};

TEST_F(RunningObjectsTest, ProcessPhaseKillsAndLocksDetectedProcessesAfterThePassAndSparesTheRest) {
    // Own process with a signed image: it gives the "Virus file" row, yet its suspend count must
    // stay at 0.
    app.processes.Add(4000, Native("Program\\DurereDI.exe"));
    app.processes.Add(10, Native("Work\\bad.exe"));
    // An empty image path right after a detected process must neither be suspended nor counted as
    // a checked file.
    app.processes.Add(11, "");  // no image path, right after a detected process
    app.processes.Add(12, Native("Work\\clean.exe"));
    // A plain drive path rather than a native one; the expected calls show wscript.exe terminated
    // during the pass without being checked or counted.
    app.processes.Add(13, app.DrivePath("Windows\\System32\\WSCRIPT.EXE"));
    // missing.exe was never written, so it is not counted. Being last, it is what lbObject shows
    // when the pass ends.
    app.processes.Add(14, Native("Work\\missing.exe"));

    CheckProcesses(ctx(), false, *f().lbObject);

    EXPECT_EQ(Infos(), (std::vector<std::string>{"Virus file", "in Memory [Terminated+Locked]"}))
        << "the program's own image is reported but not neutralised";
    // Order matters: the list is fetched, bad.exe is suspended when found, wscript.exe is ended
    // mid-pass, and bad.exe is only terminated after the pass finishes.
    EXPECT_EQ(app.processes.calls,
              (std::vector<std::string>{"list", "suspend 10", "terminate 13", "terminate 10"}))
        << "the detected process is suspended at once, killed after the pass; wscript.exe is ended unchecked";
    EXPECT_EQ(Shown(), std::vector<std::string>{"Kill by method 1"});
    EXPECT_EQ(ctx().files.LockedFileCount(), 1u) << "the killed process's file is held";
    EXPECT_EQ(app.processes.Find(4000)->suspendCount, 0);
    EXPECT_EQ(app.processes.Find(12)->suspendCount, 0);
    EXPECT_EQ(app.processes.Find(11)->suspendCount, 0);
    // Own image, bad.exe and clean.exe were checked; wscript.exe and the missing file were not.
    EXPECT_EQ(ctx().counters.FilesFound, 3);
    EXPECT_EQ(ctx().counters.FilesChecked, 3);
    EXPECT_EQ(ctx().counters.PreCountFiles, 3);
    EXPECT_EQ(f().lbFileCheck->Caption(), ": 3");
    EXPECT_EQ(f().lbObject->Caption(), "(14) - " + app.DrivePath("Work\\missing.exe"));
}

TEST_F(RunningObjectsTest, ModulePhaseRestartsEachHostOfADetectedModuleAndLocksTheModules) {
    // The own process is clean but loads evil.dll, so the module gets a row while process 4000 is
    // never suspended.
    app.processes.Add(4000, Native("Program\\clean-self.exe"), {Native("Work\\evil.dll")});
    app.processes.Add(20, Native("Work\\clean.exe"), {Native("Work\\good.dll"), Native("Work\\evil.dll")});
    app.processes.Add(21, Native("Work\\clean.exe"), {Native("Work\\good.dll")});
    // Host 22 loads two detected modules, giving two rows but only one restart, as the second kill
    // finds the host gone.
    app.processes.Add(22, Native("Work\\clean.exe"), {Native("Work\\evil.dll"), Native("Work\\evil2.dll")});
    // worse.exe is detected itself, so it is killed and locked rather than restarted, and its
    // module list is never asked for.
    app.processes.Add(23, Native("Work\\worse.exe"), {Native("Work\\evil.dll")});

    CheckProcesses(ctx(), true, *f().lbObject);

    EXPECT_EQ(Infos(), (std::vector<std::string>{"Virus file", "[Unload From Process]", "[Unload From Process]",
                                                 "[Unload From Process]", "in Memory [Terminated+Locked]"}))
        << "own process's module, host 20's, host 22's two, then the detected process 23 (its modules unchecked)";
    EXPECT_FALSE(Calls("suspend 4000"));
    EXPECT_FALSE(Calls("suspend 21"));
    EXPECT_FALSE(Calls("modules 23")) << "a detected process's modules are not checked";
    // Two starts, for hosts 20 and 22, and three kill notices: hosts 20 and 22 plus process 23.
    EXPECT_EQ(Count("start "), 2u) << "each host is started again once; the second kill of host 22 fails quietly";
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Kill by method 1", "Kill by method 1", "Kill by method 1"}));
    EXPECT_EQ(app.processes.Find(20), nullptr);
    EXPECT_EQ(app.processes.Find(22), nullptr);
    EXPECT_EQ(app.processes.Find(23), nullptr);
    ASSERT_NE(app.processes.Find(21), nullptr);
    EXPECT_EQ(app.processes.Find(21)->suspendCount, 0);
    // Restarted hosts are told apart from the untouched host 21 by an id of 9000 or more with the
    // name clean.exe; exactly two must exist.
    const auto restarted = std::count_if(app.processes.processes.begin(), app.processes.processes.end(), [](const auto& p) {
        return p.record.processId >= 9000 && p.record.name == "clean.exe";
    });
    EXPECT_EQ(restarted, 2);
    // Host kills come before the detected process's kill, and the module files are locked last:
    // evil.dll twice and evil2.dll once, and worse.exe.
    const auto& calls = app.processes.calls;
    EXPECT_LT(std::find(calls.begin(), calls.end(), "terminate 20"), std::find(calls.begin(), calls.end(), "terminate 23"));
    EXPECT_EQ(ctx().files.LockedFileCount(), 4u);
}

TEST_F(RunningObjectsTest, StoppingTheRunStillKillsWhatWasFound) {
    app.processes.Add(30, Native("Work\\bad.exe"));
    app.processes.Add(31, Native("Work\\clean.exe"));
    app.processes.Add(32, Native("Work\\worse.exe"));
    // Runs on every yield of the event loop. Once the caption names clean.exe the run is stopped,
    // so bad.exe (30) is already found and worse.exe (32) is never reached.
    app.loop.EveryYield([this] {
        if (f().lbObject->Caption().ends_with("clean.exe")) ctx().flags.ScanStopped = true;
    });

    CheckProcesses(ctx(), true, *f().lbObject);

    EXPECT_EQ(Infos(), std::vector<std::string>{"in Memory [Terminated+Locked]"});
    EXPECT_EQ(app.processes.Find(30), nullptr) << "killed after the stopped pass";
    ASSERT_NE(app.processes.Find(32), nullptr);
    EXPECT_EQ(app.processes.Find(32)->suspendCount, 0) << "never reached";
    // The stop takes effect before clean.exe's modules are listed.
    EXPECT_FALSE(Calls("modules 31"));
}

TEST_F(RunningObjectsTest, AProcessThatCannotBeKilledStaysSuspended) {
    auto& stubborn = app.processes.Add(40, Native("Work\\bad.exe"));
    // Makes every terminate of this process fail in the fake, including the privileged attempt.
    stubborn.terminateRefused = true;

    CheckProcesses(ctx(), false, *f().lbObject);

    ASSERT_NE(app.processes.Find(40), nullptr);
    // The suspension is left in place rather than undone, since the kill never succeeded.
    EXPECT_GE(app.processes.Find(40)->suspendCount, 1);
    EXPECT_TRUE(Calls("privileged terminate 40")) << "every way was tried";
    EXPECT_TRUE(Shown().empty()) << "no way worked, nothing is told";
    // Nothing was killed, so no file is locked.
    EXPECT_EQ(ctx().files.LockedFileCount(), 0u);
}

TEST_F(RunningObjectsTest, ServicesPhaseDestroysDetectedServicesButNotProtectedFiles) {
    Put("Windows/system32/badsvc.exe", "MZ a bad service", "Win32/BadSvc");
    Put("Windows/system32/drivers/bad.sys", "MZ a bad driver", "Win32/BadDrv");
    // The kernel is signed so it is detected. Being protected, it gets the icon-7 "needed by
    // system" row, and its service keeps running.
    Put("Windows/system32/ntoskrnl.exe", "MZ the kernel, reported", "Win32/FalseAlarm");
    Put("Program Files/Tool/svc.exe", "MZ a clean service");
    // The protected list must be built before the phase runs, or the kernel would be treated like
    // any detected file.
    ASSERT_GT(BuildProtectedFileList(ctx()), 0u) << "the kernel is on the test system's protection list";
    auto& services = app.services.services;
    // "\SystemRoot" has to be resolved to the Windows folder, and " -k netsvcs" dropped, to reach
    // badsvc.exe.
    services.push_back({"BadSvc", "\\SystemRoot\\system32\\badsvc.exe -k netsvcs"});
    // A relative system32 path; deleteRefused makes removal fail, which yields the "Service Fail
    // Destroyed !" row while the call is still recorded.
    services.push_back({"BadDrv", "system32\\drivers\\bad.sys"});
    services.back().deleteRefused = true;
    services.push_back({"Kernel", "\\??\\" + app.DrivePath("Windows\\system32\\ntoskrnl.exe")});
    // A quoted path followed by an argument; the file is clean, so the service is left running.
    services.push_back({"Tool", "\"" + app.DrivePath("Program Files\\Tool\\svc.exe") + "\" -run"});
    // No such file exists, so it is not counted. Being the last service, it ends up in the
    // caption.
    services.push_back({"Gone", app.DrivePath("Windows\\nothing.exe")});

    CheckServices(ctx(), *f().lbObject, true);

    const std::vector<Row> rows = test_support::Rows(*f().lvMalware);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].information, "Service Destroyed");
    EXPECT_EQ(rows[1].information, "Service Fail Destroyed !");
    EXPECT_EQ(rows[2].information, "File is needed by system to run normally !");
    EXPECT_EQ(rows[2].icon, 7);
    // Only the two detected, unprotected services get a stop-and-delete call, in the order they
    // were listed.
    EXPECT_EQ(app.services.calls, (std::vector<std::string>{"stop and delete BadSvc", "stop and delete BadDrv"}));
    EXPECT_EQ(app.services.Find("BadSvc"), nullptr);
    ASSERT_NE(app.services.Find("Kernel"), nullptr);
    EXPECT_TRUE(app.services.Find("Kernel")->running);
    EXPECT_TRUE(app.services.Find("Tool")->running);
    // badsvc.exe, bad.sys, ntoskrnl.exe and svc.exe are counted; nothing.exe is not.
    EXPECT_EQ(ctx().counters.FilesFound, 4) << "the missing executable is not counted";
    // The progress bar holds one step per service, the missing one included.
    EXPECT_EQ(f().PB1->Max(), 5);
    EXPECT_EQ(f().lbObject->Caption(), "Service - " + app.DrivePath("Windows\\nothing.exe"));
}

TEST(ServiceImagePathTest, SystemRootAndSystem32LieUnderTheWindowsFolder) {
    TestApp app;
    const struct {
        const char* configured;
        std::string expected;
    } cases[] = {
        {"\\SystemRoot\\system32\\drivers\\x.sys", app.DrivePath("Windows\\system32\\drivers\\x.sys")},
        {"\\systemroot\\x.exe", app.DrivePath("Windows\\x.exe")},
        {"System32\\svchost.exe", app.DrivePath("Windows\\System32\\svchost.exe")},
        {"C:\\Tools\\svc.exe", "C:\\Tools\\svc.exe"},
        {"\\SystemRootX\\a.exe", "\\SystemRootX\\a.exe"},
        {"", ""},
    };
    // "\SystemRoot" is matched in any case and a leading "System32\" also maps under the Windows
    // folder. "\SystemRootX", absolute paths and the empty string come back unchanged.
    for (const auto& c : cases) EXPECT_EQ(ServiceImagePath(*app.ctx, c.configured), c.expected) << c.configured;
}

}  // namespace
}  // namespace velnor
