// What a downloaded database part must be before it may take the place of an installed database
// file: not merely a file of the right length, but exactly what the database builder writes for
// its bucket. A server, a proxy or a broken transfer can hand over anything; a part that only
// resembles a database file would load as garbage entries or as entries no lookup ever reaches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/signature_database.h"
#include "model/signatures.h"

namespace velnor {

// The longest checksum text there is: 30 sampled bytes of two hexadecimal digits each.
inline constexpr std::size_t kMaxChecksumDigits = 60;

// The largest part file accepted. A bucket holds at most 400 entries; the bound leaves room for
// every one of them to carry the longest checksum and a name of 500 bytes (real names are a few
// dozen), after a header line of 512 bytes. Real parts are some ten times smaller.
inline constexpr std::size_t kMaxDatabasePartBytes = 256 * 1024;
static_assert(kMaxDatabasePartBytes >=
              kDatabaseHeaderSize + 512 + static_cast<std::size_t>(kBucketCapacity) * (2 + kMaxChecksumDigits + 1 + 500));

// Why `content` cannot be installed as the database file of `bucket`; empty when it can:
//  * it is at most kMaxDatabasePartBytes long and follows the file format (magic, length field,
//    the file exactly as long as the field says, a payload);
//  * the payload is wholly the header line and entries: each entry follows a CR LF and is a
//    checksum of 1 to 60 upper-case hexadecimal digits, "=" and a name without "=" or control
//    characters; only a last, empty entry (a payload ending in CR LF) is allowed beside them, so
//    the count the loader takes (one per CR) is the number of entries read;
//  * at most kBucketCapacity entries, none of which the loader would drop;
//  * every checksum belongs to this bucket, where lookups search for it.
std::string DatabasePartFault(std::string_view content, int bucket);

}  // namespace velnor
