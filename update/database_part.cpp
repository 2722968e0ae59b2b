/*
 * Validates a downloaded database part by unwrapping its payload with DatabasePayloadOf. It then
 * walks the payload entry by entry, from one CR to the next, and stops at the first fault, which
 * it returns as a message naming the entry.
 */
#include "update/database_part.h"

namespace velnor {

namespace {

bool IsUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool IsChecksumText(std::string_view text) {
    if (text.empty() || text.size() > kMaxChecksumDigits) return false;
    for (const char c : text) {
        if (!IsUpperHexDigit(c)) return false;
    }
    return true;
}

bool IsNameText(std::string_view text) {
    for (const char c : text) {
        if (c == '=' || IsControl(c)) return false;
    }
    return true;
}

// The checks follow the order of the entry's parts, so the message names the first broken one. The
// bucket is compared last, once the checksum is known to be well formed.
std::string EntryFault(std::size_t number, std::string_view line, int bucket) {
    const std::string which = "entry " + std::to_string(number);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return which + " has no \"=\" between checksum and name";
    const std::string_view checksum = line.substr(0, equals);
    if (!IsChecksumText(checksum)) return which + " has no checksum of 1 to 60 upper-case hexadecimal digits";
    if (!IsNameText(line.substr(equals + 1))) return which + " has a name with \"=\" or a control character";
    if (const int own = BucketOf(checksum); own != bucket) {
        return which + " (" + std::string(checksum) + ") belongs to " + DatabaseFileName(own);
    }
    return {};
}

}  // namespace

std::string DatabasePartFault(std::string_view content, int bucket) {
    if (content.size() > kMaxDatabasePartBytes) {
        return "larger than " + std::to_string(kMaxDatabasePartBytes) + " bytes";
    }
    const std::string payload = DatabasePayloadOf(content);
    if (payload.empty()) return "not a complete database file";

    const std::string_view text = payload;
    // A payload without any CR has no entries and is accepted.
    std::size_t cr = text.find('\r');  // the header line before it is free text
    std::size_t entries = 0;
    while (cr != std::string_view::npos) {
        const std::size_t next = text.find('\r', cr + 1);
        const std::size_t end = next == std::string_view::npos ? text.size() : next;
        ++entries;
        // The count is checked before the entry itself, so the entry one past kBucketCapacity
        // fails on the count whatever it holds.
        if (entries > static_cast<std::size_t>(kBucketCapacity)) {
            return "more than " + std::to_string(kBucketCapacity) + " entries";
        }
        // end == cr + 1 covers both a CR at the very end and two CRs in a row, neither followed by
        // an LF. Otherwise text[cr + 1] is in range.
        if (end == cr + 1 || text[cr + 1] != '\n') return "entry " + std::to_string(entries) + " does not follow a CR LF";
        // The entry starts after the CR LF and runs to the next CR or to the end of the payload.
        const std::string_view line = text.substr(cr + 2, end - cr - 2);
        // What a payload ending in CR LF gives the loader: a last entry with nothing in it.
        const bool lastEmptyEntry = line.empty() && next == std::string_view::npos;
        if (!lastEmptyEntry) {
            if (std::string fault = EntryFault(entries, line, bucket); !fault.empty()) return fault;
        }
        cr = next;
    }
    return {};
}

}  // namespace velnor
