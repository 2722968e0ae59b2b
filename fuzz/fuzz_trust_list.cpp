// Trust list files are read back from disk, where anything may have been written into them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "remedy/trust_lists.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entries = velnor::ParseTrustList(std::span(data, size));
    for (const std::string& entry : entries) {
        // Every entry is one line of at least a drive root's length.
        if (velnor::CodePointCount(entry) < velnor::kMinTrustEntryLength) std::abort();
        if (entry.find('\r') != std::string::npos || entry.find('\0') != std::string::npos) std::abort();
    }
    // Fed in pieces, the parser takes the same entries.
    velnor::TrustListParser parser;
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 5;
    for (std::size_t at = 0; at < size; at += piece) {
        if (!parser.Feed(std::span(data + at, std::min(piece, size - at)))) break;
    }
    parser.End();
    if (parser.Entries() != entries) std::abort();
    return 0;
}
