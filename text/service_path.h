// The executable of a service, read from the command line stored in its configuration.
#pragma once

#include <string>
#include <string_view>

namespace velnor {

// Every "\??\" removed; then the text between the first two double quotes when it begins with
// one; the whole text when it holds no blank; else the text before the first blank, unless that
// blank follows no extension (no full stop four characters before it) and the text ends in one,
// in which case the whole text (an unquoted path with blanks and no arguments).
std::string ServiceExecutablePath(std::string_view configured);

}  // namespace velnor
