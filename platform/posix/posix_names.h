// Linux file names as Windows names. A Linux name may hold characters that a Windows name cannot
// (\ : | * ? " < > and the control characters 1-31) and bytes that are not UTF-8; the engine works
// on Windows path texts, where a "\" would split the name and "|" ends a field of a quarantine
// record. Each such character or byte becomes the private-use code point U+F000 + its value
// (as Cygwin does for the same reason), and a private-use character of that range already in
// the name is written as the three escaped bytes of its UTF-8 form. Every Linux name so has
// exactly one Windows text, and the text gives back the very bytes it came from.
#pragma once

#include <string>
#include <string_view>

namespace velnor::platform::posix {

// The Windows text of one Linux name (no "/" in it): valid UTF-8 without the characters Windows
// refuses. Names that need nothing come back unchanged.
std::string NameToDrive(std::string_view native);

// The Linux bytes of one Windows name component (no "\" or "/" in it): each U+F000 + c that
// NameToDrive can write becomes c again; any other character stays as it is.
std::string NameToNative(std::string_view drive);

// Appends NameToDrive / NameToNative of a component to `out` (no allocation of its own when the
// name needs nothing).
void AppendNameToDrive(std::string& out, std::string_view native);
void AppendNameToNative(std::string& out, std::string_view drive);

}  // namespace velnor::platform::posix
