/*
 * Checks and normalises Windows drive path texts, "X:" plus components, without touching the file
 * system. WholeDrivePath strips a device prefix, splits on either separator and resolves "." and
 * "..". IsWholeDrivePath tells whether that result would be unchanged. PathBelow compares two
 * whole paths ignoring ASCII case, and StepsBelow builds on both to give the names from a root
 * down to a path.
 */
#include "text/drive_path.h"

#include <algorithm>
#include <vector>

namespace velnor {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "\\?\" and "\\.\" with either separator.
std::string_view WithoutDevicePrefix(std::string_view text) {
    // Four characters are needed: two separators, "?" or ".", and a third separator.
    if (text.size() >= 4 && IsSeparator(text[0]) && IsSeparator(text[1]) && (text[2] == '?' || text[2] == '.') &&
        IsSeparator(text[3])) {
        text.remove_prefix(4);
    }
    return text;
}

}  // namespace

std::optional<std::string> WholeDrivePath(std::string_view text) {
    // An embedded NUL would cut the path short at the system call, so such text is refused before
    // anything else.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    text = WithoutDevicePrefix(text);
    if (text.size() < 2 || !IsLetter(text[0]) || text[1] != ':') return std::nullopt;
    std::vector<std::string_view> components;
    std::string_view rest = text.substr(2);
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const std::string_view component = rest.substr(0, end);
        // Also drops the separator that ended the component, unless the text ended there.
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        // Empty components come from runs of separators or a trailing one.
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            // ".." at the root pops nothing: "E:\a\..\..\x" keeps only "x" and gives "E:\x".
            if (!components.empty()) components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    std::string whole{text[0], ':', '\\'};
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) whole += '\\';
        whole.append(components[i]);
    }
    return whole;
}

bool IsWholeDrivePath(std::string_view text) {
    if (text.size() < 3 || !IsLetter(text[0]) || text[1] != ':' || text[2] != '\\') return false;
    if (text.size() == 3) return true;
    std::size_t start = 3;
    // The pass at == size closes the last component, so a trailing "\" shows up as an empty
    // component and is rejected.
    for (std::size_t at = 3; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '\\') {
            // "/" and NUL never appear in a whole path; WholeDrivePath would change or refuse
            // them.
            if (text[at] == '/' || text[at] == '\0') return false;
            continue;
        }
        const std::string_view component = text.substr(start, at - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = at + 1;
    }
    return true;
}

std::string DriveRootOf(std::string_view wholePath) { return std::string(wholePath.substr(0, 3)); }

std::optional<StepsFromRoot> StepsBelow(std::string_view rootText, std::string_view pathText) {
    auto root = WholeDrivePath(rootText);
    const auto path = WholeDrivePath(pathText);
    const auto below = root && path ? PathBelow(*root, *path) : std::nullopt;
    if (!below) return std::nullopt;
    StepsFromRoot steps{std::move(*root), {}};
    // Splits on "\"; an empty `below` adds no names. For root "E:\a" and path "e:\A\b\c" the names
    // are "b" and "c".
    for (std::size_t start = 0; start < below->size();) {
        const std::size_t end = std::min(below->find('\\', start), below->size());
        steps.names.push_back(below->substr(start, end - start));
        start = end + 1;
    }
    return steps;
}

std::string ParentOf(std::string_view wholePath) {
    const std::size_t last = wholePath.find_last_of('\\');
    // A last separator at index 2 is the root's own, so "E:\a" gives "E:\".
    if (last == std::string_view::npos || last < 3) return std::string(wholePath.substr(0, 3));
    return std::string(wholePath.substr(0, last));
}

std::optional<std::string> PathBelow(std::string_view wholeRoot, std::string_view wholePath) {
    // Trims a trailing separator from any root but the bare drive root.
    if (wholeRoot.size() > 3 && wholeRoot.back() == '\\') wholeRoot.remove_suffix(1);
    if (wholePath.size() < wholeRoot.size()) return std::nullopt;
    for (std::size_t i = 0; i < wholeRoot.size(); ++i) {
        if (Upper(wholeRoot[i]) != Upper(wholePath[i])) return std::nullopt;
    }
    std::string_view rest = wholePath.substr(wholeRoot.size());
    // The root "E:\" ends in its separator; any other root must end where a component ends.
    if (wholeRoot.size() > 3 || wholeRoot.back() != '\\') {
        // Stops "E:\ab" from counting as below "E:\a": the rest, "b", does not start with a
        // separator.
        if (!rest.empty() && rest.front() != '\\') return std::nullopt;
        if (!rest.empty()) rest.remove_prefix(1);
    }
    return std::string(rest);
}

}  // namespace velnor
