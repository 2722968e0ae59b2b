// The program's two windows, created on the context's platform and wired: every subsystem's
// handlers connected to the main window's controls. The desktop program, the command-line scanner
// and the tests all start from here, so a handler wired once works in all.
#pragma once

#include <memory>

namespace velnor {

struct Context;
class frmMain;
class frmRTP;

void WireProgram(Context& ctx);

class ProgramWindows {
public:
    // Creates the main window and the alert window, points the context at them and wires them.
    explicit ProgramWindows(Context& ctx);
    // The context no longer points at the windows afterwards.
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    frmMain& main() { return *main_; }
    frmRTP& rtp() { return *rtp_; }

private:
    Context& ctx_;
    std::unique_ptr<frmMain> main_;
    std::unique_ptr<frmRTP> rtp_;
};

}  // namespace velnor
