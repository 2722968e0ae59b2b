// An in-memory registry with the rules of the real one, for native tests and for programs that
// have no registry of their own: the four roots, keys created with the keys above them, names
// compared without case, values kept in the order they were first set, string data that misses
// its terminator given one as the system's set call does, writes refused through a key opened for
// reading, keys with subkeys not deleted, and the enumeration's buffer limits. Tests preload it and read it back by root, subkey and name, and
// can make a key refuse changes as a key of another user would.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/protection.h"
#include "platform/registry.h"

namespace velnor::headless {

class MemoryRegistry : public platform::IRegistry {
public:
    MemoryRegistry();

    std::unique_ptr<platform::RegistryKey> OpenKey(platform::RegistryRoot root, std::string_view subkey,
                                                   platform::KeyAccess access) override;
    std::unique_ptr<platform::RegistryKey> CreateKey(platform::RegistryRoot root, std::string_view subkey) override;
    platform::RegistryOutcome DeleteKey(platform::RegistryRoot root, std::string_view subkey) override;

    // --- for tests -------------------------------------------------------------------
    // Sets a value, creating the key and the keys above it (writes are not refused here).
    void Put(platform::RegistryRoot root, std::string_view subkey, std::string_view name, platform::RegistryData data);
    void PutString(platform::RegistryRoot root, std::string_view subkey, std::string_view name, std::string_view text) {
        Put(root, subkey, name, platform::RegistryData::String(text));
    }
    void PutDword(platform::RegistryRoot root, std::string_view subkey, std::string_view name, std::uint32_t value) {
        Put(root, subkey, name, platform::RegistryData::Dword(value));
    }
    void MakeKey(platform::RegistryRoot root, std::string_view subkey);
    // The value as stored; nullopt when the key or the value is missing.
    std::optional<platform::RegistryData> Get(platform::RegistryRoot root, std::string_view subkey,
                                              std::string_view name) const;
    bool HasKey(platform::RegistryRoot root, std::string_view subkey) const;
    // The names of a key's values in enumeration order (empty when the key is missing).
    std::vector<std::string> ValueNames(platform::RegistryRoot root, std::string_view subkey) const;
    // From now on the key and everything below it refuse changes: setting and deleting values,
    // creating and deleting keys fail as without the right to change them.
    void DenyChanges(platform::RegistryRoot root, std::string_view subkey);

    struct Node;

private:
    std::shared_ptr<Node> Root(platform::RegistryRoot root) const;
    std::shared_ptr<Node> Find(platform::RegistryRoot root, std::string_view subkey) const;
    std::shared_ptr<Node> FindOrCreate(platform::RegistryRoot root, std::string_view subkey, bool honourDenial);

    std::vector<std::pair<platform::RegistryRoot, std::shared_ptr<Node>>> roots_;
};

// The system's file protection as a test scripts it: the protection list (or none), and the
// paths the protection query confirms (or no query at all). Paths are compared as given.
class ScriptedFileProtection : public platform::IFileProtection {
public:
    std::optional<std::vector<std::string>> ProtectionListFiles() override {
        ++listRequests;
        return list;
    }
    bool HasProtectionQuery() override { return hasQuery; }
    bool IsFileProtected(std::string_view path) override;

    std::optional<std::vector<std::string>> list;  // nullopt: no list on this system
    bool hasQuery = false;
    std::vector<std::string> protectedByQuery;
    int listRequests = 0;
    std::vector<std::string> queried;  // every path the query was asked about
};

}  // namespace velnor::headless
