#include "platform/win32/win32_registry.h"

namespace velnor::platform::win32 {

namespace {

HKEY RootKey(RegistryRoot root) {
    switch (root) {
        case regroot::kClassesRoot: return HKEY_CLASSES_ROOT;
        case regroot::kCurrentUser: return HKEY_CURRENT_USER;
        case regroot::kLocalMachine: return HKEY_LOCAL_MACHINE;
        case regroot::kUsers: return HKEY_USERS;
        default: return nullptr;
    }
}

RegistryOutcome OutcomeOf(LSTATUS status) {
    if (status == ERROR_SUCCESS) return RegistryOutcome::Done;
    if (status == ERROR_FILE_NOT_FOUND) return RegistryOutcome::Missing;
    return RegistryOutcome::Failed;
}

// A value whose size changes between the size query and the read is asked again this often.
constexpr int kQueryAttempts = 3;

class Win32Key : public RegistryKey {
public:
    explicit Win32Key(UniqueKey key) : key_(std::move(key)) {}

    std::optional<RegistryData> Query(std::string_view valueName) override {
        const std::wstring name = Wide(valueName);
        for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
            DWORD type = 0, size = 0;
            if (::RegQueryValueExW(key_.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
                return std::nullopt;
            }
            if (size > kMaxRegistryValueBytes) return std::nullopt;
            RegistryData data{type, Bytes(size)};
            const LSTATUS status = ::RegQueryValueExW(key_.get(), name.c_str(), nullptr, &type, data.bytes.data(), &size);
            if (status == ERROR_MORE_DATA) continue;
            if (status != ERROR_SUCCESS) return std::nullopt;
            data.type = type;
            data.bytes.resize(size);
            return data;
        }
        return std::nullopt;
    }

    bool Set(std::string_view valueName, std::uint32_t type, std::span<const std::uint8_t> bytes) override {
        // The system's set call looks at the character after a string's data to see whether the
        // caller forgot the terminator; two zero bytes after the data make that look certain.
        Bytes buffer(bytes.begin(), bytes.end());
        buffer.insert(buffer.end(), {0, 0});
        return ::RegSetValueExW(key_.get(), Wide(valueName).c_str(), 0, type, buffer.data(),
                                static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
    }

    RegistryOutcome DeleteValue(std::string_view valueName) override {
        return OutcomeOf(::RegDeleteValueW(key_.get(), Wide(valueName).c_str()));
    }

    std::optional<RegistryEntry> EnumValue(std::uint32_t index, std::uint32_t nameCapacity,
                                           std::uint32_t dataCapacity) override {
        if (nameCapacity == 0) return std::nullopt;
        name_.assign(nameCapacity, L'\0');
        data_.assign(dataCapacity, 0);
        DWORD nameLength = nameCapacity, size = dataCapacity, type = 0;
        if (::RegEnumValueW(key_.get(), index, name_.data(), &nameLength, nullptr, &type, data_.data(), &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        if (nameLength >= nameCapacity || size > dataCapacity) return std::nullopt;
        return RegistryEntry{Narrow(std::wstring_view(name_.data(), nameLength)),
                             RegistryData{type, Bytes(data_.begin(), data_.begin() + size)}};
    }

private:
    UniqueKey key_;
    std::wstring name_;
    Bytes data_;
};

}  // namespace

std::unique_ptr<RegistryKey> Win32Registry::OpenKey(RegistryRoot root, std::string_view subkey, KeyAccess access) {
    const HKEY rootKey = RootKey(root);
    if (rootKey == nullptr) return nullptr;
    const REGSAM rights = access == KeyAccess::Read ? KEY_READ : KEY_QUERY_VALUE | KEY_SET_VALUE;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(rootKey, Wide(subkey).c_str(), 0, rights, &key) != ERROR_SUCCESS) return nullptr;
    return std::make_unique<Win32Key>(UniqueKey(key));
}

std::unique_ptr<RegistryKey> Win32Registry::CreateKey(RegistryRoot root, std::string_view subkey) {
    const HKEY rootKey = RootKey(root);
    if (rootKey == nullptr) return nullptr;
    HKEY key = nullptr;
    if (::RegCreateKeyExW(rootKey, Wide(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return std::make_unique<Win32Key>(UniqueKey(key));
}

RegistryOutcome Win32Registry::DeleteKey(RegistryRoot root, std::string_view subkey) {
    const HKEY rootKey = RootKey(root);
    if (rootKey == nullptr || subkey.empty()) return RegistryOutcome::Failed;
    return OutcomeOf(::RegDeleteKeyW(rootKey, Wide(subkey).c_str()));
}

// ------------------------------------------------------------------------ file protection

namespace {

// One entry of the protection list: three texts, of which the second is the protected file's
// name with environment variables (%SystemRoot% ...).
struct ProtectionListEntry {
    PWSTR sourceFileName;
    PWSTR fileName;
    PWSTR infName;
};
using SfcGetFilesFn = LONG(WINAPI*)(ProtectionListEntry** entries, ULONG* count);

// The entry's file name, expanded; empty when it is empty or cannot be read.
std::string ExpandedFileName(const ProtectionListEntry& entry) {
    const int length = ::lstrlenW(entry.fileName);  // 0 for a null or unreadable text
    if (length <= 0 || ::IsBadReadPtr(entry.fileName, static_cast<UINT_PTR>(length) * sizeof(wchar_t))) return {};
    const DWORD needed = ::ExpandEnvironmentStringsW(entry.fileName, nullptr, 0);
    if (needed == 0) return {};
    std::wstring expanded(needed, L'\0');
    const DWORD written = ::ExpandEnvironmentStringsW(entry.fileName, expanded.data(), needed);
    if (written == 0 || written > needed) return {};
    expanded.resize(written - 1);  // the terminating NUL
    return Narrow(expanded);
}

}  // namespace

std::optional<std::vector<std::string>> Win32FileProtection::ProtectionListFiles() {
    const UniqueModule library = LoadSystemLibrary(L"sfcfiles.dll");
    const auto getFiles = ProcedureOf<SfcGetFilesFn>(library.get(), "SfcGetFiles");
    if (getFiles == nullptr) return std::nullopt;
    ProtectionListEntry* entries = nullptr;
    ULONG count = 0;
    if (getFiles(&entries, &count) < 0 || entries == nullptr || count < 1) return std::nullopt;
    // The texts live in the library: copied before it is freed.
    std::vector<std::string> files;
    for (ULONG i = 0; i < count; ++i) {
        std::string file = ExpandedFileName(entries[i]);
        if (!file.empty()) files.push_back(std::move(file));
    }
    return files;
}

Win32FileProtection::IsFileProtectedFn Win32FileProtection::Query() {
    if (!queryLooked_) {
        queryLooked_ = true;
        sfc_ = LoadSystemLibrary(L"sfc.dll");
        isFileProtected_ = ProcedureOf<IsFileProtectedFn>(sfc_.get(), "SfcIsFileProtected");
    }
    return isFileProtected_;
}

bool Win32FileProtection::HasProtectionQuery() { return Query() != nullptr; }

bool Win32FileProtection::IsFileProtected(std::string_view path) {
    const IsFileProtectedFn query = Query();
    return query != nullptr && query(nullptr, Wide(path).c_str()) != FALSE;
}

UniqueModule LoadSystemLibrary(const wchar_t* fileName) {
    UniqueModule library(::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    // Systems without the search flags refuse them as an invalid parameter; a library that is
    // simply missing fails otherwise, and is not looked for anywhere else.
    if (library || ::GetLastError() != ERROR_INVALID_PARAMETER) return library;
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return library;
    const std::wstring path = std::wstring(folder, length) + L"\\" + fileName;
    library.reset(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    return library;
}

bool RestrictLibrarySearchToSystemFolder() {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD flags);
    if (const auto setDefaultFolders = ProcedureOf<SetDefaultDllDirectoriesFn>(kernel, "SetDefaultDllDirectories")) {
        if (setDefaultFolders(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
    }
    using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR folder);
    const auto setFolder = ProcedureOf<SetDllDirectoryFn>(kernel, "SetDllDirectoryW");
    return setFolder != nullptr && setFolder(L"") != FALSE;
}

}  // namespace velnor::platform::win32
