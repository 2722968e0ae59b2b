// Drive texts from anywhere (a shortcut's arguments, an autorun file, a record's header) made whole
// and mapped to Linux paths: none may land outside its drive's folder, a whole text stays as it is
// when made whole again, and a native path mapped to a drive text and back is the same path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/posix_files.h"
#include "text/drive_path.h"

using velnor::platform::DriveType;
using velnor::platform::posix::DriveMap;
using velnor::platform::posix::DriveMapping;

namespace {

const DriveMap& Map() {
    static const DriveMap map = [] {
        DriveMap m;  // Z: is "/"
        m.Set('E', DriveMapping{"/media/user/STICK", DriveType::Removable, ""});
        m.Set('C', DriveMapping{"/srv/c", DriveType::Fixed, ""});
        return m;
    }();
    return map;
}

// Inside the folder, with no component that walks up or stands still.
bool StaysInside(std::string_view native, std::string_view folder) {
    if (folder != "/") {
        if (native.substr(0, folder.size()) != folder) return false;
        if (native.size() > folder.size() && native[folder.size()] != '/') return false;
    }
    for (std::size_t start = 0; start <= native.size();) {
        const std::size_t end = std::min(native.find('/', start), native.size());
        const std::string_view part = native.substr(start, end - start);
        if (part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto whole = velnor::WholeDrivePath(text);
    if (whole && velnor::WholeDrivePath(*whole) != whole) std::abort();
    if (velnor::IsWholeDrivePath(text) != (whole == text)) std::abort();
    const DriveMap& map = Map();
    const auto native = map.ToNative(text);
    if (!native) return 0;
    const DriveMapping* drive = whole ? map.Find((*whole)[0]) : nullptr;
    if (drive == nullptr || !StaysInside(*native, drive->folder)) std::abort();
    const auto back = map.ToDrive(*native);
    if (!back || map.ToNative(*back) != native) std::abort();
    return 0;
}
