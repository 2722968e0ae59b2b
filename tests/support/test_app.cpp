#include "tests/support/test_app.h"

#include "app/program.h"

namespace velnor::test_support {

TestApp::TestApp(std::string commandLine, char letter) : drive(letter) {
    // Only the test's own drives: the tree and the root phase must not reach the real machine.
    files.Drives().Remove('Z');
    files.Drives().Set(letter, platform::posix::DriveMapping{temp.Native(), platform::DriveType::Fixed, "TEST"});
    temp.MakeFolder("Program");
    system.executableFolder = DrivePath("Program");
    system.specialFolders[platform::csidl::kPersonal] = DrivePath("Documents");
    system.specialFolders[platform::csidl::kWindows] = DrivePath("Windows");
    system.specialFolders[platform::csidl::kProgramFiles] = DrivePath("Program Files");
    system.specialFolders[platform::csidl::kSystem] = DrivePath("Windows\\system32");
    // A system that keeps a protection list, as Windows XP does; tests of the other kinds change it.
    protection.list = std::vector<std::string>{DrivePath("Windows\\system32\\ntoskrnl.exe")};
    system.commandLine = commandLine;
    ctx = std::make_unique<Context>(platform);
    ctx->commandLine = std::move(commandLine);
    windows = std::make_unique<ProgramWindows>(*ctx);
    form = &windows->main();
    rtp = &windows->rtp();
}

TestApp::~TestApp() = default;

std::string TestApp::DrivePath(std::string_view relative) const {
    std::string rel(relative);
    for (char& c : rel) {
        if (c == '/') c = '\\';
    }
    return std::string{drive, ':', '\\'} + rel;
}

}  // namespace velnor::test_support
