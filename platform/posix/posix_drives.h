// Drive letters on Linux: the --drive option, the removable media the system has mounted (offered
// as drives of their own so that the removable-media rules apply to them), and volume labels.
//
// A mount is removable when the block device behind it says so in sysfs: /proc/self/mountinfo
// gives the device's major:minor, /sys/dev/block/<major:minor> leads to the device, and its
// "removable" file (a partition's is its disk's) holds "1". A volume label is the name under
// which udev lists the mount's device in /dev/disk/by-label.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_files.h"

namespace velnor::platform::posix {

struct DriveOption {
    char letter = 0;  // upper case
    DriveMapping mapping;
};

// "L=DIR", "L=DIR:removable" or "L=DIR:fixed" (the kind is fixed by default). The folder is
// taken as written (the caller makes it absolute); nullopt with a reason when the text is not
// of that form.
std::optional<DriveOption> ParseDriveOption(std::string_view text, std::string& error);

struct MountEntry {
    std::string device;      // "major:minor"
    std::string mountPoint;  // unescaped
    std::string fsType;
    std::string source;      // e.g. "/dev/sdb1"
};

// The lines of a mountinfo file; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// The mounts of this process (/proc/self/mountinfo); empty when it cannot be read.
std::vector<MountEntry> ReadMountInfo();

// Whether sysfs (rooted at `sysRoot`, normally "/sys") calls the block device removable.
bool IsRemovableDevice(std::string_view majorMinor, const std::string& sysRoot = "/sys");

// The label udev lists the device under in `byLabelDir` ("\x20"-style escapes decoded); empty
// when it has none.
std::string LabelOfDevice(const std::string& deviceNode, const std::string& byLabelDir = "/dev/disk/by-label");

// The label of the volume holding a native folder: the mount with the longest mount point that
// contains it, then LabelOfDevice of its source.
std::string VolumeLabelOf(std::string_view folder, const std::vector<MountEntry>& mounts,
                          const std::string& byLabelDir = "/dev/disk/by-label");

// Maps every removable mount that no drive maps yet (by its mount point) to the first free letter
// from D: on, with its label; one drive per device. Returns the letters added, in order.
std::vector<char> AddRemovableDrives(DriveMap& map, const std::vector<MountEntry>& mounts,
                                     const std::function<bool(const MountEntry&)>& isRemovable,
                                     const std::function<std::string(const MountEntry&)>& labelOf);

// The removable media mounted as last seen. Each update maps the removable mounts that appeared
// to drives of their own (AddRemovableDrives) and unmaps the removable drives whose mount went
// away, so that a stick mounted again is a new drive again.
class RemovableMounts {
public:
    // The letters added, in order.
    std::vector<char> Update(DriveMap& map, const std::vector<MountEntry>& mounts,
                             const std::function<bool(const MountEntry&)>& isRemovable,
                             const std::function<std::string(const MountEntry&)>& labelOf);

private:
    std::set<std::string> mountPoints_;  // the removable mounts of the last update
};

}  // namespace velnor::platform::posix
