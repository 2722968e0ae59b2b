// The registry fix: each row's value is deleted or reset to the value its information names.
#include <array>
#include <charconv>

#include "model/context.h"
#include "model/result_lists.h"
#include "remedy/fix_actions.h"
#include "remedy/fix_rows.h"
#include "text/text.h"

namespace velnor {

namespace {

// How the unnamed value is shown in a row.
constexpr std::string_view kDefaultValueName = "(Default)";
// Key path texts of some rows go on with the value found: "<key path> => <data>".
constexpr std::string_view kFoundValueSeparator = " =>";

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

RegistryFix ParseRegistryFix(std::string_view valueName, std::string_view keyPath, std::string_view information) {
    RegistryFix fix;
    if (const std::size_t found = keyPath.find(kFoundValueSeparator); found != std::string_view::npos) {
        keyPath = keyPath.substr(0, found);
    }
    const std::size_t rootEnd = keyPath.find('\\');
    fix.rootName = std::string(keyPath.substr(0, rootEnd));
    if (rootEnd != std::string_view::npos) {
        const std::string_view rest = keyPath.substr(rootEnd + 1);
        const std::size_t last = rest.rfind('\\');
        fix.subkey = std::string(last == std::string_view::npos ? std::string_view() : rest.substr(0, last));
    }
    fix.valueName = valueName == kDefaultValueName ? std::string() : std::string(valueName);
    if (const std::size_t colon = information.find(':'); colon != std::string_view::npos) {
        fix.expected = TrimLeadingBlank(information.substr(colon + 1));
    }
    const std::string_view head = information.substr(0, 15);
    for (const ActionPrefix& a : kActions) {
        if (head == a.prefix) fix.action = a.action;
    }
    return fix;
}

std::optional<std::uint32_t> DwordFromText(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    if (value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void FixRegistryRows(Context& ctx, ui::ListView& list, FixScope scope) {
    // PENDING: the registry writers of the system layer.
    static_cast<void>(ctx);
    static_cast<void>(list);
    static_cast<void>(scope);
}

}  // namespace velnor
