// The machine's registry as the program reaches it: keys named by a root and a subkey path,
// values by name (the empty name is the key's unnamed value), data as the type and the raw bytes
// that the registry holds. Names and paths are UTF-8 here; win32 binds this to the wide
// advapi32 calls, headless keeps an in-memory registry with the same rules.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace velnor::platform {

// A root key, numbered as the registry numbers its predefined handles; 0 names no root, and
// every operation on it fails.
using RegistryRoot = std::uint32_t;

namespace regroot {
inline constexpr RegistryRoot kNone = 0;
inline constexpr RegistryRoot kClassesRoot = 0x80000000;
inline constexpr RegistryRoot kCurrentUser = 0x80000001;
inline constexpr RegistryRoot kLocalMachine = 0x80000002;
inline constexpr RegistryRoot kUsers = 0x80000003;
}  // namespace regroot

// Value types, numbered as the registry numbers them.
namespace regtype {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kString = 1;        // REG_SZ
inline constexpr std::uint32_t kExpandString = 2;  // REG_EXPAND_SZ
inline constexpr std::uint32_t kBinary = 3;        // REG_BINARY
inline constexpr std::uint32_t kDword = 4;         // REG_DWORD (little-endian)
inline constexpr std::uint32_t kMultiString = 7;   // REG_MULTI_SZ
}  // namespace regtype

// A value larger than this is not read: the registry is outside input, and one planted value
// must not make the program allocate without bound.
inline constexpr std::size_t kMaxRegistryValueBytes = 4u << 20;

// A value's type and its bytes exactly as stored (a string's terminating NUL is there only when
// the writer stored one).
struct RegistryData {
    std::uint32_t type = regtype::kNone;
    Bytes bytes;

    // The forms other programs usually store: UTF-16LE text with its terminating NUL.
    static RegistryData String(std::string_view utf8, std::uint32_t type = regtype::kString) {
        Bytes bytes = Utf8ToUtf16LeBytes(utf8);
        bytes.insert(bytes.end(), {0, 0});
        return RegistryData{type, std::move(bytes)};
    }
    // Each text with its NUL, then one more NUL.
    static RegistryData MultiString(const std::vector<std::string>& texts) {
        RegistryData data{regtype::kMultiString, {}};
        for (const std::string& text : texts) {
            const Bytes part = String(text).bytes;
            data.bytes.insert(data.bytes.end(), part.begin(), part.end());
        }
        data.bytes.insert(data.bytes.end(), {0, 0});
        return data;
    }
    static RegistryData Dword(std::uint32_t value) {
        return RegistryData{regtype::kDword,
                            {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
    }
    static RegistryData Binary(Bytes bytes) { return RegistryData{regtype::kBinary, std::move(bytes)}; }

    bool operator==(const RegistryData&) const = default;
};

// One value met by an enumeration.
struct RegistryEntry {
    std::string name;
    RegistryData data;
};

// How a delete ended: done, nothing of that name was there, or it failed (no access, a key that
// still has subkeys, no such root).
enum class RegistryOutcome { Done, Missing, Failed };

// An open key; closed when the object goes.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;

    // The value's type and bytes; nullopt when there is no such value, it cannot be read, or it
    // is larger than kMaxRegistryValueBytes.
    virtual std::optional<RegistryData> Query(std::string_view valueName) = 0;
    // Stores the bytes with the type (creating or replacing the value); false when refused.
    virtual bool Set(std::string_view valueName, std::uint32_t type, std::span<const std::uint8_t> bytes) = 0;
    virtual RegistryOutcome DeleteValue(std::string_view valueName) = 0;
    // The value at a 0-based position of the key's enumeration order, given buffers of
    // `nameCapacity` UTF-16 characters (its NUL included) and `dataCapacity` bytes, as the
    // registry's enumeration call takes them; nullopt when there is no value at that position
    // or its name or data does not fit.
    virtual std::optional<RegistryEntry> EnumValue(std::uint32_t index, std::uint32_t nameCapacity,
                                                   std::uint32_t dataCapacity) = 0;
};

// What an opened key is used for: reading values, or changing them.
enum class KeyAccess { Read, Write };

class IRegistry {
public:
    virtual ~IRegistry() = default;

    // null when the key does not exist or cannot be opened for that use.
    virtual std::unique_ptr<RegistryKey> OpenKey(RegistryRoot root, std::string_view subkey, KeyAccess access) = 0;
    // Opens the key for writing, creating it and the keys above it that are missing; null on
    // failure.
    virtual std::unique_ptr<RegistryKey> CreateKey(RegistryRoot root, std::string_view subkey) = 0;
    // Deletes a key that has no subkeys.
    virtual RegistryOutcome DeleteKey(RegistryRoot root, std::string_view subkey) = 0;
};

}  // namespace velnor::platform
