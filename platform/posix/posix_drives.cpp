/*
 * Turns the --drive option and the text of /proc/self/mountinfo into a DriveOption and a list of
 * MountEntry values. It decides whether a mount is removable by following sysfs from the device's
 * major:minor, and finds a volume label by matching the device against the links in the udev
 * by-label folder. AddRemovableDrives gives each newly seen removable mount a letter in a
 * DriveMap. RemovableMounts::Update first unmaps the drives whose mount disappeared since the
 * previous call, then adds the new ones, so each call depends on the mount points kept by the one
 * before.
 */
#include "platform/posix/posix_drives.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace velnor::platform::posix {

namespace {

// mountinfo escapes blanks, tabs, line breaks and backslashes as three octal digits.
std::string UnescapeOctal(std::string_view text) {
    const auto digit = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // All three digits must be present (i + 3 is still inside the text); otherwise the
        // backslash is copied as it is. For example, "/media/my\040disk" becomes "/media/my disk".
        if (text[i] == '\\' && i + 3 < text.size() && digit(text[i + 1]) && digit(text[i + 2]) && digit(text[i + 3])) {
            out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// udev's by-label names escape unsafe bytes as "\xHH".
std::string UnescapeHex(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs a backslash, an "x" and two hex digits; "My\x20Stick" becomes "My Stick", and a
        // shorter tail is copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    // An empty string stands for any failure, such as a missing path or a broken link, and every
    // caller treats empty as "nothing found".
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // Only the first line is kept, so the trailing newline of a one-value sysfs file is dropped
    // before IsRemovableDevice compares the text with "1".
    std::getline(in, text);
    return text;
}

bool Contains(std::string_view folder, std::string_view path) {
    if (folder == "/") return !path.empty() && path[0] == '/';
    // A match needs a whole path component: "/mnt/usb" contains "/mnt/usb" and "/mnt/usb/a" but
    // not "/mnt/usbx". The root folder contains every absolute path.
    return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::optional<DriveOption> ParseDriveOption(std::string_view text, std::string& error) {
    error.clear();
    // At least "L=" plus one more character, with a letter first. For example,
    // "e=/media/x:removable" gives letter E, folder "/media/x" and type Removable.
    if (text.size() < 3 || text[1] != '=' || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        error = "expected L=DIR[:removable|:fixed], got \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    DriveOption option;
    option.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    std::string_view folder = text.substr(2);
    option.mapping.type = DriveType::Fixed;
    for (const auto& [suffix, type] : {std::pair<std::string_view, DriveType>{":removable", DriveType::Removable},
                                       std::pair<std::string_view, DriveType>{":fixed", DriveType::Fixed}}) {
        // At most one suffix is stripped. "E=:fixed" therefore leaves an empty folder and fails
        // below.
        if (folder.size() >= suffix.size() && folder.substr(folder.size() - suffix.size()) == suffix) {
            option.mapping.type = type;
            folder.remove_suffix(suffix.size());
            break;
        }
    }
    if (folder.empty()) {
        error = "no folder in \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    option.mapping.folder = std::string(folder);
    return option;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string field; fields >> field;) parts.push_back(field);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::size_t dash = 6;
        while (dash < parts.size() && parts[dash] != "-") ++dash;
        // Fields are split on whitespace, which is why the mount point and source are stored
        // escaped. The "-" is searched for after the six fixed fields, and both fstype and source
        // must follow it, or the line is dropped.
        if (parts.size() < 5 || dash + 2 >= parts.size()) continue;
        MountEntry entry;
        entry.device = parts[2];
        entry.mountPoint = UnescapeOctal(parts[4]);
        entry.fsType = parts[dash + 1];
        entry.source = UnescapeOctal(parts[dash + 2]);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::vector<MountEntry> ReadMountInfo() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

bool IsRemovableDevice(std::string_view majorMinor, const std::string& sysRoot) {
    // Major number 0 belongs to mounts that have no block device behind them, such as proc or
    // tmpfs.
    if (majorMinor.empty() || majorMinor.substr(0, 2) == "0:") return false;  // no block device
    const std::string device = RealPath(sysRoot + "/dev/block/" + std::string(majorMinor));
    if (device.empty()) return false;
    // A partition has no "removable" of its own; its disk is the folder above it.
    for (const std::string& candidate : {device + "/removable", device + "/../removable"}) {
        // The first candidate that can be read decides the answer, even when it holds "0". The
        // partition itself is tried before its parent disk.
        if (access(candidate.c_str(), R_OK) == 0) return ReadSmallFile(candidate) == "1";
    }
    return false;
}

std::string LabelOfDevice(const std::string& deviceNode, const std::string& byLabelDir) {
    const std::string device = RealPath(deviceNode);
    if (device.empty()) return {};
    DIR* dir = opendir(byLabelDir.c_str());
    if (dir == nullptr) return {};
    std::string label;
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        // Both sides are resolved, so a link counts when it leads to the same node as the device.
        // The first match in readdir order wins.
        if (RealPath(byLabelDir + "/" + name) == device) {
            label = UnescapeHex(name);
            break;
        }
    }
    closedir(dir);
    return label;
}

std::string VolumeLabelOf(std::string_view folder, const std::vector<MountEntry>& mounts, const std::string& byLabelDir) {
    const MountEntry* best = nullptr;
    for (const MountEntry& mount : mounts) {
        if (Contains(mount.mountPoint, folder) && (best == nullptr || mount.mountPoint.size() >= best->mountPoint.size())) {
            best = &mount;  // a later mount on the same point covers an earlier one
        }
    }
    // Only a source that is a path can have a by-label link; sources such as "tmpfs" give no
    // label.
    if (best == nullptr || best->source.empty() || best->source[0] != '/') return {};
    return LabelOfDevice(best->source, byLabelDir);
}

std::vector<char> AddRemovableDrives(DriveMap& map, const std::vector<MountEntry>& mounts,
                                     const std::function<bool(const MountEntry&)>& isRemovable,
                                     const std::function<std::string(const MountEntry&)>& labelOf) {
    std::vector<char> added;
    std::set<std::string> devices;
    char letter = 'D';
    for (const MountEntry& mount : mounts) {
        bool named = false;
        for (const auto& [existing, mapping] : map.All()) named = named || mapping.folder == mount.mountPoint;
        // One drive per device: when a device is mounted at several points, only its first mount
        // gets a letter.
        if (named || devices.count(mount.device) != 0 || !isRemovable(mount)) continue;
        while (letter <= 'Y' && map.Find(letter) != nullptr) ++letter;
        if (letter > 'Y') break;
        devices.insert(mount.device);
        map.Set(letter, DriveMapping{mount.mountPoint, DriveType::Removable, labelOf(mount)});
        added.push_back(letter);
    }
    return added;
}

std::vector<char> RemovableMounts::Update(DriveMap& map, const std::vector<MountEntry>& mounts,
                                         const std::function<bool(const MountEntry&)>& isRemovable,
                                         const std::function<std::string(const MountEntry&)>& labelOf) {
    std::set<std::string> now;
    for (const MountEntry& mount : mounts) {
        if (isRemovable(mount)) now.insert(mount.mountPoint);
    }
    std::vector<char> gone;
    for (const auto& [letter, mapping] : map.All()) {
        // Only drives that this object recorded as removable mounts last time are dropped. A
        // --drive folder marked removable that was never such a mount stays mapped.
        if (mapping.type == DriveType::Removable && mountPoints_.count(mapping.folder) != 0 &&
            now.count(mapping.folder) == 0) {
            gone.push_back(letter);
        }
    }
    // The letters are collected first and removed after the walk, so the map is not changed while
    // its entries are being iterated.
    for (char letter : gone) map.Remove(letter);
    mountPoints_ = std::move(now);
    // Because the gone drives were removed just before this call, a medium mounted again at its
    // old point is mapped afresh, possibly under a different free letter.
    return AddRemovableDrives(map, mounts, isRemovable, labelOf);
}

}  // namespace velnor::platform::posix
