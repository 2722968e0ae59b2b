/*
 * Turns the texts the update judges into values: ReadUpdateInfo cuts the page's block at every "~"
 * and fills UpdateInfo field by field, and LocalDatabaseCount reads the caption of lbWorm.
 */
#include "update/update_info.h"

#include <vector>

#include "text/text.h"

namespace velnor {

UpdateInfo ReadUpdateInfo(std::string_view page) {
    constexpr std::size_t kStartWithoutMarker = 11;  // the twelfth character
    const std::size_t marker = page.find(kUpdateInfoMarker);
    // A page shorter than the start point yields an empty block.
    const std::size_t start = marker == std::string_view::npos ? kStartWithoutMarker : marker + kUpdateInfoMarker.size();
    const std::vector<std::string_view> fields = SplitPieces(start < page.size() ? page.substr(start) : std::string_view(), '~');

    UpdateInfo info;
    const auto field = [&fields](std::size_t i) { return i < fields.size() ? std::optional(fields[i]) : std::nullopt; };
    std::optional<std::int32_t>* const numbers[] = {&info.field1, &info.field2, &info.entryCount};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto text = field(i);
        if (!text) return info;
        *numbers[i] = ParseInt32(*text);
        // A field that is not a number stops the reading, so news and headline stay unset and
        // Complete() is false.
        if (!*numbers[i]) return info;
    }
    if (const auto news = field(3)) info.news = std::string(*news);
    if (const auto headline = field(4)) info.headline = std::string(*headline);
    return info;
}

std::optional<std::int32_t> LocalDatabaseCount(std::string_view lbWormCaption) {
    // A caption of two characters or fewer holds no count.
    if (lbWormCaption.size() <= 2) return std::nullopt;
    return ParseInt32(lbWormCaption.substr(2));
}

}  // namespace velnor
