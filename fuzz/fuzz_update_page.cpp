// Arbitrary bytes as an update-information page and as a downloaded database part: the block's
// fields, the length rule and the format check never read outside the bytes, and they agree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/signature_database.h"
#include "update/update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const velnor::UpdateInfo info = velnor::ReadUpdateInfo(text);
    // Fields come in order: a later one only after every earlier one.
    if (info.headline && !info.news) std::abort();
    if (info.news && !info.entryCount) std::abort();
    if (info.entryCount && (!info.field1 || !info.field2)) std::abort();
    if (info.Complete() && info.headline->size() > size) std::abort();
    (void)velnor::LocalDatabaseCount(text);

    // A part that loads as a database file always passes the length rule.
    const bool complete = velnor::FollowsLengthRule(text);
    const std::string payload = velnor::DatabasePayloadOf(text);
    if (!payload.empty() && (!complete || payload.size() + velnor::kDatabaseHeaderSize != size)) std::abort();
    return 0;
}
