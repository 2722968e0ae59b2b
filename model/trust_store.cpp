/*
 * Answers the trust tests against the loaded lists. The text is upper-cased once and compared with
 * entries that were upper-cased at load. The walk never goes past the list's count, the consult
 * cap or the number of stored entries. Files and registry values need an exact match, while
 * folders match on a whole-component prefix.
 */
#include "model/trust_store.h"

#include <algorithm>

#include "model/context.h"
#include "platform/text.h"

namespace velnor {

namespace {

// The entries a test may look at.
std::size_t Consulted(const TrustList& list) {
    // A count of 40000 is cut to 32767, and a count larger than upper's size is cut to that size,
    // so indexing stays in range.
    const auto limit = static_cast<std::size_t>(std::min(list.count, kMaxConsultedTrustEntries));
    return std::min(limit, list.upper.size());
}

bool EqualsAnEntry(const TrustList& list, std::string_view text) {
    if (text.empty()) return false;
    const std::string upper = platform::UpperCase(text);
    const std::size_t n = Consulted(list);
    for (std::size_t i = 0; i < n; ++i) {
        if (!list.upper[i].empty() && list.upper[i] == upper) return true;
    }
    return false;
}

}  // namespace

TrustList& TrustListOf(Context& ctx, TrustKind kind) {
    switch (kind) {
        case TrustKind::Files: return ctx.trust.TrustedFiles;
        case TrustKind::Folders: return ctx.trust.TrustedFolders;
        case TrustKind::Registry: break;
    }
    // Registry, and any value outside the enum, maps to the registry list.
    return ctx.trust.TrustedRegistry;
}

bool IsFileTrusted(const Context& ctx, std::string_view path) { return EqualsAnEntry(ctx.Trust().TrustedFiles, path); }

bool IsRegistryTrusted(const Context& ctx, std::string_view keyPath) {
    return EqualsAnEntry(ctx.Trust().TrustedRegistry, keyPath);
}

bool IsFolderTrusted(const Context& ctx, std::string_view path) {
    if (path.empty()) return false;
    const TrustList& list = ctx.Trust().TrustedFolders;
    const std::string upper = platform::UpperCase(path);
    const std::size_t n = Consulted(list);
    for (std::size_t i = 0; i < n; ++i) {
        std::string_view entry = list.upper[i];
        // A drive root (D:\) ends in its separator; so may an entry typed by hand.
        if (!entry.empty() && entry.back() == '\\') entry.remove_suffix(1);
        // An entry that was only a separator is empty after the trim and is skipped; a path
        // shorter than the entry cannot lie below it.
        if (entry.empty() || upper.size() < entry.size()) continue;
        if (upper.compare(0, entry.size(), entry) != 0) continue;
        // C:\TEMP covers C:\TEMP and C:\TEMP\x, never C:\TEMP2 or C:\Templates.
        if (upper.size() == entry.size() || upper[entry.size()] == '\\') return true;
    }
    return false;
}

}  // namespace velnor
