/*
 * Draws the scan's progress line on stderr. Tick is called at every yield, but reads the clock
 * only on every 64th call and draws only when 250 ms have passed since the last drawing. Text
 * builds the line from the context's counters and the main form's captions, and Clear erases a
 * drawn line on a terminal. drawn_ and last_ carry the state between calls; Clear resets drawn_,
 * so the next due Tick draws at once whatever the time.
 */
#include "cli/progress.h"

#ifdef _WIN32
#include "platform/win32/win32_system.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <iostream>

#include "model/context.h"
#include "model/frmMain.h"
#include "scan/scan_run.h"
#include "text/text.h"

namespace velnor::cli {

namespace {

// Asking the clock at every yield would cost more than the yield; every 64th is plenty.
constexpr std::uint32_t kClockEvery = 64;
// At most four drawings a second.
constexpr auto kRefresh = std::chrono::milliseconds(250);
// Used off a terminal, and whenever the terminal's width cannot be read.
constexpr std::size_t kDefaultWidth = 100;

// A width of 10 columns or fewer is taken as unknown and gives kDefaultWidth.
std::size_t TerminalWidth() {
#ifdef _WIN32
    const int width = platform::win32::ErrorConsoleColumns();
    if (width > 10) return static_cast<std::size_t>(width);
#else
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
#endif
    return kDefaultWidth;
}

}  // namespace

ProgressLine::ProgressLine(Context& ctx, std::function<std::string(std::string_view)> toNative, bool terminal)
    : ctx_(ctx), toNative_(std::move(toNative)), terminal_(terminal) {}

void ProgressLine::Tick() {
    // Calls 1 to 63 return at once; the 64th, 128th and so on go on to the clock.
    if (++calls_ % kClockEvery != 0) return;
    const auto now = std::chrono::steady_clock::now();
    // The first drawing, and the first after a Clear, waits for no interval.
    if (drawn_ && now - last_ < kRefresh) return;
    last_ = now;
    drawn_ = true;
    // One column is left free, so a full line never reaches the terminal's last column.
    const std::size_t width = terminal_ ? TerminalWidth() - 1 : kDefaultWidth;
    if (terminal_) {
        // The carriage return goes back to the line's start, and ESC [K erases whatever an older,
        // longer line left to the right.
        std::cerr << '\r' << Text(width) << "\x1b[K" << std::flush;
    } else {
        std::cerr << Text(width) << '\n';
    }
}

void ProgressLine::Clear() {
    if (drawn_ && terminal_) std::cerr << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

std::string ProgressLine::Text(std::size_t width) const {
    const frmMain& f = *ctx_.main;
    const ScanCounters& n = ctx_.counters;
    std::string text;
    // While the start button offers the skip, the run is still counting, and only the count is
    // shown.
    if (f.cmdStartScan->Caption() == kCaptionSkip) {
        text = "counting: " + std::to_string(n.PreCountFolders) + " folders, " + std::to_string(n.PreCountFiles) + " files";
    } else {
        text = std::to_string(n.FilesFound);
        // The "/total" appears only while the count's result is in use.
        if (n.PreCountFiles > 0 && ctx_.flags.PreCountActive) text += "/" + std::to_string(n.PreCountFiles);
        text += " found, " + std::to_string(n.FilesChecked) + " checked, " + std::to_string(n.FilesIgnored) +
                " ignored, " + std::to_string(n.VirusesFound) + " malware, " + std::to_string(n.SuspiciousFound) +
                " suspicious, " + std::to_string(n.HiddenFound) + " hidden";
        std::string folder = f.lbObject->Caption();
        if (folder.ends_with("\\*.*")) folder.resize(folder.size() - 4);
        if (!folder.empty()) {
            // Characters, not bytes, decide the width; a cut never splits a character.
            folder = toNative_(folder);
            // The 2 counts the two spaces put before the folder.
            const std::size_t used = CodePointCount(text) + 2;
            if (used + 4 < width) {
                // With width 99 and used 60, 39 columns are left: a 50-character folder becomes
                // "..." and its last 36 characters.
                if (CodePointCount(folder) > width - used) folder = "..." + LastChars(folder, width - used - 3);
                text += "  " + folder;
            }
        }
    }
    // The last cut keeps the end of the text.
    if (CodePointCount(text) > width) text = LastChars(text, width);
    return text;
}

}  // namespace velnor::cli
