// The addresses the program talks to and how long a download may stay silent: settings rather
// than literals in code. The defaults speak HTTPS; the file network.ini in the program folder
// may name others (an http:// address too, as a test server on the own machine needs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velnor {

class basFile;

struct ProgramAddresses {
    std::string productPage = "https://velnor.example.com/direduvuz/";
    // The update-information page.
    std::string updateInfoPage = "https://velnor.example.com/update.html";
    // The update server: the database parts lie below it under "/files/update/".
    std::string updateServer = "https://velnor.example.com";
    // The longest silence a download may keep before it counts as failed.
    std::uint32_t downloadTimeoutMs = 30'000;
    // The longest a download may take in all.
    std::uint32_t downloadDeadlineMs = 600'000;
};

inline constexpr std::string_view kNetworkSettingsName = "network.ini";

// Reads "Key=value" lines (CR, LF or CR LF) of the settings file: ProductPage, UpdateInfoPage,
// UpdateServer (http:// or https:// addresses), TimeoutSeconds (1 to 3600) and DeadlineSeconds
// (1 to 86400). Keys are matched without regard to case; unknown keys, blank lines, lines
// starting with ";" and values that are not valid are passed over, keeping what the addresses
// held. A missing file changes nothing. True when the file was there.
bool LoadNetworkSettings(ProgramAddresses& addresses, basFile& files, std::string_view path);

// The settings file of the program: ProgramFolder + "\\network.ini".
bool LoadProgramNetworkSettings(ProgramAddresses& addresses, basFile& files);

// The same on the settings file's text.
void ApplyNetworkSettings(ProgramAddresses& addresses, std::string_view text);

}  // namespace velnor
