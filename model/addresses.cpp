/*
 * Parses the text of the network settings file into a ProgramAddresses. ApplyNetworkSettings cuts
 * the text into lines. ApplyLine trims each line, passes over blank and ";" lines, splits at the
 * first "=" and picks a field by the upper-cased key. Each address or seconds field is overwritten
 * only when its value passes that field's check, so anything not named, or named with a bad value,
 * keeps what it held. LoadNetworkSettings reads the file through basFile when it exists, and
 * LoadProgramNetworkSettings aims it at the program folder's file.
 */
#include "model/addresses.h"

#include "files/bas_file.h"
#include "platform/network.h"
#include "text/text.h"

namespace velnor {

namespace {

constexpr std::int32_t kMaxTimeoutSeconds = 3600;
constexpr std::int32_t kMaxDeadlineSeconds = 86'400;

// A whole number of seconds from 1 to `most` as milliseconds; `ms` kept when the value is not one.
void SetSeconds(std::string_view value, std::int32_t most, std::uint32_t& ms) {
    // Text that does not parse, or lies outside 1 to `most`, leaves `ms` as it was. The largest
    // value, 86400 s, becomes 86,400,000 ms, which fits in 32 bits, so the product cannot
    // overflow.
    const auto seconds = ParseInt32(value);
    if (seconds && *seconds >= 1 && *seconds <= most) ms = static_cast<std::uint32_t>(*seconds) * 1000;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

void ApplyLine(ProgramAddresses& addresses, std::string_view line) {
    line = Trimmed(line);
    if (line.empty() || line.front() == ';') return;
    // Only the first "=" splits the line, so a value may itself hold "=", as an address with a
    // query does.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    // Upper-casing the trimmed key is what makes "updateserver" and "UpdateServer" match the same
    // branch.
    const std::string key = AsciiUpper(Trimmed(line.substr(0, equals)));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const auto setAddress = [value](std::string& address) {
        if (platform::IsWebAddress(value)) address = std::string(value);
    };
    if (key == "PRODUCTPAGE") {
        setAddress(addresses.productPage);
    } else if (key == "UPDATEINFOPAGE") {
        setAddress(addresses.updateInfoPage);
    } else if (key == "UPDATESERVER") {
        setAddress(addresses.updateServer);
    } else if (key == "TIMEOUTSECONDS") {
        SetSeconds(value, kMaxTimeoutSeconds, addresses.downloadTimeoutMs);
    } else if (key == "DEADLINESECONDS") {
        SetSeconds(value, kMaxDeadlineSeconds, addresses.downloadDeadlineMs);
    }
}

}  // namespace

void ApplyNetworkSettings(ProgramAddresses& addresses, std::string_view text) {
    std::size_t start = 0;
    // The test is `<=` so that a last line with no break after it is still applied. A CR LF pair
    // yields an empty piece between CR and LF, and text ending in a break yields an empty tail;
    // ApplyLine returns at once on both.
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        ApplyLine(addresses, text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

bool LoadNetworkSettings(ProgramAddresses& addresses, basFile& files, std::string_view path) {
    if (!files.IsExistingFile(path)) return false;
    ApplyNetworkSettings(addresses, files.ReadFileText(path));
    return true;
}

bool LoadProgramNetworkSettings(ProgramAddresses& addresses, basFile& files) {
    return LoadNetworkSettings(addresses, files, files.ProgramFolder() + "\\" + std::string(kNetworkSettingsName));
}

}  // namespace velnor
