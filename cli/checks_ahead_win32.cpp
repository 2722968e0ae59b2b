/*
 * On Windows no checks run ahead: starting them always yields null.
 */
#include "cli/checks_ahead.h"

namespace velnor::cli {

std::unique_ptr<ChecksAhead> StartChecksAhead(Environment&, const ScanOptions&, const std::vector<std::string>&, unsigned) {
    return nullptr;
}

}  // namespace velnor::cli
