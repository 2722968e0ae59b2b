#include "platform/posix/posix_shell.h"

#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"

#if defined(VELNOR_HAVE_LIBLNK)
// Links are opened by file name; the library's I/O-handle entry (and the headers of its I/O
// library, which the system need not have) stay out.
#include <liblnk/features.h>
#undef LIBLNK_HAVE_BFIO
#include <liblnk.h>
#endif

namespace velnor::platform::posix {

#if defined(VELNOR_HAVE_LIBLNK)

namespace {

// A link's strings are bounded by the format's 16-bit counts; anything larger is no string of it.
constexpr std::size_t kMaxLinkString = 64 * 1024;

class LinkFile {
public:
    LinkFile() { liblnk_file_initialize(&file_, nullptr); }
    ~LinkFile() {
        if (open_) liblnk_file_close(file_, nullptr);
        if (file_ != nullptr) liblnk_file_free(&file_, nullptr);
    }
    LinkFile(const LinkFile&) = delete;
    LinkFile& operator=(const LinkFile&) = delete;

    bool Open(const std::string& nativePath) {
        open_ = file_ != nullptr && liblnk_file_open(file_, nativePath.c_str(), LIBLNK_OPEN_READ, nullptr) == 1;
        return open_;
    }

    using SizeGetter = int (*)(liblnk_file_t*, size_t*, liblnk_error_t**);
    using TextGetter = int (*)(liblnk_file_t*, uint8_t*, size_t, liblnk_error_t**);
    std::string Text(SizeGetter size, TextGetter text) {
        size_t length = 0;
        if (size(file_, &length, nullptr) != 1 || length == 0 || length > kMaxLinkString) return {};
        std::vector<uint8_t> buffer(length);
        if (text(file_, buffer.data(), buffer.size(), nullptr) != 1) return {};
        return TrimAtNul(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
    }

private:
    liblnk_file_t* file_ = nullptr;
    bool open_ = false;
};

}  // namespace

ShortcutInfo PosixShell::ReadShortcut(std::string_view path) {
    // The library opens links by name, and would wait on a FIFO named like one: it gets the file
    // this binding opened (a regular file, opened without waiting) through its descriptor's name.
    const FileHandle handle = files_.Open(path, OpenMode{1, 4});
    if (handle == 0) return {};
    LinkFile link;
    const bool opened = link.Open("/proc/self/fd/" + std::to_string(PosixFileSystem::Descriptor(handle)));
    if (!opened) {
        files_.Close(handle);
        return {};
    }
    ShortcutInfo info;
    info.target = link.Text(liblnk_file_get_utf8_local_path_size, liblnk_file_get_utf8_local_path);
    if (info.target.empty()) info.target = link.Text(liblnk_file_get_utf8_network_path_size, liblnk_file_get_utf8_network_path);
    if (info.target.empty()) {
        std::string relative = link.Text(liblnk_file_get_utf8_relative_path_size, liblnk_file_get_utf8_relative_path);
        if (!relative.empty()) {
            if (relative.size() >= 2 && relative[0] == '.' && relative[1] == '\\') relative.erase(0, 2);
            info.target = AddBackslash(ParentFolder(path)) + relative;
        }
    }
    info.arguments = link.Text(liblnk_file_get_utf8_command_line_arguments_size, liblnk_file_get_utf8_command_line_arguments);
    info.ok = true;
    files_.Close(handle);
    return info;
}

#else

ShortcutInfo PosixShell::ReadShortcut(std::string_view) { return {}; }

#endif

}  // namespace velnor::platform::posix
