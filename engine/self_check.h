// The executable's self check: the build stamps the PE image checksum into the header, and the
// program recomputes it before work, warning when its own file was altered (a file infector
// that patched it, a damaged copy).
#pragma once

#include <cstdint>
#include <span>

namespace velnor {

struct Context;

// The PE image checksum of a file image (the checksum field itself counted as zero); nullopt-like
// 0 when the bytes are no PE image.
std::uint32_t PeImageChecksum(std::span<const std::uint8_t> image, std::uint32_t* storedChecksum);

// True when the own executable's stored checksum matches its content (or checking is off).
bool OwnImageUnaltered(Context& ctx);

// Runs the check and warns the user when it fails.
void RunSelfCheck(Context& ctx);

}  // namespace velnor
