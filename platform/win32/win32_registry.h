// The registry over advapi32's wide-character calls, and the system's file protection through
// sfcfiles.dll and sfc.dll loaded from the system folder only.
#pragma once

#include "platform/win32/win32_handles.h"

#include "platform/protection.h"
#include "platform/registry.h"

namespace velnor::platform::win32 {

// Only the four roots the program knows are opened; any other number (0 included) fails.
// Keys are opened with the least access their use needs: KEY_READ for reading,
// KEY_QUERY_VALUE | KEY_SET_VALUE for changing values.
class Win32Registry : public IRegistry {
public:
    std::unique_ptr<RegistryKey> OpenKey(RegistryRoot root, std::string_view subkey, KeyAccess access) override;
    std::unique_ptr<RegistryKey> CreateKey(RegistryRoot root, std::string_view subkey) override;
    // Never deletes a root itself (an empty subkey fails).
    RegistryOutcome DeleteKey(RegistryRoot root, std::string_view subkey) override;
};

class Win32FileProtection : public IFileProtection {
public:
    std::optional<std::vector<std::string>> ProtectionListFiles() override;
    bool HasProtectionQuery() override;
    bool IsFileProtected(std::string_view path) override;

private:
    using IsFileProtectedFn = BOOL(WINAPI*)(HANDLE rpc, LPCWSTR path);
    // Loads sfc.dll at the first question and keeps it for the program's life.
    IsFileProtectedFn Query();

    bool queryLooked_ = false;
    UniqueModule sfc_;
    IsFileProtectedFn isFileProtected_ = nullptr;
};

// Loads a system library from the system folder and nowhere else: with the loader's search flag
// where the system knows it, else by its full path in the system folder. Null when it is not
// there.
UniqueModule LoadSystemLibrary(const wchar_t* fileName);

// Makes the loader search only the system folder for libraries loaded by name from now on, so
// that a library planted beside the program or in the working folder is never loaded. Where the
// system lacks that call, the working folder is at least taken out of the search. False when
// neither could be done.
bool RestrictLibrarySearchToSystemFolder();

}  // namespace velnor::platform::win32
