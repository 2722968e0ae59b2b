// A file made known to the signature database: its checksum entered under a malware name, as a
// database that lists it would hold it.
#pragma once

#include <string>
#include <string_view>

#include "engine/checksum.h"
#include "engine/file_check_context.h"
#include "model/context.h"
#include "model/signatures.h"

namespace velnor::test_support {

// The checksum a check of the file stores; "(unopened)" when it cannot be opened.
inline std::string ChecksumOf(Context& ctx, std::string_view path) {
    FileCheckContext check;
    FileCheckScope scope(ctx.files.Handles(), check, path);
    return scope.IsOpen() ? FileChecksumOrFallback(scope.Bytes()) : std::string("(unopened)");
}

// Puts the file's checksum into the database under `name`.
inline void SignFile(Context& ctx, std::string_view path, std::string_view name) {
    const std::string checksum = ChecksumOf(ctx, path);
    ctx.database.buckets[static_cast<std::size_t>(BucketOf(checksum))].push_back({checksum, std::string(name)});
    ++ctx.database.DatabaseTotal;
}

}  // namespace velnor::test_support
