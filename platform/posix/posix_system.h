// The running Linux system as the program's system interface: names, folders, clock.
#pragma once

#include "platform/system.h"

namespace velnor::platform::posix {

class PosixSystem : public ISystem {
public:
    // `arguments` is what the command line carried after the program's path.
    explicit PosixSystem(std::string arguments = {}) : arguments_(std::move(arguments)) {}

    VersionInfo Version() override;
    std::string ComputerName() override;
    std::string UserName() override;
    // Folders are given as drive paths of the Z: drive ("/" mapped as on Wine).
    std::string SpecialFolderPath(int csidl) override;
    std::optional<std::string> OwnImageSectionName() override;
    std::string ExecutableFolder() override;
    std::string ExecutableBaseName() override;
    std::string CommandLineArguments() override { return arguments_; }
    std::string NowGeneralDateTime() override;
    std::string ThousandsSeparator() override { return ","; }
    std::uint64_t TickCountMs() override;
    bool ClaimSingleInstance() override { return true; }
    // A Linux program carries no resources of its own.
    std::vector<std::uint8_t> OwnResource(std::string_view /*type*/, int /*number*/) override { return {}; }
    bool IsOnline(std::uint32_t& flags) override;

private:
    std::string arguments_;
};

// "/a/b" as the Z: drive path "Z:\a\b".
std::string NativeToZDrive(std::string_view native);

}  // namespace velnor::platform::posix
