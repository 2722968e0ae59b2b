// File checksums: a short text made of a few sampled bytes, the key of the signature database.
// Upper-case hexadecimal, compared case-sensitively.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/file_bytes.h"
#include "files/bas_file.h"
#include "model/signatures.h"
#include "text/sha256.h"

namespace velnor {

// Window of FileChecksum: files longer than kChecksumLongFile are sampled from kChecksumLongStart
// on, others from their first byte; kChecksumWindow bytes, one sample every kChecksumStep.
inline constexpr std::int32_t kChecksumWindow = 300;
inline constexpr std::int32_t kChecksumStep = 10;
inline constexpr std::int32_t kChecksumLongFile = 4'300;
inline constexpr std::int32_t kChecksumLongStart = 3'999;
// FallbackChecksum sums the powers of the first two halves of this many bytes.
inline constexpr std::int32_t kFallbackWindow = 400;

// 1 to 60 hexadecimal digits of bytes sampled from the file, reversed; empty for an empty file.
// Reads at most kChecksumWindow bytes.
std::string FileChecksum(FileBytes& file);
// The hexadecimal forms of two sums of b^2.2 over the first 200 and the next 200 bytes.
// Reads at most kFallbackWindow bytes.
std::string FallbackChecksum(FileBytes& file);
// The same over bytes in memory (their first kFallbackWindow bytes).
std::string FallbackChecksum(std::span<const std::uint8_t> bytes);
// What a check stores as the file's checksum: FileChecksum, or FallbackChecksum when the first
// is empty or all zeros.
std::string FileChecksumOrFallback(FileBytes& file);
// FileChecksum of the file at `path` (opened and closed here); empty when it cannot be opened
// or is larger than kMaxTextFileSize, as for a whole-file text read.
std::string TextChecksum(classFile& files, std::string_view path);
// The same over a file already open.
std::string TextChecksum(FileBytes& file);

// The sampling of FileChecksum over bytes already in memory (the window, not the file).
std::string SampleChecksum(std::span<const std::uint8_t> window);

bool IsZeroChecksum(std::string_view checksum);

// SHA-256 of the file's whole content, read in pieces; nullopt when a read comes back short.
std::optional<Sha256Digest> WholeFileDigest(FileBytes& file);

// The byte's hexadecimal form without a leading zero ("0" .. "FF"), appended to `out`.
void AppendHexByte(std::string& out, std::uint8_t value);

}  // namespace velnor
