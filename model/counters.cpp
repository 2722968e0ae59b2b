/*
 * Builds counter labels from the last digits of the decimal text: 123456789 gives ": 23456789".
 */
#include "model/counters.h"

#include "text/text.h"

namespace velnor {

std::string FileCounterText(std::int32_t count) { return ": " + LastChars(std::to_string(count), 8); }

std::string FindingCounterText(std::int32_t count) { return ": " + LastChars(std::to_string(count), 6) + " File(s)"; }

}  // namespace velnor
