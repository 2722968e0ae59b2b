#include "model/user_samples.h"

namespace velnor {

bool UserSamples::Append(std::string checksum, std::string name) {
    if (Full()) return false;
    entries.push_back(UserSample{std::move(checksum), std::move(name)});
    return true;
}

std::string FindUserSample(const UserSamples& samples, std::string_view checksum) {
    for (auto it = samples.entries.rbegin(); it != samples.entries.rend(); ++it) {
        if (it->checksum == checksum && !it->name.empty()) return it->name;
    }
    return {};
}

}  // namespace velnor
