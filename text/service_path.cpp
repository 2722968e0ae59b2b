/*
 * Turns a service's configured command line into its executable path by first removing native path
 * prefixes, then choosing between the quoted part, the text before the first blank and the whole
 * line.
 */
#include "text/service_path.h"

#include "text/text.h"

namespace velnor {

std::string ServiceExecutablePath(std::string_view configured) {
    // Positions are counted in UTF-16 units, as the system stores the text.
    std::u16string text = Utf8ToUtf16(configured);
    const std::u16string native = u"\\??\\";
    for (auto at = text.find(native); at != std::u16string::npos; at = text.find(native, at)) text.erase(at, native.size());

    if (!text.empty() && text[0] == u'"') {
        const auto close = text.find(u'"', 1);
        return Utf16ToUtf8(text.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
    }
    const auto blank = text.find(u' ');
    if (blank == std::u16string::npos) return Utf16ToUtf8(text);
    const std::size_t t = blank + 1;  // 1-based position of the blank
    const std::u16string beforeBlank = text.substr(0, blank);
    // t <= 4 keeps t - 5 in range. For "C:\a.exe /s" the blank is at index 8, so t is 9 and
    // text[4] is the full stop, and the path ends before the blank.
    if (t <= 4 || text[t - 5] == u'.') return Utf16ToUtf8(beforeBlank);
    if (text.size() >= 4 && text[text.size() - 4] == u'.') return Utf16ToUtf8(text);
    return Utf16ToUtf8(beforeBlank);
}

}  // namespace velnor
