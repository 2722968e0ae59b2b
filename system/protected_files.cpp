#include "system/protected_files.h"

#include "model/context.h"
#include "platform/text.h"
#include "text/text.h"

namespace velnor {

using namespace platform;

namespace {

constexpr const char* kBootFiles[] = {"ntldr", "boot.ini", "pagefile.sys", "NTDETECT.COM"};

// The query protects the system's own core library wherever it protects anything.
bool ProtectionQueryWorks(Context& ctx) {
    IFileProtection& protection = ctx.platform.protection;
    if (!protection.HasProtectionQuery()) return false;
    const std::string systemFolder = ctx.files.SpecialFolderPath(csidl::kSystem);
    return !systemFolder.empty() && protection.IsFileProtected(systemFolder + "\\kernel32.dll");
}

}  // namespace

std::size_t BuildProtectedFileList(Context& ctx) {
    ProtectedFileStore& store = ctx.protectedFiles;
    store = ProtectedFileStore{};
    const auto listed = ctx.platform.protection.ProtectionListFiles();
    const bool queryWorks = ProtectionQueryWorks(ctx);
    if (!listed && !queryWorks) return 0;

    if (listed) store.ProtectedFiles = *listed;
    // The boot files on the Windows folder's drive and on C:.
    for (const std::string& root : {FirstChars(ctx.files.SpecialFolderPath(csidl::kWindows), 3), std::string("C:\\")}) {
        for (const char* name : kBootFiles) store.ProtectedFiles.push_back(root + name);
    }
    store.upper.reserve(store.ProtectedFiles.size());
    for (const std::string& file : store.ProtectedFiles) store.upper.push_back(UpperCase(file));
    store.systemQueryUsable = queryWorks;
    return store.ProtectedFiles.size();
}

bool IsProtectedSystemFile(Context& ctx, std::string_view path) {
    const ProtectedFileStore& store = ctx.protectedFiles;
    const std::string upperPath = UpperCase(path);
    // By position: a handler run inside a yield may rebuild the store.
    for (std::size_t i = 0; i < store.upper.size(); ++i) {
        if (store.upper[i] == upperPath) return true;
        ctx.platform.loop.Yield();
    }
    return store.systemQueryUsable && ctx.platform.protection.IsFileProtected(path);
}

}  // namespace velnor
