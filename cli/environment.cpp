// What every velnor command shares on both systems: message boxes on stderr and complaints.
#include "cli/environment.h"

#include <iostream>

#include "scan/scan_run.h"

namespace velnor::cli {

using namespace platform;

int CliDialogs::MessageBox(ui::Window*, std::string_view text, std::string_view title, int style) {
    if (title == kReportTitle) {
        report = std::string(text);
        return mb::kIdOk;
    }
    const bool question = (style & 0xF) == mb::kYesNo;
    std::cerr << BoxTextAsLines(text);
    if (question) std::cerr << (yes ? " [Yes: --yes]" : " [No; --yes answers Yes]");
    std::cerr << '\n';
    if (!question) return mb::kIdOk;
    return yes ? mb::kIdYes : mb::kIdNo;
}

void Complain(std::string_view text) { std::cerr << "velnor: " << text << '\n'; }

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
