// Drive path texts made whole the way Windows makes them, before anything opens them: "\" and "/"
// both separate, runs of separators count as one, "." is dropped and ".." takes the component
// before it away, but never the drive's root ("E:\..\..\x" is "E:\x"). Whatever a path text came
// from (a shortcut's arguments, an autorun file, a registry value, a quarantine record's header),
// once whole it names something on its own drive.
//
// Components are otherwise kept as they stand:
// * Trailing dots and blanks stay. On Linux "a." and "a" are two names, and the walk reports the
//   very name it found; Windows trims them itself when it opens the name, which never climbs
//   out of a folder. Components made of dots and blanks only (".. ", "...") are plain names here
//   for the same reason: no ".." reaches a native path, and a release name of that kind is refused
//   on its own.
// * Device names (CON, NUL, COM1...) stay names: they name no folder above, so they cannot lead
//   out of the drive; where the system takes them for devices, the opens of the fixes refuse
//   anything that is no file or folder.
// A "\\?\" or "\\.\" before the drive letter (separators of either kind) is dropped: the whole
// text reaches the same object without it, and no prefix lets a ".." through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor {

// "X:\a\b" (one "\" between components, none at the end; the root is "X:\"), the letter as
// written. nullopt when the text is no drive path (no letter and colon, a UNC or device path, a
// NUL anywhere). "X:" and "X:a" count as "X:\" and "X:\a".
std::optional<std::string> WholeDrivePath(std::string_view text);

// Whether the text is whole already (WholeDrivePath would give it back unchanged): the common
// case, tested without building anything.
bool IsWholeDrivePath(std::string_view text);

// The drive root of a whole path: its first three characters ("E:\").
std::string DriveRootOf(std::string_view wholePath);

// The folder a whole path lies in, whole ("E:\a\b" -> "E:\a", "E:\a" -> "E:\"); the root
// for the root.
std::string ParentOf(std::string_view wholePath);

// The components of a whole path below `wholeRoot` (also whole), compared without regard to
// ASCII case; nullopt when the path does not lie at or below the root. An empty result is the
// root itself.
std::optional<std::string> PathBelow(std::string_view wholeRoot, std::string_view wholePath);

// The way from a root folder to a path at or below it: the root made whole, and the names of the
// components that lead from it to the path (none: the path is the root). nullopt when either text
// is no drive path or the path does not lie at or below the root.
struct StepsFromRoot {
    std::string root;
    std::vector<std::string> names;
};
std::optional<StepsFromRoot> StepsBelow(std::string_view root, std::string_view path);

}  // namespace velnor
