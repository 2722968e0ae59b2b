/*
 * Builds the real program over a scratch program folder that holds the shipped database. The
 * context is made next and the windows last, because each step uses what the one before it made.
 */
#include "tests/win32/real_app.h"

#include "app/main_window.h"
#include "app/program.h"

namespace velnor::test_support {

using platform::win32::Wide;

RealApp::RealApp(std::string commandLine) {
    system.programFolder = program.Path();
    CopyShippedDatabase(program.Path());
    // The context is built from the platform only after the scratch folder holds its database.
    ctx = std::make_unique<Context>(platform);
    ctx->commandLine = std::move(commandLine);
    windows = std::make_unique<ProgramWindows>(*ctx);
    form = &windows->main();
    rtp = &windows->rtp();
}

RealApp::~RealApp() = default;

void RealApp::Screenshot(std::string_view name) const { SaveWindowPicture(MainWindow(), name); }

}  // namespace velnor::test_support
