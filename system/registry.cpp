/*
 * Builds the registry helpers on the platform IRegistry, turning a failed open or query into empty
 * text, 0 or false instead of an error. Data comes back as little-endian bytes, which are
 * assembled into UTF-16 units or a 32-bit number before it is converted to UTF-8. One table of the
 * four roots answers all three name lookups. The startup command-line lookup tries looser and
 * looser readings of the line, asks basFile whether each candidate exists, and stops at the first
 * one that does.
 */
#include "system/registry_access.h"

#include <algorithm>
#include <array>

#include "files/bas_file.h"
#include "text/text.h"

namespace velnor {

using namespace platform;

namespace {

// One row per supported root with its long and short spelling; each root and each name appears
// once, so the first match found is the only match.
struct RootNames {
    RegistryRoot root;
    const char* longName;
    const char* shortName;
};

constexpr std::array<RootNames, 4> kRoots = {{
    {regroot::kClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {regroot::kCurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {regroot::kLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {regroot::kUsers, "HKEY_USERS", "HKU"},
}};

// Whole UTF-16 characters of the data (an odd last byte is no character).
std::u16string Utf16Units(const Bytes& bytes) {
    // Integer division rounds down, so 5 bytes give 2 units and the odd last byte is ignored.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Low byte first: the bytes 0x41, 0x00 give u'A'.
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return units;
}

// An enumerated value's data as text: its terminating NUL dropped when it has one (data stored
// without a terminator keeps its last character).
std::string EnumeratedDataText(const Bytes& bytes) {
    std::u16string units = Utf16Units(bytes);
    // Only one trailing NUL is dropped: the units A, B, NUL, NUL leave "AB" followed by one NUL.
    if (!units.empty() && units.back() == u'\0') units.pop_back();
    return Utf16ToUtf8(units);
}

// Anything but Failed counts as success, because a value or key that was already missing is as
// gone as one that was just deleted.
bool RemovedOrMissing(RegistryOutcome outcome) { return outcome != RegistryOutcome::Failed; }

}  // namespace

// ------------------------------------------------------------------------ root names

RegistryRoot RegistryRootFromShortName(std::string_view name) {
    // Exact comparison, so "hklm" and "HKCC" both end at kNone.
    for (const RootNames& r : kRoots) {
        if (name == r.shortName) return r.root;
    }
    return regroot::kNone;
}

RegistryRoot RegistryRootFromName(std::string_view name) {
    for (const RootNames& r : kRoots) {
        if (name == r.longName) return r.root;
    }
    // The fallback lets callers pass either spelling.
    return RegistryRootFromShortName(name);
}

std::string RegistryRootName(RegistryRoot root) {
    for (const RootNames& r : kRoots) {
        if (root == r.root) return r.longName;
    }
    // Empty for kNone and any other value not in the table.
    return {};
}

// ------------------------------------------------------------------------ values

std::string ReadStringValue(IRegistry& registry, RegistryRoot root, std::string_view subkey, std::string_view valueName) {
    // Read access is enough, because nothing is changed.
    const auto key = registry.OpenKey(root, subkey, KeyAccess::Read);
    const auto data = key ? key->Query(valueName) : std::nullopt;
    // Any type other than kString reads as empty, even when the data is text.
    if (!data || data->type != regtype::kString) return {};
    std::u16string text = Utf16Units(data->bytes);
    // Every NUL is removed, not only the terminator: the units A, NUL, B, NUL read as "AB".
    std::erase(text, u'\0');
    return Utf16ToUtf8(text);
}

bool RegistryValueExists(IRegistry& registry, RegistryRoot root, std::string_view subkey, std::string_view valueName) {
    const auto key = registry.OpenKey(root, subkey, KeyAccess::Read);
    return key && key->Query(valueName).has_value();
}

std::int32_t ReadDwordValue(IRegistry& registry, RegistryRoot root, std::string_view subkey, std::string_view valueName) {
    const auto key = registry.OpenKey(root, subkey, KeyAccess::Read);
    const auto data = key ? key->Query(valueName) : std::nullopt;
    // The value is read into four bytes: a longer one does not fit and reads as 0.
    if (!data || data->type != regtype::kDword || data->bytes.size() > 4) return 0;
    std::uint32_t value = 0;
    // Little-endian assembly; shorter data leaves the high bytes zero, so the two bytes 0x10, 0x27
    // read as 10000.
    for (std::size_t i = 0; i < data->bytes.size(); ++i) value |= static_cast<std::uint32_t>(data->bytes[i]) << (8 * i);
    // The cast keeps the bit pattern, so 0xFFFFFFFF reads as -1.
    return static_cast<std::int32_t>(value);
}

bool WriteStringValue(IRegistry& registry, RegistryRoot root, std::string_view subkey, std::string_view valueName,
                      std::string_view text) {
    const auto key = registry.CreateKey(root, subkey);
    // The text's characters only: no terminating NUL is counted.
    return key && key->Set(valueName, regtype::kString, Utf8ToUtf16LeBytes(text));
}

bool WriteDwordValue(IRegistry& registry, RegistryRoot root, std::string_view subkey, std::string_view valueName,
                     std::int32_t value) {
    const auto key = registry.CreateKey(root, subkey);
    // The value is cast back to unsigned so that -1 is stored as 0xFFFFFFFF, which ReadDwordValue
    // turns back into -1.
    return key && key->Set(valueName, regtype::kDword, RegistryData::Dword(static_cast<std::uint32_t>(value)).bytes);
}

bool DeleteRegistryValue(IRegistry& registry, RegistryRoot root, std::string_view subkey, std::string_view valueName) {
    // A key that cannot be opened for writing gives false, whereas a missing value under an open
    // key gives true.
    const auto key = registry.OpenKey(root, subkey, KeyAccess::Write);
    return key && RemovedOrMissing(key->DeleteValue(valueName));
}

bool DeleteRegistryKey(IRegistry& registry, RegistryRoot root, std::string_view subkey) {
    // No key is opened first; the outcome of the platform's delete alone decides the answer.
    return RemovedOrMissing(registry.DeleteKey(root, subkey));
}

// ------------------------------------------------------------------------ enumeration

std::vector<RegistryValueText> EnumRegistryValues(IRegistry& registry, RegistryRoot root, std::string_view subkey) {
    std::vector<RegistryValueText> values;
    const auto key = registry.OpenKey(root, subkey, KeyAccess::Read);
    if (!key) return values;
    // The cap bounds the loop even when every step succeeds.
    for (std::uint32_t index = 0; index < kMaxEnumeratedValues; ++index) {
        const auto entry = key->EnumValue(index, kEnumNameCharacters, kEnumDataBytes);
        // The first failing step ends the list, whether the values have run out or one did not fit
        // the buffers, so any values after a too-large one are not seen.
        if (!entry) break;
        values.push_back(RegistryValueText{entry->name, EnumeratedDataText(entry->data.bytes)});
    }
    return values;
}

// Counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as 2.
std::size_t RegistryTextLength(std::string_view text) { return Utf8ToUtf16(text).size(); }

// ------------------------------------------------------------------------ startup command lines

namespace {

std::string WithoutQuotes(std::string text) {
    // Removes quotes anywhere in the text, not only at the ends.
    std::erase(text, '"');
    return text;
}

// The text from the drive letter before the first ":\" to the end; empty without ":\".
std::string FromFirstDrive(std::string_view commandLine) {
    // Only the first ":\" is used; any later drive in the line is left inside the result.
    std::size_t at = commandLine.find(":\\");
    if (at == std::string_view::npos) return {};
    // One character back: the start of the character before the colon.
    if (at > 0) --at;
    while (at > 0 && (static_cast<unsigned char>(commandLine[at]) & 0xC0) == 0x80) --at;
    return std::string(commandLine.substr(at));
}

// The program part by the switch that follows it: before the first "/", else before the last
// "-", else the whole line; then without trailing spaces and double quotes.
std::string BeforeSwitch(std::string_view commandLine) {
    std::string_view program = commandLine;
    // A "/" anywhere wins over any "-": "app.exe /s" gives "app.exe", and "app.exe -q" without a
    // slash gives "app.exe".
    if (const auto slash = commandLine.find('/'); slash != std::string_view::npos) {
        program = commandLine.substr(0, slash);
    } else if (const auto hyphen = commandLine.rfind('-'); hyphen != std::string_view::npos) {
        program = commandLine.substr(0, hyphen);
    }
    while (!program.empty() && program.back() == ' ') program.remove_suffix(1);
    return WithoutQuotes(std::string(program));
}

}  // namespace

std::string CommandLineFile(basFile& files, std::string_view commandLine) {
    // The whole line is tried first, so a plain path that holds spaces, hyphens or slashes is
    // returned unchanged.
    if (files.IsExistingFile(commandLine)) return std::string(commandLine);
    const std::string fromDrive = WithoutQuotes(FromFirstDrive(commandLine));
    // An empty result means the line had no ":\", and it is skipped rather than asked about.
    if (!fromDrive.empty() && files.IsExistingFile(fromDrive)) return fromDrive;

    std::string program = BeforeSwitch(commandLine);
    if (program.find('\\') == std::string::npos) {
        // Only a bare name is looked up: the Windows folder first, then the system folder, and the
        // first existing file wins.
        for (const int folder : {csidl::kWindows, csidl::kSystem}) {
            const std::string candidate = files.SpecialFolderPath(folder) + "\\" + program;
            if (files.IsExistingFile(candidate)) {
                program = candidate;
                break;
            }
        }
    }
    // A bare name found in neither folder is still checked as given before falling back to
    // kNoCommandFile.
    return files.IsExistingFile(program) ? program : std::string(kNoCommandFile);
}

}  // namespace velnor
