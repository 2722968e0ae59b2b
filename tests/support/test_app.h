// A whole program on headless widgets and a temporary drive: the platform bundle, the context and
// the main window, wired as at start-up. Tests drive it through the headless widgets.
#pragma once

#include <memory>

#include "app/program.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/headless/headless_platform.h"
#include "platform/posix/posix_files.h"
#include "tests/support/temp_folder.h"

namespace velnor::test_support {

class TestApp : public headless::HeadlessMachine<platform::posix::PosixFileSystem> {
public:
    // The temporary folder is drive `letter` (fixed); the program folder is "<letter>:\Program".
    explicit TestApp(std::string commandLine = {}, char letter = 'C');
    ~TestApp();

    TempFolder temp;
    char drive;
    std::unique_ptr<Context> ctx;
    std::unique_ptr<ProgramWindows> windows;
    frmMain* form = nullptr;
    frmRTP* rtp = nullptr;

    // "<drive>:\<relative>" for a path inside the temporary folder.
    std::string DrivePath(std::string_view relative) const;

    // Downcasts for driving the widgets.
    template <class T, class I>
    static T& H(const std::unique_ptr<I>& widget) {
        return dynamic_cast<T&>(*widget);
    }
    headless::HeadlessButton& Button(const std::unique_ptr<ui::Button>& b) { return H<headless::HeadlessButton>(b); }
    headless::HeadlessListView& List(const std::unique_ptr<ui::ListView>& l) { return H<headless::HeadlessListView>(l); }
    headless::HeadlessWindow& Window() { return H<headless::HeadlessWindow>(form->window); }
    headless::HeadlessTimer& Timer(const std::unique_ptr<ui::Timer>& t) { return H<headless::HeadlessTimer>(t); }
    headless::HeadlessMenu& Menu(const std::unique_ptr<ui::Menu>& m) { return H<headless::HeadlessMenu>(m); }
};

}  // namespace velnor::test_support
