// The start of a quarantine record is read from a folder anyone can write into: the list and the
// release parse whatever lies there. The parser must stay inside the bytes, find the body where
// the separator ends, give texts without NULs, and read back what the store writes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "jail/quarantine.h"
#include "text/text.h"

namespace {

using velnor::Bytes;

void Check(std::span<const std::uint8_t> head, std::int64_t size) {
    const auto body = velnor::FindQuarantineBody(head);
    const auto header = velnor::ParseQuarantineHeader(head);
    if (header.has_value() && !body.has_value()) std::abort();
    if (body) {
        const std::string_view separator = velnor::kQuarantineSeparator;
        if (*body < separator.size() || *body > head.size()) std::abort();
        if (std::string_view(reinterpret_cast<const char*>(head.data()) + *body - separator.size(), separator.size()) !=
            separator) {
            std::abort();
        }
    }
    if (!header) return;
    if (header->bodyOffset != *body) std::abort();
    for (const std::string* text : {&header->path, &header->malwareName}) {
        if (text->find('\0') != std::string::npos || text->find('|') != std::string::npos) std::abort();
    }
    // Any name the header gives stays inside the folder it is released into.
    const std::string released = velnor::ReleaseDestinationIn("C:\\Out", header->path);
    if (!released.empty() && (released.rfind("C:\\Out\\", 0) != 0 ||
                              released.find_first_of("\\/:", 7) != std::string::npos)) {
        std::abort();
    }

    // The header the store would write for these fields parses back to them, unless a field's
    // characters happen to spell the separator themselves.
    Bytes rebuilt = velnor::Utf8ToUtf16LeBytes(std::string(velnor::kQuarantineMagic) + header->path + "|" +
                                               std::to_string(size) + "|" + header->malwareName + "|");
    rebuilt.insert(rebuilt.end(), velnor::kQuarantineSeparator.begin(), velnor::kQuarantineSeparator.end());
    if (velnor::FindQuarantineBody(rebuilt) != rebuilt.size()) return;
    const auto again = velnor::ParseQuarantineHeader(rebuilt);
    if (!again || again->path != header->path || again->malwareName != header->malwareName) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the input, so that a read past it lands outside the allocation.
    const Bytes input(data, data + size);
    Check(input, static_cast<std::int64_t>(size) * 977 - 3000);
    // Random bytes seldom spell the separator: the first byte also picks a place to plant one.
    if (size > 0) {
        Bytes planted(input.begin() + 1, input.end());
        const std::size_t at = planted.empty() ? 0 : data[0] % (planted.size() + 1);
        planted.insert(planted.begin() + static_cast<std::ptrdiff_t>(at), velnor::kQuarantineSeparator.begin(),
                       velnor::kQuarantineSeparator.end());
        Check(planted, data[0]);
        // And the input as the path of an otherwise well-formed header, where it may bring its own
        // bars, NULs, odd lengths and surrogates.
        Bytes wrapped = velnor::Utf8ToUtf16LeBytes("VDQ!");
        wrapped.insert(wrapped.end(), input.begin() + 1, input.end());
        const Bytes tail = velnor::Utf8ToUtf16LeBytes("|" + std::to_string(data[0] * 1000003) + "|Win32/Fuzz|");
        wrapped.insert(wrapped.end(), tail.begin(), tail.end());
        wrapped.insert(wrapped.end(), velnor::kQuarantineSeparator.begin(), velnor::kQuarantineSeparator.end());
        Check(wrapped, -data[0]);
    }
    return 0;
}
