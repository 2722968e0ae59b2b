/*
 * Records what a check saw of a file system object (its stamp, whether it is a folder, and the
 * root it was found below) and later opens that object again below the same root. It then compares
 * the new stamp with the record. OpenBelow carries the shared steps: make the path whole, open it
 * beneath the root, compare, then open its parent folder, turning each failure into a
 * ReopenResult. ReopenChecked and OpenAsItIs differ only in the root and identity they pass in.
 */
#include "files/checked_object.h"

#include "text/drive_path.h"

namespace velnor {

using platform::FileStamp;

std::optional<ObjectIdentity> IdentityOfOpenFile(platform::IFileSystem& fs, platform::FileHandle handle,
                                                 std::string_view root) {
    ObjectIdentity identity;
    // The root is stored as given, and folder stays false: this is meant for files a check holds
    // open.
    if (handle == 0 || root.empty() || !fs.Stamp(handle, identity.stamp)) return std::nullopt;
    identity.root = std::string(root);
    return identity;
}

std::optional<ObjectIdentity> IdentityOfObject(platform::IFileSystem& fs, std::string_view root, std::string_view path) {
    if (root.empty()) return std::nullopt;
    const auto object = fs.OpenBeneath(root, path, platform::ObjectAccess::Read);
    ObjectIdentity identity;
    if (!object || !fs.Stamp(object->Handle(), identity.stamp)) return std::nullopt;
    identity.root = std::string(root);
    identity.folder = object->IsFolder();
    return identity;
}

bool IsSameObject(const ObjectIdentity& recorded, const FileStamp& now, bool nowFolder) {
    // Folder kind, volume and index must match for both files and folders.
    if (recorded.folder != nowFolder || recorded.stamp.volume != now.volume || recorded.stamp.index != now.index) {
        return false;
    }
    // Only a file also needs the whole stamp to be equal.
    return recorded.folder || recorded.stamp == now;
}

namespace {

ReopenResult FailureOf(platform::IFileSystem& fs) {
    const std::string why = fs.FailureText();
    // Link and outside-root failures both become Link; any other failure becomes Gone.
    return why == platform::kFailureLink || why == platform::kFailureOutside ? ReopenResult::Link : ReopenResult::Gone;
}

// The object below the root and its folder; `identity` null: no comparison.
ReopenedObject OpenBelow(platform::IFileSystem& fs, std::string_view root, const ObjectIdentity* identity,
                         std::string_view pathText, platform::ObjectAccess access) {
    ReopenedObject reopened;
    const auto path = WholeDrivePath(pathText);
    if (!path) {
        reopened.result = ReopenResult::Link;
        return reopened;
    }
    auto object = fs.OpenBeneath(root, *path, access);
    if (!object) {
        reopened.result = FailureOf(fs);
        return reopened;
    }
    FileStamp now;
    // The stamp comparison runs only when an identity is given: OpenAsItIs passes none.
    if (identity != nullptr && (!fs.Stamp(object->Handle(), now) || !IsSameObject(*identity, now, object->IsFolder()))) {
        reopened.result = ReopenResult::Changed;
        return reopened;
    }
    // The folder the object lies in; none when the object is the root itself.
    if (PathBelow(root, *path).value_or(std::string()).empty()) {
        reopened.result = ReopenResult::Link;
        return reopened;
    }
    auto folder = fs.OpenBeneath(root, ParentOf(*path), platform::ObjectAccess::Read);
    if (!folder) {
        reopened.result = FailureOf(fs);
        return reopened;
    }
    reopened.object = std::move(object);
    reopened.folder = std::move(folder);
    reopened.path = *path;
    // find_last_of gives npos when there is no backslash; adding 1 wraps to 0, so the whole path
    // becomes the name.
    reopened.name = path->substr(path->find_last_of('\\') + 1);
    reopened.result = ReopenResult::Same;
    return reopened;
}

}  // namespace

ReopenedObject ReopenChecked(platform::IFileSystem& fs, const ObjectIdentity* identity, std::string_view path,
                             platform::ObjectAccess access) {
    // Returns the default result, NoIdentity, with nothing opened.
    if (identity == nullptr) return ReopenedObject{};
    return OpenBelow(fs, identity->root, identity, path, access);
}

ReopenedObject OpenAsItIs(platform::IFileSystem& fs, std::string_view path, platform::ObjectAccess access) {
    const auto whole = WholeDrivePath(path);
    if (!whole) {
        ReopenedObject refused;
        refused.result = ReopenResult::Link;
        return refused;
    }
    // The path was named as a whole: its folder is taken as named, the object itself is no link.
    return OpenBelow(fs, ParentOf(*whole), nullptr, *whole, access);
}

std::string FindingRootFor(std::string_view walkRoot, std::string_view path) {
    const auto whole = WholeDrivePath(path);
    if (!whole) return {};
    if (!walkRoot.empty()) {
        // The walk root is used only when it is a whole drive path and the path lies below it.
        // Otherwise the path's drive root is used.
        if (const auto root = WholeDrivePath(walkRoot); root && PathBelow(*root, *whole)) return *root;
    }
    return DriveRootOf(*whole);
}

}  // namespace velnor
