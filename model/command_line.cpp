/*
 * Tests the first two characters of the command-line text for the scan and auto-start switches.
 * substr(0, 2) on text shorter than two characters returns that shorter text, so each comparison
 * just fails.
 */
#include "model/command_line.h"

#include "platform/text.h"

namespace velnor {

bool CommandLineIsScanNoCase(std::string_view commandLine) {
    return commandLine.size() >= 2 && platform::EqualsNoCase(commandLine.substr(0, 2), "-S");
}

bool CommandLineIsScan(std::string_view commandLine) { return commandLine.substr(0, 2) == "-S"; }

bool CommandLineIsAutoStart(std::string_view commandLine) { return commandLine.substr(0, 2) == "-A"; }

}  // namespace velnor
