// The texts the online update judges: the block of the update-information page and the entry
// count the Database panel shows. Pure functions over the texts, so that any bytes a server
// sends can be tried on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velnor {

inline constexpr std::string_view kUpdateInfoMarker = "[UpdateInfo]";

// The block of an update-information page: after "[UpdateInfo]", split at every "~". Fields
// are taken in order and the reading stops at the first that fails, so a page that breaks off
// still yields the fields before the break.
struct UpdateInfo {
    std::optional<std::int32_t> field1, field2;
    std::optional<std::int32_t> entryCount;  // field 3
    std::optional<std::string> news;         // field 4
    std::optional<std::string> headline;     // field 5
    // All five fields are there and the first three are numbers.
    bool Complete() const { return headline.has_value(); }
};

// The block starts after the first marker; without one, at the twelfth character of the page.
UpdateInfo ReadUpdateInfo(std::string_view page);

// The installed database's entry count from the caption of lbWorm (": " and the count, read
// from its third character); nullopt for the ": -" of a database that did not load.
std::optional<std::int32_t> LocalDatabaseCount(std::string_view lbWormCaption);

}  // namespace velnor
