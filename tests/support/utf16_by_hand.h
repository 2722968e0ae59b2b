// UTF-16LE bytes of a text, built by hand so that expectations do not share the program's encoder.
#pragma once

#include <string>
#include <string_view>

namespace velnor::test_support {

inline std::string Le(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

}  // namespace velnor::test_support
