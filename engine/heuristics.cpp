/*
 * Runs a fixed chain of file tests and reports the first one that fires, and also runs the
 * PE-layout checks that report suspicious images. FirstFiringTest tries the tests in order and
 * stops at the first that fires or fails a read. RunHeuristics then drops trusted files and adds
 * one row to either the scan's malware list or the guard's alert list. PeHeuristics reads the
 * suspicion strings and image layout already left in the FileCheckContext, and reports to lvInfo
 * during a scan or to the alert list under the guard. All reads go through the check's shared
 * FileBytes, and a failed read sets check.ReadFailed, which PeHeuristics honours.
 */
#include "engine/heuristics.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "engine/icon_fingerprint.h"
#include "engine/removable_media.h"
#include "engine/scan_file.h"
#include "model/context.h"
#include "model/counters.h"
#include "model/frmMain.h"
#include "model/result_lists.h"
#include "model/trust_store.h"
#include "platform/text.h"
#include "text/text.h"

namespace velnor {

namespace {

constexpr std::string_view kMalwareFileInfo = "Malware File";
constexpr std::string_view kOwnExecutableName = "DurereDI.exe";
constexpr std::string_view kEicarTestString = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
constexpr std::string_view kAutoItMarker = "<description>AutoIt";
constexpr std::string_view kUpxMarker = "UPX!\x0C";
// These are used as the needles' from: a marker counts only when it begins at this offset or
// later.
constexpr std::int64_t kAutoItMinOffset = 99;
constexpr std::int64_t kUpxMinOffset = 9;
constexpr std::string_view kDropperStart = "<!DOCTYPE";
constexpr std::string_view kDropperMarker = "DropFileName";
// This is half the whole-read size, so the two blocks of a large script fill raw exactly.
constexpr std::int32_t kVbsBlockSize = kVbsWholeReadSize / 2;
// Whole-file searches read the file in pieces of this size.
constexpr std::size_t kSearchPiece = 32 * 1024;

using Needle = FileBytes::Needle;

// Marks the needles that occur in the first `size` bytes of the file. False when a read failed.
bool FindNeedles(FileBytes& bytes, std::int64_t size, std::span<Needle> needles) {
    // 32 KiB is far above twice the longest needle used here, so FindEach does not refuse the
    // scratch.
    std::array<std::uint8_t, kSearchPiece> buffer;
    return bytes.FindEach(size, needles, buffer);
}

// NotFired lets the chain go on. Fired and Failed both end it, and only Failed marks the check's
// read as failed.
enum class TestResult { NotFired, Fired, Failed };

struct ChainHit {
    std::string_view name;
    int icon = 0;
};

struct ChainStep {
    TestResult result = TestResult::NotFired;
    ChainHit hit;
};

// Test 2: an executable image whose icon is one of the marked pictures.
TestResult IconHeuristic(FileCheckContext& check, FileBytes& bytes) {
    if (!check.IsExecutableImage) return TestResult::NotFired;
    return IsIconSignature(IconFingerprint(bytes, check.peOffset)) ? TestResult::Fired : TestResult::NotFired;
}

// Test 3: a .vbs file that names AUTORUN and WSCRIPT, or whose text is mostly digits and
// punctuation (the shape of scripts that build their code from character numbers).
TestResult VbsHeuristic(Context& ctx, FileCheckContext& check, FileBytes& bytes) {
    if (!EndsWithUpper(check.path, ".VBS")) return TestResult::NotFired;
    std::array<std::uint8_t, kVbsWholeReadSize> raw;
    std::size_t length = 0;
    const std::int64_t size = check.size;
    // With blocks of 1000 bytes, a 10000-byte file reads offsets 0 to 999 and 8999 to 9998.
    if (size > kVbsWholeReadSize) {
        // The first block and the block that ends one byte before the file's last byte.
        const auto blocks = std::span(raw);
        if (!bytes.ReadExact(0, blocks.first(kVbsBlockSize)) ||
            !bytes.ReadExact(size - kVbsBlockSize - 1, blocks.subspan(kVbsBlockSize, kVbsBlockSize))) {
            return TestResult::Failed;
        }
        length = raw.size();
    } else if (size > 0) {
        length = static_cast<std::size_t>(size);
        if (!bytes.ReadExact(0, std::span(raw).first(length))) return TestResult::Failed;
    }
    // An empty file reads nothing, so text stays empty and the count test below (0 > 0) gives
    // NotFired. Zero bytes are dropped and a-z are raised to A-Z in place; n never passes i, so
    // each write lands on a byte already read.
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t c = raw[i];
        if (c == 0) continue;
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
        raw[n++] = c;
    }
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), n);
    if (text.find("AUTORUN") != std::string_view::npos && text.find("WSCRIPT") != std::string_view::npos) {
        return TestResult::Fired;
    }
    std::size_t digitsAndPunctuation = 0;
    for (const char c : text) {
        // Bytes 32 to 57 are the space, ASCII punctuation up to "/" and the digits. The test fires
        // when they outnumber the rest, so 60 of 100 fires but 50 of 100 does not.
        if (c >= 32 && c <= 57) ++digitsAndPunctuation;
        ctx.platform.loop.Yield();
    }
    return digitsAndPunctuation > text.size() - digitsAndPunctuation ? TestResult::Fired : TestResult::NotFired;
}

// Tests 5 and 6 search the same image: one pass finds the markers of both. AutoIt comes first
// when both occur, as the chain tries it first.
ChainStep AutoItAndUpxHeuristics(FileCheckContext& check, FileBytes& bytes) {
    if (!check.IsExecutableImage || check.size <= 0 || check.size > kAutoItMaxSize) return {};
    std::array<Needle, 2> needles = {Needle{kAutoItMarker, kAutoItMinOffset}, Needle{kUpxMarker, kUpxMinOffset}};
    // The second needle is searched only in files up to kUpxMaxSize; larger files up to
    // kAutoItMaxSize are searched for the first needle alone.
    const std::size_t used = check.size <= kUpxMaxSize ? 2 : 1;
    // With both needles, the pass ends early only once both are found; otherwise it reads up to
    // the file's end.
    if (!FindNeedles(bytes, check.size, std::span(needles).first(used))) return {TestResult::Failed, {}};
    if (needles[0].found) return {TestResult::Fired, {kAutoItName, 3}};
    if (needles[1].found) return {TestResult::Fired, {kUpxName, 3}};
    return {};
}

// Test 7: a small file, not an executable image, that holds the standard anti-virus test string.
TestResult EicarHeuristic(FileCheckContext& check, FileBytes& bytes) {
    if (check.IsExecutableImage || check.size <= 0 || check.size > kEicarMaxSize) return TestResult::NotFired;
    std::array<Needle, 1> needle = {Needle{kEicarTestString, 0}};
    if (!FindNeedles(bytes, check.size, needle)) return TestResult::Failed;
    return needle[0].found ? TestResult::Fired : TestResult::NotFired;
}

// Test 8: a web page, not an executable image, that carries a script dropping a file.
TestResult ScriptDropperHeuristic(FileCheckContext& check, FileBytes& bytes) {
    // A file too short to hold the start text is NotFired, so ReadExact below never fails just for
    // shortness.
    if (check.IsExecutableImage || check.size < static_cast<std::int64_t>(kDropperStart.size()) ||
        check.size > kDropperMaxSize) {
        return TestResult::NotFired;
    }
    std::array<std::uint8_t, kDropperStart.size()> start;
    if (!bytes.ReadExact(0, start)) return TestResult::Failed;
    // This is an exact, case-sensitive match of the first bytes.
    if (!std::equal(start.begin(), start.end(), kDropperStart.begin())) return TestResult::NotFired;
    std::array<Needle, 1> needle = {Needle{kDropperMarker, 0}};
    if (!FindNeedles(bytes, check.size, needle)) return TestResult::Failed;
    return needle[0].found ? TestResult::Fired : TestResult::NotFired;
}

ui::ListView* AlertList(Context& ctx) { return ctx.rtp != nullptr ? ctx.rtp->lvRTP.get() : nullptr; }

}  // namespace

bool EndsWithUpper(std::string_view path, std::string_view upperSuffix) {
    // The tail is cut by the suffix's code-point count and uppercased, so ".vbs" and ".VbS" both
    // match ".VBS"; the suffix itself must be uppercase.
    return platform::UpperCase(LastChars(path, CodePointCount(upperSuffix))) == upperSuffix;
}

bool FakeExtension(std::string_view path) {
    static constexpr std::array<std::string_view, 5> kFakeExtensions = {".DOC.EXE", ".3GP.EXE", ".JPG.EXE", ".MP3.EXE",
                                                                        ".DLL.VBS"};
    // Every listed extension is eight characters, so the uppercased last eight characters compare
    // whole: "photo.jpg.exe" gives ".JPG.EXE".
    const std::string tail = platform::UpperCase(LastChars(path, 8));
    return std::find(kFakeExtensions.begin(), kFakeExtensions.end(), tail) != kFakeExtensions.end();
}

namespace {

// The first test of the chain that fires; nothing when none does or a read failed (which
// check.ReadFailed then tells).
std::optional<ChainHit> FirstFiringTest(Context& ctx, FileCheckContext& check, FileBytes& bytes) {
    ChainStep step{CheckRemovableTarget(ctx, check.path) ? TestResult::Fired : TestResult::NotFired, {kFsdName, 1}};
    // Each later test runs only while the step is NotFired, so a Failed step also stops the chain.
    if (step.result == TestResult::NotFired) step = {IconHeuristic(check, bytes), {kIconHeuristicName, 4}};
    if (step.result == TestResult::NotFired) step = {VbsHeuristic(ctx, check, bytes), {kVbsHeuristicName, 3}};
    // This test reads no bytes, so it can only fire or pass.
    if (step.result == TestResult::NotFired && FakeExtension(check.path)) step = {TestResult::Fired, {kFakeExtensionName, 3}};
    if (step.result == TestResult::NotFired) step = AutoItAndUpxHeuristics(check, bytes);
    if (step.result == TestResult::NotFired) step = {EicarHeuristic(check, bytes), {kEicarName, 3}};
    if (step.result == TestResult::NotFired) step = {ScriptDropperHeuristic(check, bytes), {kScriptDropperName, 3}};
    if (step.result == TestResult::Failed) check.ReadFailed = true;
    if (step.result != TestResult::Fired) return std::nullopt;
    return step.hit;
}

}  // namespace

bool RunHeuristics(Context& ctx, FileCheckContext& check, FileBytes& bytes, HeuristicTarget target) {
    const std::optional<ChainHit> hit = FirstFiringTest(ctx, check, bytes);
    if (!hit) return false;
    // Trust is checked after the chain, so a trusted file still costs its reads and a failed read
    // still sets ReadFailed.
    if (IsFileTrusted(ctx, check.path)) return false;

    // Scan reports to the main window's malware list and Guard to the alert list; when the needed
    // window is absent, nothing is reported.
    ui::ListView* list = target == HeuristicTarget::Scan ? (ctx.main ? ctx.main->lvMalware.get() : nullptr) : AlertList(ctx);
    if (list == nullptr) return false;
    // A file this run already reported counts as detected, with no second row and no second count;
    // the guard makes no such check.
    if (target == HeuristicTarget::Scan && ReportedInThisRun(ctx, check.file)) return true;
    const int row = AddFinding(*list, hit->name, check.path, SizeText(ctx, check), kMalwareFileInfo, hit->icon,
                               kMainScrollThreshold);
    RememberOpenFile(ctx, *list, row, check.file, check.path);
    if (target == HeuristicTarget::Scan) CountMalwareFinding(ctx);
    return true;
}

bool PeHeuristics(Context& ctx, FileCheckContext& check, FileBytes& bytes, HeuristicTarget target) {
    if (check.ReadFailed) return false;
    // This is an exact, case-sensitive comparison with the program's own executable in its folder.
    if (check.path == ctx.files.ProgramFolder() + "\\" + std::string(kOwnExecutableName)) return false;

    // The guard reports only the two suspicion strings, with the first taking precedence, using
    // icon 2 and no counter.
    if (target == HeuristicTarget::Guard) {
        ui::ListView* list = AlertList(ctx);
        const bool tanatos = !check.TanatosSuspicion.empty();
        if (list == nullptr || (!tanatos && check.PeHeurSuspicion.empty())) return false;
        const int row = AddFinding(*list, tanatos ? check.TanatosSuspicion : check.PeHeurSuspicion, check.path,
                                   SizeText(ctx, check), tanatos ? "Win32/Sality.X" : "PE.Heuristic", 2, kAlertScrollThreshold);
        RememberOpenFile(ctx, *list, row, check.file, check.path);
        return true;
    }

    if (ctx.main == nullptr) return false;
    // The lambda always returns true, so each branch can return its result directly.
    const auto report = [&](std::string_view name, std::string_view information, int icon) {
        AddFinding(*ctx.main->lvInfo, name, check.path, SizeText(ctx, check), information, icon, kMainScrollThreshold);
        CountSuspiciousFinding(ctx);
        return true;
    };

    // An image on a removable drive whose name hides what it is.
    if (ctx.platform.files.GetDriveType(FirstChars(check.path, 3)) == platform::DriveType::Removable) {
        const std::string extension = platform::UpperCase(LastChars(check.path, 3));
        if (extension != "DLL" && extension != "EXE" && extension != "SYS" && extension != "OCX") {
            return report("Unproper PE Extension", "Perhatian : Waspadai sedikit file ini !", 0);
        }
    }

    if (check.ImageDataEnd == 0 || !check.IsExecutableImage) return false;
    const std::int64_t size = bytes.Size();
    const std::int64_t end = check.ImageDataEnd;
    // The suspicion strings take precedence over both size checks.
    if (!check.TanatosSuspicion.empty()) return report(check.TanatosSuspicion, "Win32/Sality.X", 1);
    if (!check.PeHeurSuspicion.empty()) return report(check.PeHeurSuspicion, "PE.Heuristic", 1);
    // With end 5000 and size 4000, the information reads "Lost 1000 bytes ...".
    if (size < end) {
        return report("Bad PE File", "Lost " + std::to_string(end - size) + " bytes - MayBey PE cannot work", 0);
    }
    // The bytes past the last section must at least equal the section data: end 4000 and size 9000
    // leave 5000 ≥ 4000, which is reported as "5000B." when size also exceeds kDirtyPeMinSize.
    if (size - end >= end && size > kDirtyPeMinSize) {
        return report("Dirty PE File",
                      std::to_string(size - end) + "B." + "Contain too much additonal bytes - Potensial Dropper/Installer", 0);
    }
    return false;
}

}  // namespace velnor
