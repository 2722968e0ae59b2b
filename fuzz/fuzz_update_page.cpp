// Arbitrary bytes as an update-information page and as a downloaded database part: the block's
// fields and the part check never read outside the bytes, and a part the check lets in loads as
// exactly the entries it was judged by.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/signature_database.h"
#include "update/database_part.h"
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

    const int bucket = size == 0 ? 0 : data[size - 1] & 0x0F;
    if (!velnor::DatabasePartFault(text, bucket).empty()) return 0;
    const std::string payload = velnor::DatabasePayloadOf(text);
    if (payload.empty() || size > velnor::kMaxDatabasePartBytes) std::abort();
    std::vector<velnor::SignatureEntry> entries;
    velnor::LoadBucketFromPayload(payload, entries);
    if (entries.size() != static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '\r'))) std::abort();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool lastEmpty = i + 1 == entries.size() && entries[i].checksum.empty() && entries[i].name.empty();
        if (!lastEmpty && velnor::BucketOf(entries[i].checksum) != bucket) std::abort();
    }
    return 0;
}
