/*
 * Stores the temporary samples and finds the newest one that matches a file. The checksum is
 * tested first; size and a lazily computed whole-content digest are tested only for samples that
 * keep content.
 */
#include "model/user_samples.h"

namespace velnor {

bool UserSamples::Append(std::string checksum, std::string name, std::optional<SampleContent> content) {
    if (Full()) return false;
    entries.push_back(UserSample{std::move(checksum), std::move(name), std::move(content)});
    return true;
}

std::string FindUserSample(const UserSamples& samples, const SampleLookup& file) {
    std::optional<std::optional<Sha256Digest>> digest;  // outer: asked yet; inner: readable
    const auto matches = [&](const UserSample& sample) {
        if (sample.checksum != file.checksum) return false;
        if (!sample.content) return true;
        if (sample.content->size != file.size) return false;
        // The digest callback runs at most once per lookup; a missing callback counts as
        // unreadable, so content samples then never match.
        if (!digest) digest = file.digest ? file.digest() : std::nullopt;
        return digest->has_value() && **digest == sample.content->digest;
    };
    for (auto it = samples.entries.rbegin(); it != samples.entries.rend(); ++it) {
        if (matches(*it)) return it->name;
    }
    return {};
}

}  // namespace velnor
