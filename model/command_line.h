// The program's command-line switches, as every subsystem tests them on Context::commandLine.
#pragma once

#include <string_view>

namespace velnor {

// The two tests of "-S" differ on purpose: the load handler and the scan driver ignore case,
// the start timer, the close handler and the tree rebuild do not.
bool CommandLineIsScanNoCase(std::string_view commandLine);
bool CommandLineIsScan(std::string_view commandLine);
bool CommandLineIsAutoStart(std::string_view commandLine);

}  // namespace velnor
