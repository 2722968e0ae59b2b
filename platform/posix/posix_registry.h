// Linux has no registry and no list of files the system protects. Rather than an in-memory
// registry that would accept writes and forget them when the program ends, the Linux machine
// answers as an empty registry that refuses every change: reads find nothing (empty text, 0,
// no values), and every write or delete reports failure, so nothing claims to be saved.
#pragma once

#include "platform/protection.h"
#include "platform/registry.h"

namespace velnor::platform::posix {

class PosixRegistry : public IRegistry {
public:
    std::unique_ptr<RegistryKey> OpenKey(RegistryRoot, std::string_view, KeyAccess) override { return nullptr; }
    std::unique_ptr<RegistryKey> CreateKey(RegistryRoot, std::string_view) override { return nullptr; }
    RegistryOutcome DeleteKey(RegistryRoot, std::string_view) override { return RegistryOutcome::Failed; }
};

class PosixFileProtection : public IFileProtection {
public:
    std::optional<std::vector<std::string>> ProtectionListFiles() override { return std::nullopt; }
    bool HasProtectionQuery() override { return false; }
    bool IsFileProtected(std::string_view) override { return false; }
};

}  // namespace velnor::platform::posix
