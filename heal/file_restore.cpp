#include "heal/file_restore.h"

#include <optional>

#include "files/bas_file.h"
#include "files/pending_file.h"
#include "model/context.h"
#include "platform/text.h"
#include "text/text.h"

namespace velnor {

namespace {

// Writes the bytes as a new file of the folder (the name or the next free one of its series) and
// reads them back before it is kept: true only when the file holds them.
bool CreateAndVerify(Context& ctx, platform::FileObject& folder, std::string_view name, std::string_view bytes) {
    const auto data = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const auto file = CreateUnderFreeName(ctx.files, folder, name);
    return file && file->Append(data) && file->ReadsBack(data) && file->Commit();
}

// The worm lives in the Windows folder and starts from the user's Startup folder; a copy there
// carries nothing of the user's.
bool IsWormsOwnCopy(Context& ctx, std::string_view folder) {
    const std::string windows = ctx.files.SpecialFolderPath(platform::csidl::kWindows);
    const std::string startup = ctx.files.SpecialFolderPath(platform::csidl::kStartup);
    return IsInsideFolder(folder, windows) || (!startup.empty() && platform::EqualsNoCase(folder, startup));
}

std::string ProgramName(int n) { return "file_restore_(" + std::to_string(n) + ").exe"; }

}  // namespace

bool IsInsideFolder(std::string_view folder, std::string_view container) {
    if (container.empty()) return false;
    if (container.back() == '\\') container.remove_suffix(1);
    if (folder.size() < container.size()) return false;
    if (!platform::EqualsNoCase(folder.substr(0, container.size()), container)) return false;
    return folder.size() == container.size() || folder[container.size()] == '\\';
}

bool CleanScriptInfection(Context& ctx, ReopenedObject& page, std::string_view outputName) {
    if (!page) return false;
    const auto text = ReadWholeOpenFile(ctx.platform.files, page.object->Handle());
    if (!text) return false;
    const std::size_t marker = text->find(kScriptMarker);
    if (marker == std::string::npos) return false;
    if (!CreateAndVerify(ctx, *page.folder, outputName, std::string_view(*text).substr(0, marker))) return false;
    return page.object->Delete();
}

bool CleanScriptInfection(Context& ctx, std::string_view infectedPath, std::string_view outputPath) {
    ReopenedObject page = OpenAsItIs(ctx.platform.files, infectedPath, platform::ObjectAccess::Read);
    return CleanScriptInfection(ctx, page, FileNamePart(outputPath));
}

std::string RestoredProgramPath(std::string_view path, int n) {
    return std::string(path) + std::string(kRestoreFolderSuffix) + "\\" + ProgramName(n);
}

RestoreOutcome RestoreEmbeddedPrograms(Context& ctx, ReopenedObject& carrier) {
    if (!carrier) return {};
    if (IsWormsOwnCopy(ctx, ParentFolder(carrier.path))) return {.carrierRemoved = carrier.object->Delete()};

    const auto text = ReadWholeOpenFile(ctx.platform.files, carrier.object->Handle());
    if (!text) return {};
    const auto restoreFolder = carrier.folder->FolderIn(carrier.name + std::string(kRestoreFolderSuffix), true);
    if (!restoreFolder) return {};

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
        at = next;
        if (carried > kMaxRestoredPrograms) continue;  // counted, not written
        lastWritten.reset();
        if (CreateAndVerify(ctx, *restoreFolder, ProgramName(carried), program)) {
            ++outcome.restored;
            lastWritten = program;
        }
        ctx.platform.loop.Yield();
    }

    outcome.carried = carried;
    if (outcome.restored == carried) outcome.carrierRemoved = carrier.object->Delete();
    // The copy of the last program is written whole as well (the same bytes as its restored file).
    if (lastWritten) CreateAndVerify(ctx, *carrier.folder, carrier.name + std::string(kRestoredCopySuffix), *lastWritten);
    return outcome;
}

RestoreOutcome RestoreEmbeddedPrograms(Context& ctx, std::string_view path) {
    ReopenedObject carrier = OpenAsItIs(ctx.platform.files, path, platform::ObjectAccess::Read);
    return RestoreEmbeddedPrograms(ctx, carrier);
}

}  // namespace velnor
