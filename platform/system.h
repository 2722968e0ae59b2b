// What the program asks of the running system besides files: version, names, special folders,
// its own image, the clock and number formats, the single-instance rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::platform {

struct VersionInfo {
    bool ok = false;           // false when the version query failed
    std::uint32_t platformId = 0;  // 1 = Windows 9x, 2 = NT
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::string servicePack;   // the service-pack text, cut at its first NUL
};

// Shell special folders by CSIDL number.
namespace csidl {
inline constexpr int kDesktop = 0x0000;
inline constexpr int kPersonal = 0x0005;   // Documents
inline constexpr int kStartup = 0x0007;
inline constexpr int kCommonStartup = 0x0018;
inline constexpr int kCommonDesktop = 0x0019;
inline constexpr int kWindows = 0x0024;
inline constexpr int kSystem = 0x0025;
inline constexpr int kProgramFiles = 0x0026;
inline constexpr int kAppData = 0x001A;
}  // namespace csidl

class ISystem {
public:
    virtual ~ISystem() = default;

    virtual VersionInfo Version() = 0;
    virtual std::string ComputerName() = 0;
    virtual std::string UserName() = 0;
    // The path of a shell special folder; empty when it cannot be resolved.
    virtual std::string SpecialFolderPath(int csidl) = 0;

    // The mapped-file name of the program's own image as the native memory query reports it
    // (a device path such as \Device\HarddiskVolume1\...); nullopt when the query fails.
    virtual std::optional<std::string> OwnImageSectionName() = 0;
    // The run time's view of the program: its folder (no trailing "\") and base name
    // (no extension).
    virtual std::string ExecutableFolder() = 0;
    virtual std::string ExecutableBaseName() = 0;
    // The text after the program's path on the command line.
    virtual std::string CommandLineArguments() = 0;

    // The current local date and time in the system's general date-time format.
    virtual std::string NowGeneralDateTime() = 0;
    // The user's thousands separator (e.g. ",").
    virtual std::string ThousandsSeparator() = 0;
    // Milliseconds since some fixed point, for elapsed-time measurements.
    virtual std::uint64_t TickCountMs() = 0;

    // Claims the single-instance token of the program; false when another instance holds it.
    virtual bool ClaimSingleInstance() = 0;

    // A resource of the program's own image ("REG" 1..3); empty when missing.
    virtual std::vector<std::uint8_t> OwnResource(std::string_view type, int number) = 0;
};

}  // namespace velnor::platform
