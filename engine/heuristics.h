// The file heuristics: the last detectors of a file check, for files that neither the infector
// pass nor the signature database know. A chain of tests recognises
// kinds of malware files by icon, name, script content and packer markers; the PE-layout
// heuristics report images whose layout looks wrong as suspicious rather than as malware.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/file_bytes.h"
#include "engine/file_check_context.h"

namespace velnor {

struct Context;

// Who runs the heuristics: the scan (rows to the main window's lists, counted) or the real-time
// guard (rows to its alert list, nothing counted).
enum class HeuristicTarget { Scan, Guard };

// Size limits of the tests that search the whole file; larger files do not fire them.
inline constexpr std::int32_t kAutoItMaxSize = 500'000;
inline constexpr std::int32_t kUpxMaxSize = 300'000;
inline constexpr std::int32_t kEicarMaxSize = 10'000;
inline constexpr std::int32_t kDropperMaxSize = 500'000;
// A .vbs file up to this size is read whole, a larger one as two blocks of half that size.
inline constexpr std::int32_t kVbsWholeReadSize = 9'000;
// "Dirty PE File": over this size, with at least as many bytes past the sections as in them.
inline constexpr std::int32_t kDirtyPeMinSize = 95'000;

// The reported names of the chain's tests (test 1's is kFsdName, engine/removable_media.h).
inline constexpr std::string_view kIconHeuristicName = "Standard Heuristic";
inline constexpr std::string_view kVbsHeuristicName = "VBS Heuristic";
inline constexpr std::string_view kFakeExtensionName = "Fake Extension";
inline constexpr std::string_view kAutoItName = "Autoit-Variant";
inline constexpr std::string_view kUpxName = "Detect With FSS";
inline constexpr std::string_view kEicarName = "EICAR Test AV";
inline constexpr std::string_view kScriptDropperName = "W32\\Ramnit.A|script";

// Tests 1 to 8 of the heuristic chain, in order, until one fires; a trusted file is then not
// reported and the remaining tests are not tried. True when a test reported the file: its row
// ("Malware File") is in lvMalware, counted in VirusesFound, with LastFileDetected set (Scan),
// or in lvRTP (Guard). A failed read sets check.ReadFailed and answers false.
bool RunHeuristics(Context& ctx, FileCheckContext& check, FileBytes& bytes, HeuristicTarget target);

// The PE-layout heuristics for a PE image (peOffset 1 or more) that the chain did not report.
// Scan: at most one row to lvInfo, counted in SuspiciousFound; Guard: at most one row to lvRTP
// from the infector pass's ratings only. True when it reported. Nothing after a failed read.
bool PeHeuristics(Context& ctx, FileCheckContext& check, FileBytes& bytes, HeuristicTarget target);

// Do the path's last characters, upper-cased by the locale, spell `upperSuffix`?
bool EndsWithUpper(std::string_view path, std::string_view upperSuffix);

// Test 4 of the chain: the path ends with a document or media extension followed by .EXE (or a
// .DLL followed by .VBS), compared case-insensitively.
bool FakeExtension(std::string_view path);

}  // namespace velnor
