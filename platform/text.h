// Text helpers whose rules belong to the machine: upper-casing by the user's locale and the
// conversions between UTF-8 and the system's ANSI code page. Each platform binding
// (win32, posix) defines these functions, and the program or test that links a binding links
// these definitions with it; no library of the core links a binding. Everything else in the
// program is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace velnor::platform {

// Upper-cases by the locale's rules (one place for every case-insensitive comparison).
std::string UpperCase(std::string_view utf8);
// Case-insensitive equality by the same rules.
bool EqualsNoCase(std::string_view a, std::string_view b);
// Orders two texts case-insensitively (<0, 0, >0): list sorting uses this everywhere.
inline int CompareNoCase(std::string_view a, std::string_view b) { return UpperCase(a).compare(UpperCase(b)); }
// Bytes in the ANSI code page (one character per byte) to UTF-8, and back. Characters the
// code page cannot hold become "?".
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
// Whether every character of the text has a byte of its own in the ANSI code page (nothing
// would turn into "?" or a look-alike on the way there).
inline bool FitsAnsi(std::string_view utf8) { return AnsiToUtf8(Utf8ToAnsi(utf8)) == utf8; }

}  // namespace velnor::platform
