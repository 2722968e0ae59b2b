#include "update/staging.h"

#include <cstdint>
#include <span>

#include "engine/signature_database.h"
#include "files/bas_file.h"
#include "files/pending_file.h"
#include "model/signatures.h"
#include "text/text.h"
#include "update/database_part.h"

namespace velnor {

namespace {

// How often a staging name is drawn anew when another run holds the one drawn.
constexpr int kStagingNameAttempts = 16;

// The whole staged file into `content`; why not, when it cannot be read or is larger than any
// part may be.
std::string ReadStagedPart(basFile& files, std::string_view path, std::string& content) {
    content.clear();
    const platform::UniqueFile file = files.OpenForRead(path);
    if (!file) return "the downloaded part cannot be read";
    const std::int64_t size = files.Handles().FullSize(file.Get());
    if (size < 0) return "the downloaded part cannot be read";
    if (static_cast<std::uint64_t>(size) > kMaxDatabasePartBytes) {
        return "larger than " + std::to_string(kMaxDatabasePartBytes) + " bytes";
    }
    std::optional<std::string> whole = ReadWholeOpenFile(files.FileSystem(), file.Get());
    if (!whole) return "the downloaded part cannot be read";
    content = std::move(*whole);
    return {};
}

// The staged part q read and checked; why it cannot be installed, or empty.
std::string ReadCheckedPart(basFile& files, std::string_view stagingFolder, int q, std::string& content) {
    if (std::string fault = ReadStagedPart(files, StagedPartFile(stagingFolder, q), content); !fault.empty()) return fault;
    return DatabasePartFault(content, q);
}

}  // namespace

std::string CreateStagingFolder(basFile& files, std::string_view dataFolder) {
    std::string folder(dataFolder);
    while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
    for (int attempt = 0; attempt < kStagingNameAttempts; ++attempt) {
        // Created exclusively: a name that is taken (by another run, or anything else) is never used.
        const std::string candidate = files.TemporaryNameBeside(folder);
        if (files.FileSystem().CreateFolder(candidate)) return candidate;
    }
    return {};
}

std::string StagedPartFile(std::string_view stagingFolder, int q) { return AddBackslash(stagingFolder) + DatabaseFileName(q); }

std::string StagedPartFault(basFile& files, std::string_view stagingFolder, int q) {
    std::string content;
    return ReadCheckedPart(files, stagingFolder, q, content);
}

std::string InstallStagedParts(basFile& files, std::string_view stagingFolder, std::string_view dataFolder) {
    files.CreateFolder(dataFolder);
    PendingFileSet set(files);
    std::string content;
    for (int q = 0; q < kBucketCount; ++q) {
        if (std::string fault = ReadCheckedPart(files, stagingFolder, q, content); !fault.empty()) {
            return DatabaseFileName(q) + ": " + fault;
        }
        const std::string target = AddBackslash(dataFolder) + DatabaseFileName(q);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
        if (!set.Add(target).Append(std::span<const std::uint8_t>(bytes, content.size()))) return "cannot write " + target;
    }
    if (!set.CommitAll()) return "cannot replace the database files in " + std::string(dataFolder);
    return {};
}

void RemoveStagingFolder(basFile& files, std::string_view stagingFolder) {
    if (stagingFolder.empty()) return;
    for (int q = 0; q < kBucketCount; ++q) {
        const std::string part = StagedPartFile(stagingFolder, q);
        if (files.IsExistingFile(part)) files.ForceDeleteFile(part);
    }
    files.FileSystem().RemoveFolder(stagingFolder);
}

}  // namespace velnor
