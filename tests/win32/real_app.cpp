#include "tests/win32/real_app.h"

#include "app/main_window.h"
#include "app/program.h"

namespace velnor::test_support {

using platform::win32::Wide;

namespace {

// The shipped database beside the built program goes into the scratch program folder.
void CopyShippedDatabase(const std::string& programFolder) {
    std::string built = std::string("Z:") + VELNOR_EXE_DIR + "/Data";
    for (char& c : built) {
        if (c == '/') c = '\\';
    }
    ::CreateDirectoryW(Wide(programFolder + "\\Data").c_str(), nullptr);
    const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        const std::string name = std::string(1, digits[i]) + "x.vdf";
        ::CopyFileW(Wide(built + "\\" + name).c_str(), Wide(programFolder + "\\Data\\" + name).c_str(), FALSE);
    }
}

}  // namespace

RealApp::RealApp(std::string commandLine) {
    system.programFolder = program.Path();
    CopyShippedDatabase(program.Path());
    ctx = std::make_unique<Context>(platform);
    ctx->commandLine = std::move(commandLine);
    windows = std::make_unique<ProgramWindows>(*ctx);
    form = &windows->main();
    rtp = &windows->rtp();
}

RealApp::~RealApp() = default;

void RealApp::Screenshot(std::string_view name) const { SaveWindowPicture(MainWindow(), name); }

}  // namespace velnor::test_support
