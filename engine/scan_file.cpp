#include "engine/scan_file.h"

#include "app/context.h"

namespace velnor {

// Until the detectors exist a check only opens and closes the file, so that a run costs what a
// run with detectors costs in file opens, and reports nothing.
bool ScanFile(Context& ctx, std::string_view path) {
    ctx.flags.LastFileDetected = false;
    const FileHandle handle = ctx.files.OpenForRead(path);
    if (handle == 0) return false;
    ctx.files.CloseFileHandle(handle);
    return false;
}

void GuardScanFile(Context& ctx, std::string_view path) {
    const FileHandle handle = ctx.files.OpenForRead(path);
    if (handle != 0) ctx.files.CloseFileHandle(handle);
}

}  // namespace velnor
