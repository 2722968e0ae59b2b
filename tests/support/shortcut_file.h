// Shortcut (.lnk) files as the shell writes them, for tests that read real shortcuts.
#pragma once

#include <string_view>

#include "text/text.h"

namespace velnor::test_support {

// A shortcut to a local path (ASCII), with its command-line arguments: the header, the link
// info with the target's local base path, and the arguments as a counted UTF-16 string.
Bytes ShortcutFile(std::string_view target, std::string_view arguments);

}  // namespace velnor::test_support
