/*
 * The registry is held as a tree of nodes under four fixed roots, and key and value names are
 * matched without regard to case. Keys handed to the program are MemoryKey objects that hold a
 * shared pointer to their node. A deleted key therefore lives on for whoever holds it, marked
 * deleted, and its reads and writes fail. A denial set by DenyChanges blocks changes in that node
 * and in every node below it. The test-side helpers Put, MakeKey, Get, HasKey and ValueNames skip
 * the denial and access checks that the program-facing calls apply.
 */
#include "platform/headless/headless_registry.h"

#include <algorithm>

#include "platform/text.h"

namespace velnor::headless {

using platform::KeyAccess;
using platform::RegistryData;
using platform::RegistryEntry;
using platform::RegistryOutcome;
using platform::RegistryRoot;

// Parents own their children; the child's weak link up avoids an ownership cycle. Roots have an
// empty name and no parent.
struct MemoryRegistry::Node {
    std::string name;
    std::weak_ptr<Node> parent;
    std::vector<std::shared_ptr<Node>> children;
    std::vector<RegistryEntry> values;
    bool deleted = false;
    bool changesDenied = false;

    std::shared_ptr<Node> Child(std::string_view childName) const {
        for (const auto& child : children) {
            if (platform::EqualsNoCase(child->name, childName)) return child;
        }
        return nullptr;
    }
    RegistryEntry* Value(std::string_view valueName) {
        for (RegistryEntry& entry : values) {
            if (platform::EqualsNoCase(entry.name, valueName)) return &entry;
        }
        return nullptr;
    }
    // The walk ends when `lock` yields null, at a root or above a parent that is already gone.
    bool MayChange() const {
        for (const Node* node = this; node != nullptr;) {
            if (node->changesDenied) return false;
            const auto up = node->parent.lock();
            node = up.get();
        }
        return true;
    }
};

namespace {

using Node = MemoryRegistry::Node;

// The names of a subkey path. A leading backslash makes the path invalid (nullopt); empty names
// between or after backslashes are passed over, as the system's registry does.
std::optional<std::vector<std::string>> KeyNames(std::string_view subkey) {
    // The loop splits on backslashes. For "A\\\\B\\" (5 chars) it yields A, skips the empty name,
    // yields B, and stops once start reaches 6. An empty subkey yields no names, which means the
    // root itself.
    if (subkey.starts_with('\\')) return std::nullopt;
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= subkey.size()) {
        const std::size_t end = std::min(subkey.find('\\', start), subkey.size());
        if (end > start) names.emplace_back(subkey.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool IsStringType(std::uint32_t type) {
    return type == platform::regtype::kString || type == platform::regtype::kExpandString ||
           type == platform::regtype::kMultiString;
}

// The system's set call counts a string's terminator that the caller forgot: a string of whole
// UTF-16 characters whose last one is not NUL is stored with a NUL after it.
Bytes StoredBytes(std::uint32_t type, std::span<const std::uint8_t> bytes) {
    Bytes stored(bytes.begin(), bytes.end());
    const std::size_t n = stored.size();
    // "ab" in UTF-16 is 4 bytes ending 0x62,0x00, so 6 bytes are stored. Odd lengths, lengths
    // under 2 and data that already ends in NUL are kept as given.
    if (IsStringType(type) && n >= 2 && n % 2 == 0 && (stored[n - 2] != 0 || stored[n - 1] != 0)) {
        stored.insert(stored.end(), {0, 0});
    }
    return stored;
}

class MemoryKey : public platform::RegistryKey {
public:
    MemoryKey(std::shared_ptr<Node> node, bool writable) : node_(std::move(node)), writable_(writable) {}

    std::optional<RegistryData> Query(std::string_view valueName) override {
        if (node_->deleted) return std::nullopt;
        const RegistryEntry* entry = node_->Value(valueName);
        // A value over the size limit reads as absent, and so does anything in a deleted key. Read
        // access is not needed for writable keys.
        if (entry == nullptr || entry->data.bytes.size() > platform::kMaxRegistryValueBytes) return std::nullopt;
        return entry->data;
    }

    bool Set(std::string_view valueName, std::uint32_t type, std::span<const std::uint8_t> bytes) override {
        if (!MayChange()) return false;
        RegistryData data{type, StoredBytes(type, bytes)};
        // Rewriting a name replaces both type and data but keeps the stored name's spelling and
        // position.
        if (RegistryEntry* entry = node_->Value(valueName)) {
            entry->data = std::move(data);
        } else {
            node_->values.push_back(RegistryEntry{std::string(valueName), std::move(data)});
        }
        return true;
    }

    RegistryOutcome DeleteValue(std::string_view valueName) override {
        // A read-only, deleted or denied key fails here before any lookup, so a missing value only
        // reports Missing on a key that may change.
        if (!MayChange()) return RegistryOutcome::Failed;
        auto& values = node_->values;
        const auto it = std::find_if(values.begin(), values.end(), [&](const RegistryEntry& entry) {
            return platform::EqualsNoCase(entry.name, valueName);
        });
        if (it == values.end()) return RegistryOutcome::Missing;
        values.erase(it);
        return RegistryOutcome::Done;
    }

    std::optional<RegistryEntry> EnumValue(std::uint32_t index, std::uint32_t nameCapacity,
                                           std::uint32_t dataCapacity) override {
        if (node_->deleted || index >= node_->values.size()) return std::nullopt;
        const RegistryEntry& entry = node_->values[index];
        // The name needs its UTF-16 length plus one for the terminator, so "Path" needs a capacity
        // of 5. A value that does not fit looks the same as the end of the list.
        if (Utf8ToUtf16(entry.name).size() + 1 > nameCapacity || entry.data.bytes.size() > dataCapacity) {
            return std::nullopt;
        }
        return entry;
    }

private:
    bool MayChange() const { return writable_ && !node_->deleted && node_->MayChange(); }

    std::shared_ptr<Node> node_;
    bool writable_;
};

}  // namespace

MemoryRegistry::MemoryRegistry() {
    // Any other root number finds no node, so calls on it return null or Failed.
    for (const RegistryRoot root : {platform::regroot::kClassesRoot, platform::regroot::kCurrentUser,
                                    platform::regroot::kLocalMachine, platform::regroot::kUsers}) {
        roots_.emplace_back(root, std::make_shared<Node>());
    }
}

std::shared_ptr<Node> MemoryRegistry::Root(RegistryRoot root) const {
    for (const auto& [number, node] : roots_) {
        if (number == root) return node;
    }
    return nullptr;
}

std::shared_ptr<Node> MemoryRegistry::Find(RegistryRoot root, std::string_view subkey) const {
    std::shared_ptr<Node> node = Root(root);
    const auto names = KeyNames(subkey);
    if (node == nullptr || !names) return nullptr;
    for (const std::string& name : *names) {
        node = node->Child(name);
        if (node == nullptr) return nullptr;
    }
    return node;
}

// `honourDenial` is checked only when a child must be made; existing keys under a denial are
// walked as usual.
std::shared_ptr<Node> MemoryRegistry::FindOrCreate(RegistryRoot root, std::string_view subkey, bool honourDenial) {
    std::shared_ptr<Node> node = Root(root);
    const auto names = KeyNames(subkey);
    if (node == nullptr || !names) return nullptr;
    for (const std::string& name : *names) {
        std::shared_ptr<Node> child = node->Child(name);
        if (child == nullptr) {
            if (honourDenial && !node->MayChange()) return nullptr;
            child = std::make_shared<Node>();
            child->name = name;
            child->parent = node;
            node->children.push_back(child);
        }
        node = std::move(child);
    }
    return node;
}

std::unique_ptr<platform::RegistryKey> MemoryRegistry::OpenKey(RegistryRoot root, std::string_view subkey,
                                                                KeyAccess access) {
    std::shared_ptr<Node> node = Find(root, subkey);
    if (node == nullptr) return nullptr;
    const bool writable = access == KeyAccess::Write;
    // Any access other than Write gives a read-only key, even under a denial.
    if (writable && !node->MayChange()) return nullptr;
    return std::make_unique<MemoryKey>(std::move(node), writable);
}

std::unique_ptr<platform::RegistryKey> MemoryRegistry::CreateKey(RegistryRoot root, std::string_view subkey) {
    std::shared_ptr<Node> node = FindOrCreate(root, subkey, true);
    // FindOrCreate checks denial only when it creates a key, so an existing denied key is refused
    // here.
    if (node == nullptr || !node->MayChange()) return nullptr;
    return std::make_unique<MemoryKey>(std::move(node), true);
}

RegistryOutcome MemoryRegistry::DeleteKey(RegistryRoot root, std::string_view subkey) {
    // An unknown root is a failure, not a missing key.
    if (Root(root) == nullptr) return RegistryOutcome::Failed;
    const std::shared_ptr<Node> node = Find(root, subkey);
    if (node == nullptr) return RegistryOutcome::Missing;
    const std::shared_ptr<Node> parent = node->parent.lock();
    // The root has no parent and cannot be deleted. Keys with subkeys and denied keys also fail.
    if (parent == nullptr || !node->children.empty() || !node->MayChange()) return RegistryOutcome::Failed;
    std::erase(parent->children, node);
    // Keys still open on the node now refuse all reads and writes, and the node can no longer be
    // reached by path.
    node->deleted = true;
    return RegistryOutcome::Done;
}

// Data is stored exactly as given, with no terminator added as Set does, and denial is ignored.
void MemoryRegistry::Put(RegistryRoot root, std::string_view subkey, std::string_view name, RegistryData data) {
    const std::shared_ptr<Node> node = FindOrCreate(root, subkey, false);
    if (node == nullptr) return;
    if (RegistryEntry* entry = node->Value(name)) {
        entry->data = std::move(data);
    } else {
        node->values.push_back(RegistryEntry{std::string(name), std::move(data)});
    }
}

void MemoryRegistry::MakeKey(RegistryRoot root, std::string_view subkey) { FindOrCreate(root, subkey, false); }

// Unlike Query, this reads values over the size limit too.
std::optional<RegistryData> MemoryRegistry::Get(RegistryRoot root, std::string_view subkey, std::string_view name) const {
    const std::shared_ptr<Node> node = Find(root, subkey);
    const RegistryEntry* entry = node == nullptr ? nullptr : node->Value(name);
    if (entry == nullptr) return std::nullopt;
    return entry->data;
}

bool MemoryRegistry::HasKey(RegistryRoot root, std::string_view subkey) const { return Find(root, subkey) != nullptr; }

std::vector<std::string> MemoryRegistry::ValueNames(RegistryRoot root, std::string_view subkey) const {
    std::vector<std::string> names;
    if (const std::shared_ptr<Node> node = Find(root, subkey)) {
        for (const RegistryEntry& entry : node->values) names.push_back(entry.name);
    }
    return names;
}

void MemoryRegistry::DenyChanges(RegistryRoot root, std::string_view subkey) {
    // A missing key is created first, so a test can deny a path before the program makes it.
    if (const std::shared_ptr<Node> node = FindOrCreate(root, subkey, false)) node->changesDenied = true;
}

// ------------------------------------------------------------------------ ScriptedFileProtection

bool ScriptedFileProtection::IsFileProtected(std::string_view path) {
    // Every query is recorded. A path counts as protected only while `hasQuery` is set and the
    // path matches a listed one exactly.
    queried.emplace_back(path);
    return hasQuery && std::find(protectedByQuery.begin(), protectedByQuery.end(), path) != protectedByQuery.end();
}

}  // namespace velnor::headless
