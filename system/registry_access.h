// The registry as the system checks, the fixes and the shell integration use it: keys named by a
// root and a subkey, values by name (the empty name is the key's unnamed value), root names
// mapped to roots and back, and a startup command line turned into the file that it starts.
//
// Every call opens and closes its own key. Failures show as neutral results (empty text, 0, no
// values); the writers and deleters also answer whether they succeeded, for callers that must
// not show a failed change as done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace velnor {

class basFile;

using platform::RegistryRoot;

// --- root names ---------------------------------------------------------------------------
// "HKCR", "HKCU", "HKLM", "HKU"; any other name (also "HKCC") is 0. Case-sensitive.
RegistryRoot RegistryRootFromShortName(std::string_view name);
// The long names ("HKEY_LOCAL_MACHINE" ...) first, then the short names; else 0.
RegistryRoot RegistryRootFromName(std::string_view name);
// The long name of one of the four roots; empty for any other number.
std::string RegistryRootName(RegistryRoot root);

// --- values -------------------------------------------------------------------------------
// A REG_SZ value's text with every NUL removed; empty for a missing key or value and for values
// of any other type (REG_EXPAND_SZ and REG_MULTI_SZ included).
std::string ReadStringValue(platform::IRegistry& registry, RegistryRoot root, std::string_view subkey,
                            std::string_view valueName);
// Whether the key holds a value of that name, of any type.
bool RegistryValueExists(platform::IRegistry& registry, RegistryRoot root, std::string_view subkey,
                         std::string_view valueName);
// A REG_DWORD value; 0 for a missing key or value and for values of any other type.
std::int32_t ReadDwordValue(platform::IRegistry& registry, RegistryRoot root, std::string_view subkey,
                            std::string_view valueName);
// Create the key when it is missing and set the value as REG_SZ (the text's UTF-16 characters)
// or REG_DWORD; true when the value was set.
bool WriteStringValue(platform::IRegistry& registry, RegistryRoot root, std::string_view subkey,
                      std::string_view valueName, std::string_view text);
bool WriteDwordValue(platform::IRegistry& registry, RegistryRoot root, std::string_view subkey,
                     std::string_view valueName, std::int32_t value);
// True when the key could be opened for changing and the value is not there afterwards (it was
// deleted, or it was already missing); false when the key is missing or may not be changed.
bool DeleteRegistryValue(platform::IRegistry& registry, RegistryRoot root, std::string_view subkey,
                         std::string_view valueName);
// Deletes a key that has no subkeys; true when the key is not there afterwards (deleted, or
// already missing), false when it stays (it has subkeys, no right to delete it, no such root).
bool DeleteRegistryKey(platform::IRegistry& registry, RegistryRoot root, std::string_view subkey);

// --- enumeration --------------------------------------------------------------------------
inline constexpr std::size_t kMaxEnumeratedValues = 100;
// The buffers one enumeration step reads into: a value whose name (with its NUL) or data does
// not fit ends the enumeration.
inline constexpr std::uint32_t kEnumNameCharacters = 2048;
inline constexpr std::uint32_t kEnumDataBytes = 2048;

// One value as an enumeration gives it: the data taken as UTF-16 text whatever its type.
struct RegistryValueText {
    std::string name;
    std::string data;
};

// The key's values in enumeration order, at most kMaxEnumeratedValues of them, up to the first
// value that does not fit the buffers; none for a key that cannot be opened for reading.
std::vector<RegistryValueText> EnumRegistryValues(platform::IRegistry& registry, RegistryRoot root,
                                                  std::string_view subkey);

// The number of characters of a registry text as the registry counts them (UTF-16 units): the
// size the registry rows show for a value's data.
std::size_t RegistryTextLength(std::string_view text);

// --- startup command lines ----------------------------------------------------------------
// What CommandLineFile answers when no file can be found; it never names an existing file.
inline constexpr const char* kNoCommandFile = "Gagal ;(";

// The existing file that a startup command line starts: the whole line when it names a file;
// else the text from the drive letter before its first ":\", without double quotes; else the
// text before its first "/" (or, without one, before its last "-"), without trailing spaces and
// double quotes, looked up in the Windows folder and then in the system folder when it holds no
// backslash. kNoCommandFile when none of these names an existing file.
std::string CommandLineFile(basFile& files, std::string_view commandLine);

}  // namespace velnor
