// The one place where the object of a finding is opened again to be acted on. A finding keeps
// which object its check read (its stamp: volume, index, size and change time, taken from the
// handle the check read through) and the folder it was found below (the walk's target folder,
// else the drive root). Every fix (delete, quarantine, unhide, repair) opens the object again
// below that folder without following links, compares the identity, and acts only through what
// it opened; on any difference it touches nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace velnor {

struct ObjectIdentity {
    std::string root;  // whole drive path of the folder the object was found below
    platform::FileStamp stamp;
    bool folder = false;
};

// The identity of a file a check holds open; nullopt when the system does not say.
std::optional<ObjectIdentity> IdentityOfOpenFile(platform::IFileSystem& fs, platform::FileHandle handle,
                                                 std::string_view root);
// The identity of an object no check opened (a hidden folder), opened below the root for it.
std::optional<ObjectIdentity> IdentityOfObject(platform::IFileSystem& fs, std::string_view root, std::string_view path);

// A folder's identity is its volume and index alone: its size and times change with every name
// added inside it, also by the fixes themselves. A file must also have kept its size and change
// time: a file written since the check is not the file that was judged.
bool IsSameObject(const ObjectIdentity& recorded, const platform::FileStamp& now, bool nowFolder);

enum class ReopenResult {
    Same,        // opened, and it is the object that was checked
    NoIdentity,  // nothing was recorded of the object: it is not acted on blindly
    Link,        // a link lies on the way below the root, or the path leaves the root
    Gone,        // nothing (or nothing openable) is there any more
    Changed,     // something else is there now, or the file changed since the check
};

// The object opened again, with the folder it lies in (opened below the same root: what a fix
// creates beside the object is created there), its whole path and its name in that folder.
struct ReopenedObject {
    std::unique_ptr<platform::FileObject> object;  // set only when Same
    std::unique_ptr<platform::FileObject> folder;  // set with the object (null for a root itself)
    std::string path;
    std::string name;
    ReopenResult result = ReopenResult::NoIdentity;
    explicit operator bool() const { return result == ReopenResult::Same; }
};

// Opens the object at `path` again below the recorded root and compares it with the identity.
ReopenedObject ReopenChecked(platform::IFileSystem& fs, const ObjectIdentity* identity, std::string_view path,
                             platform::ObjectAccess access);
// Opens whatever the path names now, with no identity to compare: for a path the user names at
// this moment (a file given to the quarantine on the command line). Its folder is opened as named;
// the object itself must be no link.
ReopenedObject OpenAsItIs(platform::IFileSystem& fs, std::string_view path, platform::ObjectAccess access);

// The folder a finding's object counts as found below: the walk's target when the path lies in
// it, else the drive root of the path; empty when the path is no drive path.
std::string FindingRootFor(std::string_view walkRoot, std::string_view path);

}  // namespace velnor
