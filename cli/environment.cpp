// What every velnor command shares on both systems: message boxes on stderr and complaints.
#include "cli/environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/text_output.h"
#include "scan/scan_run.h"

namespace velnor::cli {

using namespace platform;

// The scan report box is not printed: its text is kept for the caller and the box answers OK.
int CliDialogs::MessageBox(ui::Window*, std::string_view text, std::string_view title, int style) {
    if (title == kReportTitle) {
        report = std::string(text);
        return mb::kIdOk;
    }
    // The low four bits of the style carry the button set, and only the yes/no set counts as a
    // question.
    const bool question = (style & 0xF) == mb::kYesNo;
    // A box may name a file, and a file's name may hold anything.
    const std::string lines = BoxTextAsLines(text);
    // The loop includes the position at the end so that an empty text still passes once. Each line
    // is made printable on its own, and a break follows a line only when more text comes after it,
    // so the final newline is written after any answer hint.
    for (std::size_t start = 0; start <= lines.size();) {
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        std::cerr << Printable(std::string_view(lines).substr(start, end - start)) << (end < lines.size() ? "\n" : "");
        start = end + 1;
    }
    // No one is asked, so the hint shows the answer taken: Yes only with --yes.
    if (question) std::cerr << (yes ? " [Yes: --yes]" : " [No; --yes answers Yes]");
    std::cerr << '\n';
    if (!question) return mb::kIdOk;
    return yes ? mb::kIdYes : mb::kIdNo;
}

void Complain(std::string_view text) { std::cerr << "velnor: " << text << '\n'; }

namespace {

struct OutputState {
    bool failed = false;
    std::string reason;
};

OutputState& Output() {
    static OutputState state;
    return state;
}

}  // namespace

// Once a loss is recorded, every later call fails without flushing, which keeps the first reason.
// errno is cleared first so that a reason is stored only when the flush set one.
bool FlushOutput() {
    OutputState& state = Output();
    if (state.failed) return false;
    errno = 0;
    std::cout.flush();
    const bool lost = std::cout.bad() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!lost) return true;
    state.failed = true;
    if (errno != 0) state.reason = std::strerror(errno);
    return false;
}

bool OutputLost() { return Output().failed; }

int OutputExitCode(int code) {
    if (FlushOutput()) return code;
    Complain("the output could not be written" + Because(Output().reason));
    return kExitError;
}

// A CR LF pair becomes one break, a lone CR becomes one break too, and a lone LF passes unchanged.
std::string BoxTextAsLines(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace velnor::cli
