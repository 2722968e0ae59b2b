#include "heal/file_restore.h"

#include <optional>

#include "model/context.h"
#include "platform/text.h"
#include "text/text.h"

namespace velnor {

namespace {

// The whole file, one character per byte; nullopt when a file that holds bytes could not be read
// whole (unreadable, or beyond what a whole-file read takes).
std::optional<std::string> ReadWholeFile(Context& ctx, std::string_view path) {
    std::string text = ctx.files.ReadFileText(path);
    if (!text.empty()) return text;
    const platform::UniqueFile file = ctx.files.OpenForRead(path);
    if (!file || ctx.platform.files.Size(file.Get()) != 0) return std::nullopt;
    return text;
}

// Writes the bytes as the whole file and reads them back: true only when the file holds them.
bool WriteAndVerify(Context& ctx, std::string_view path, std::string_view bytes) {
    if (!ctx.files.WriteFileText(path, bytes)) return false;
    if (bytes.empty()) return ctx.files.IsExistingFile(path) && ReadWholeFile(ctx, path) == std::string();
    return ctx.files.ReadFileText(path) == bytes;
}

// Deletes the file; true when it no longer exists.
bool Remove(Context& ctx, std::string_view path) {
    ctx.files.ForceDeleteFile(path);
    return !ctx.files.IsExistingFile(path);
}

// The worm lives in the Windows folder and starts from the user's Startup folder; a copy there
// carries nothing of the user's.
bool IsWormsOwnCopy(Context& ctx, std::string_view folder) {
    const std::string windows = ctx.files.SpecialFolderPath(platform::csidl::kWindows);
    const std::string startup = ctx.files.SpecialFolderPath(platform::csidl::kStartup);
    return IsInsideFolder(folder, windows) || (!startup.empty() && platform::EqualsNoCase(folder, startup));
}

}  // namespace

bool IsInsideFolder(std::string_view folder, std::string_view container) {
    if (container.empty()) return false;
    if (container.back() == '\\') container.remove_suffix(1);
    if (folder.size() < container.size()) return false;
    if (!platform::EqualsNoCase(folder.substr(0, container.size()), container)) return false;
    return folder.size() == container.size() || folder[container.size()] == '\\';
}

bool CleanScriptInfection(Context& ctx, std::string_view infectedPath, std::string_view outputPath) {
    const auto page = ReadWholeFile(ctx, infectedPath);
    if (!page) return false;
    const std::size_t marker = page->find(kScriptMarker);
    if (marker == std::string::npos) return false;
    const std::string_view clean = std::string_view(*page).substr(0, marker);
    if (!WriteAndVerify(ctx, outputPath, clean)) return false;
    return Remove(ctx, infectedPath);
}

std::string RestoredProgramPath(std::string_view path, int n) {
    return std::string(path) + std::string(kRestoreFolderSuffix) + "\\file_restore_(" + std::to_string(n) + ").exe";
}

RestoreOutcome RestoreEmbeddedPrograms(Context& ctx, std::string_view path) {
    if (IsWormsOwnCopy(ctx, ParentFolder(path))) return {0, Remove(ctx, path)};

    const auto text = ReadWholeFile(ctx, path);
    if (!text) return {0, false};
    ctx.files.CreateFolder(std::string(path) + std::string(kRestoreFolderSuffix));

    // Each program runs from the "MZ" of its marker up to the next marker or the end; what stands
    // before the first marker is the worm's own body.
    constexpr std::size_t kBarsBeforeMz = kProgramMarker.size() - 2;
    const std::string_view all = *text;
    int carried = 0;
    RestoreOutcome outcome;
    std::optional<std::string_view> lastWritten;
    for (std::size_t at = all.find(kProgramMarker); at != std::string_view::npos;) {
        const std::size_t start = at + kBarsBeforeMz;
        const std::size_t next = all.find(kProgramMarker, start);
        const std::string_view program = all.substr(start, next == std::string_view::npos ? next : next - start);
        ++carried;
        lastWritten.reset();
        if (WriteAndVerify(ctx, RestoredProgramPath(path, carried), program)) {
            ++outcome.restored;
            lastWritten = program;
        }
        ctx.platform.loop.Yield();
        at = next;
    }

    if (outcome.restored == carried) Remove(ctx, path);
    // The copy of the last program is written whole as well (the same bytes as its restored file).
    if (lastWritten) ctx.files.WriteFileText(std::string(path) + std::string(kRestoredCopySuffix), *lastWritten);
    outcome.carrierRemoved = !ctx.files.IsExistingFile(path);
    return outcome;
}

}  // namespace velnor
