/*
 * Owns a uniquely named folder under the system temp directory from construction to destruction.
 * Every access goes through NativePath, which turns backslashes into forward slashes and roots the
 * path at the folder. Write creates missing parent folders first.
 */
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velnor::test_support {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velnor-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX part in place, which is why `pattern` becomes the folder's path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    native_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Read-only files inside must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(native_, ignored); it != fs::recursive_directory_iterator(); ++it) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(native_, ignored);
}

std::string TempFolder::NativePath(std::string_view relative) const {
    std::string rel(relative);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // An empty relative path gives the folder itself.
    return rel.empty() ? native_ : native_ + "/" + rel;
}

std::string TempFolder::Write(std::string_view relative, std::string_view content) {
    const std::string path = NativePath(relative);
    fs::create_directories(fs::path(path).parent_path());
    // An existing file is truncated. A failure to open or write is not reported, and the path is
    // returned anyway.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

std::string TempFolder::Write(std::string_view relative, const Bytes& content) {
    return Write(relative, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::string TempFolder::MakeFolder(std::string_view relative) {
    const std::string path = NativePath(relative);
    fs::create_directories(path);
    return path;
}

// A missing file yields an empty string, because the unopened stream gives no characters.
std::string TempFolder::Read(std::string_view relative) const {
    std::ifstream in(NativePath(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TempFolder::Exists(std::string_view relative) const { return fs::exists(NativePath(relative)); }

}  // namespace velnor::test_support
