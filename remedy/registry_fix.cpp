// The registry fix: each row's value is deleted or reset to the value its information names.
#include <array>
#include <charconv>

#include "model/context.h"
#include "model/result_lists.h"
#include "remedy/fix_actions.h"
#include "remedy/fix_rows.h"
#include "system/registry_access.h"
#include "text/text.h"

namespace velnor {

namespace {

// How the unnamed value is shown in a row.
constexpr std::string_view kDefaultValueName = "(Default)";
// Key path texts of some rows go on with the value found: "<key path> => <data>".
constexpr std::string_view kFoundValueSeparator = " =>";

// Matched against exactly the first 15 characters of the information, so each prefix is 15
// characters long; for example, "Bad DWORD Value".
struct ActionPrefix {
    std::string_view prefix;  // the first 15 characters of the information
    RegistryAction action;
};
constexpr std::array<ActionPrefix, 6> kActions = {{
    {"Malware Startup", RegistryAction::DeleteValue},
    {"Startup Virus (", RegistryAction::DeleteValue},
    {"Bad String Valu", RegistryAction::WriteString},
    {"Bad DWORD Value", RegistryAction::WriteDword},
    {"Useless Value, ", RegistryAction::DeleteValue},
    {"Startup Dangero", RegistryAction::DeleteValue},
}};

}  // namespace

// Example: the key path "HKLM\Software\Run\Value => C:\x.exe" is cut at " =>", which gives the
// root "HKLM" and the subkey "Software\Run". The last part of the path is dropped because the
// value name comes from the row's name.
RegistryFix ParseRegistryFix(std::string_view valueName, std::string_view keyPath, std::string_view information) {
    RegistryFix fix;
    if (const std::size_t found = keyPath.find(kFoundValueSeparator); found != std::string_view::npos) {
        keyPath = keyPath.substr(0, found);
    }
    // With no backslash, the whole text is the root name and the subkey stays empty.
    const std::size_t rootEnd = keyPath.find('\\');
    fix.rootName = std::string(keyPath.substr(0, rootEnd));
    if (rootEnd != std::string_view::npos) {
        const std::string_view rest = keyPath.substr(rootEnd + 1);
        const std::size_t last = rest.rfind('\\');
        fix.subkey = std::string(last == std::string_view::npos ? std::string_view() : rest.substr(0, last));
    }
    fix.valueName = valueName == kDefaultValueName ? std::string() : std::string(valueName);
    // With "Bad DWORD Value: 1", the expected value is "1": the text after the first colon, less
    // its leading blank. Without a colon, it stays empty.
    if (const std::size_t colon = information.find(':'); colon != std::string_view::npos) {
        fix.expected = TrimLeadingBlank(information.substr(colon + 1));
    }
    // Information shorter than 15 characters is compared whole, matches no prefix and leaves the
    // action at None.
    const std::string_view head = information.substr(0, 15);
    for (const ActionPrefix& a : kActions) {
        if (head == a.prefix) fix.action = a.action;
    }
    return fix;
}

// Parsed as 64 bits, so "-1" and "4294967295" are both accepted and give the same bits 0xFFFFFFFF.
// Empty text, blanks, a leading "+", trailing characters or values out of range give nothing.
std::optional<std::uint32_t> DwordFromText(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    if (value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

namespace {

// Carries out the row's action; true when the registry now holds what the row asked for.
bool ApplyRegistryFix(platform::IRegistry& registry, const RegistryFix& fix) {
    const platform::RegistryRoot root = RegistryRootFromName(fix.rootName);
    switch (fix.action) {
        // None returns false, so a row whose action was not recognized is marked as failed.
        case RegistryAction::DeleteValue: return DeleteRegistryValue(registry, root, fix.subkey, fix.valueName);
        case RegistryAction::WriteString: return WriteStringValue(registry, root, fix.subkey, fix.valueName, fix.expected);
        case RegistryAction::WriteDword: {
            const auto value = DwordFromText(fix.expected);
            // The unsigned value is written as int32 with the same bits; text that is not a valid
            // number fails before any write.
            return value && WriteDwordValue(registry, root, fix.subkey, fix.valueName, static_cast<std::int32_t>(*value));
        }
        case RegistryAction::None: return false;
    }
    return false;
}

struct RegistryFixMark {
    const char* info;
    int icon;
};

// DeleteValue and None share the deletion text; a None row never gets here because
// ApplyRegistryFix fails for it.
RegistryFixMark MarkOf(RegistryAction action) {
    switch (action) {
        case RegistryAction::WriteString: return {kStringFixedInfo, kIconValueFixed};
        case RegistryAction::WriteDword: return {kDwordFixedInfo, kIconDwordFixed};
        case RegistryAction::DeleteValue:
        case RegistryAction::None: break;
    }
    return {kValueDeletedInfo, kIconValueFixed};
}

void FixRegistryRow(Context& ctx, ui::ListView& list, int row) {
    const std::string name = list.Text(row, kColumnName);
    const RegistryFix fix = ParseRegistryFix(name, list.Text(row, kColumnPath), list.Text(row, kColumnInfo));
    if (!ApplyRegistryFix(ctx.platform.registry, fix)) {
        // The value stays as the scan found it: the row must not look fixed.
        MarkRow(list, row, kFailedMark, name);
        list.SetText(row, kColumnInfo, kRegistryNotFixedInfo);
        return;
    }
    const RegistryFixMark mark = MarkOf(fix.action);
    list.SetIcon(row, mark.icon);
    MarkRow(list, row, kDoneMark, name);
    list.SetText(row, kColumnInfo, mark.info);
}

}  // namespace

void FixRegistryRows(Context& ctx, ui::ListView& list, FixScope scope) {
    // The snapshot is taken before the confirmation, so a refill while the question is open ends
    // the walk at its first row.
    const std::uint32_t listsAtStart = ctx.flags.ListsRefilled;
    if (!ConfirmFix(ctx, list, scope, IsRowMarked)) return;
    WalkRowsToFix(ctx, list, scope, kListFixScrollThreshold, IsRowMarked, listsAtStart,
                  [&](int row) { FixRegistryRow(ctx, list, row); });
}

}  // namespace velnor
