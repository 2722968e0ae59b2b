// The registry layer's rules written once: natively they run on the in-memory registry, under
// Wine on the real one, so both registries are held to the same answers.
#pragma once

#include <functional>
#include <string>

#include "platform/registry.h"

namespace velnor {
class basFile;
}

namespace velnor::test_support {

// Runs every case below `base`, a subkey of `root` that the caller owns and that is missing at
// the start; each case works in a subkey of its own. The caller removes what is left.
void CheckRegistryLayer(platform::IRegistry& registry, platform::RegistryRoot root, const std::string& base);

// The folders the command-line cases name: the Windows folder, the system folder and a scratch
// folder of the caller's (no trailing backslash). The cases' files are made through `makeFile`
// (a full path; the folders above it may be missing); the caller removes them afterwards.
struct CommandLineFolders {
    std::string windows, system, scratch;
    // A name for files of this run that no other run uses (the Windows and system folders are
    // shared with other tests).
    std::string unique;
};
void CheckCommandLineFile(basFile& files, const CommandLineFolders& folders,
                          const std::function<void(const std::string& path)>& makeFile);

}  // namespace velnor::test_support
