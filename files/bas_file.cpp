/*
 * Wraps the platform file system in two layers: classFile keeps the classic handle calls with
 * 1-based positions and negative result codes, and basFile builds whole-file reads, replacing
 * writes through PendingFile, deletion, listing, held-file locks and path lookups on top of it.
 * Reads of a range first decide from the file size alone whether they may go ahead, and only then
 * allocate or read. basFile owns its classFile and the locked handles, and caches the program
 * folder after the first call.
 */
#include "files/bas_file.h"

#include <algorithm>
#include <cstdio>

#include "files/pending_file.h"
#include "text/drive_path.h"
#include "platform/text.h"

namespace velnor {

using namespace platform;

// ------------------------------------------------------------------------ classFile

FileHandle classFile::VbOpenFile(std::string_view path, int create, int share) {
    return fs_.Open(path, OpenMode{create, share});
}

namespace {
// The classic size: the low 32 bits read as a signed number; -1 when the query failed.
std::int32_t LowSize(IFileSystem& fs, FileHandle handle) {
    // A negative size is a failed query. Otherwise the low 32 bits are reinterpreted as signed: 4
    // GiB + 68 bytes gives 68 and 3 GiB gives a negative number, which every caller then treats as
    // an error.
    const std::int64_t size = fs.Size(handle);
    if (size < 0) return -1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(size & 0xFFFFFFFF));
}
}  // namespace

std::int32_t classFile::VbFileLen(FileHandle handle) {
    if (handle == 0) return 0;
    const std::int32_t size = LowSize(fs_, handle);
    // A size whose low 32 bits are all ones reads as -1 and is reported as 0, like a failed query.
    return size == -1 ? 0 : size;
}

namespace {
// The read's result code from the sizes alone (0: the read may go ahead). Decided before anything
// is allocated, so a huge length cannot allocate.
std::int32_t ReadRefusal(std::int32_t size, std::int32_t start, std::int32_t length) {
    // The checks run in this order, so an empty file gives -2 even when start is also 0. The last
    // check compares length with the whole size, not with what follows start: for size 100, start
    // 50 and length 100 the read goes ahead and returns 51 bytes.
    if (size < 0) return -1;
    if (size == 0) return -2;
    if (size < start) return -3;
    if (start <= 0) return -4;
    if (length <= 0) return -5;
    if (size < length) return -6;
    return 0;
}
}  // namespace

std::int32_t classFile::ReadInto(FileHandle handle, std::int32_t start, std::int32_t length, std::uint8_t* out) {
    const std::int32_t size = handle == 0 ? -1 : LowSize(fs_, handle);
    if (const std::int32_t refusal = ReadRefusal(size, start, length)) return refusal;
    // Positions are 1-based for callers: start 1 reads from offset 0.
    const std::int64_t got = fs_.ReadAt(handle, static_cast<std::uint64_t>(start - 1),
                                        std::span<std::uint8_t>(out, static_cast<std::size_t>(length)));
    return got < 0 ? 0 : static_cast<std::int32_t>(got);
}

std::int32_t classFile::VbReadFileB(FileHandle handle, std::int32_t start, std::int32_t length, Bytes& out) {
    // Cleared before any refusal, so a refused read always leaves an empty array.
    out.clear();
    const std::int32_t size = handle == 0 ? -1 : LowSize(fs_, handle);
    if (const std::int32_t refusal = ReadRefusal(size, start, length)) return refusal;
    // Sized to length only after ReadRefusal has bounded length by the file size. It is then
    // shrunk to the count actually read, or to zero on failure.
    out.resize(static_cast<std::size_t>(length));
    const std::int64_t got = fs_.ReadAt(handle, static_cast<std::uint64_t>(start - 1), out);
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return got < 0 ? 0 : static_cast<std::int32_t>(got);
}

std::int32_t classFile::VbWriteFileB(FileHandle handle, std::int32_t start, std::int32_t length, const Bytes& data) {
    // No size check is made here: writing past the end extends the file.
    if (start <= 0) return -1;
    if (length <= 0) return -2;
    if (data.size() < static_cast<std::size_t>(length)) return -3;
    const std::int64_t put = fs_.WriteAt(handle, static_cast<std::uint64_t>(start - 1),
                                         std::span<const std::uint8_t>(data.data(), static_cast<std::size_t>(length)));
    return put < 0 ? 0 : static_cast<std::int32_t>(put);
}

bool classFile::VbCloseFile(FileHandle handle) {
    return handle != 0 && fs_.Close(handle);
}

// ------------------------------------------------------------------------ whole reads

bool ReadExactAt(IFileSystem& fs, FileHandle handle, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (handle == 0) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        // The read position advances by what came back, so a short read is asked for again from
        // where it stopped. A result of zero means end of file and counts as failure.
        const std::int64_t got = fs.ReadAt(handle, offset + done, out.subspan(done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::string> ReadWholeOpenFile(IFileSystem& fs, FileHandle handle) {
    const std::int64_t size = handle == 0 ? -1 : fs.Size(handle);
    // An empty file passes and yields an empty string, because ReadExactAt returns true at once
    // for an empty span.
    if (size < 0 || size > kMaxTextFileSize) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    const auto bytes = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    if (!ReadExactAt(fs, handle, 0, bytes)) return std::nullopt;
    return text;
}

// ------------------------------------------------------------------------ basFile

basFile::basFile(const Platform& platform) : platform_(platform), fs_(platform.files), file_(platform.files) {}

bool basFile::WriteBytesAt(std::string_view path, std::int32_t start, const Bytes& data) {
    // Mode 3 opens or creates the file for reading and writing, with every sharing allowed. Empty
    // data therefore still creates a missing file and succeeds.
    const UniqueFile file = file_.Open(path, 3, 4);
    if (!file) return false;
    // Success needs every byte written; a partial write reports false.
    return data.empty() || file_.VbWriteFileB(file.Get(), start, static_cast<std::int32_t>(data.size()), data) ==
                               static_cast<std::int32_t>(data.size());
}

std::string basFile::ReadFileText(std::string_view path) {
    const UniqueFile file = OpenForRead(path);
    if (!file) return {};
    return ReadWholeOpenFile(fs_, file.Get()).value_or(std::string());
}

std::string basFile::TemporaryNameBeside(std::string_view target) {
    char suffix[48];
    // Tick count and counter are written in hex, and the counter is incremented first. For
    // example, target "a.txt", tick 0x1a2b and the first call give "a.txt.1a2b-1.tmp".
    std::snprintf(suffix, sizeof suffix, ".%llx-%x.tmp",
                  static_cast<unsigned long long>(platform_.system.TickCountMs()), ++tempCounter_);
    return std::string(target) + suffix;
}

bool basFile::WriteFileText(std::string_view path, std::string_view text) {
    return WriteFileBytes(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool basFile::WriteFileBytes(std::string_view path, std::span<const std::uint8_t> data) {
    PendingFile file(*this, path);
    // When Append fails, Commit is not reached and the PendingFile destructor discards the
    // temporary file, so the target stays untouched.
    return file.Append(data) && file.Commit();
}

bool basFile::ForceDeleteFile(std::string_view path) {
    // The result is ignored: the delete is tried even when the attributes could not be cleared.
    ClearAttributes(path);
    bool deleted = fs_.DeleteFile(path);
    // The second attempt goes through the "\\.\" device namespace prefix.
    if (!deleted) deleted = fs_.DeleteFile("\\\\.\\" + std::string(path));
    // Checked again after the delete. A path that turns out to be a folder also counts as gone,
    // since IsExistingFile is false for folders.
    return deleted && !IsExistingFile(path);
}

bool basFile::ClearAttributes(std::string_view path) {
    return fs_.SetAttributes(path, attr::kNormal);
}

bool basFile::IsExistingFile(std::string_view path) {
    const std::uint32_t attributes = fs_.GetAttributes(path);
    return attributes != attr::kInvalid && (attributes & attr::kDirectory) == 0;
}

bool basFile::IsExistingFolder(std::string_view path) {
    const std::uint32_t attributes = fs_.GetAttributes(path);
    return attributes != attr::kInvalid && (attributes & attr::kDirectory) != 0;
}

int basFile::ListFolderFiles(std::string_view folderPath, std::vector<std::string>& table) {
    table.clear();
    const std::string folder = AddBackslash(folderPath);
    const auto search = fs_.SearchNames(folder);
    if (!search) return 0;
    DirEntry entry;
    while (search->Next(entry)) {
        const std::string name = TrimAtNul(entry.name);
        // A device or pipe is no file to list, whatever its attributes say.
        if (name != "." && name != ".." && !entry.IsDevice()) {
            std::string full = folder + name;
            if (IsExistingFile(full)) {
                // The cap is hit only when one more file arrives: a folder with exactly 1001 files
                // lists all of them, and the 1002nd clears the table.
                if (table.size() == kMaxListedFiles) {
                    table.clear();
                    return 0;
                }
                table.push_back(std::move(full));
            }
        }
        // Runs for every entry, skipped ones included.
        platform_.loop.Yield();
    }
    return static_cast<int>(table.size());
}

namespace {
// The share option of a held file: others may delete it, nothing else.
constexpr int kShareDeleteOnly = 1;
}  // namespace

bool basFile::LockFile(std::string_view path) {
    // Mode 1 opens an existing file for reading; a missing file cannot be locked. The handle stays
    // open in locked_ until ReleaseLockedFiles clears the vector.
    UniqueFile file = file_.Open(path, 1, kShareDeleteOnly);
    if (!file) return false;
    locked_.push_back(std::move(file));
    return true;
}

void basFile::ReleaseLockedFiles() { locked_.clear(); }

void basFile::CreateFolder(std::string_view path) {
    fs_.CreateFolder(path);
}

std::string basFile::ShortcutTarget(std::string_view shortcutFile, bool resolve) {
    const ShortcutInfo link = platform_.shell.ReadShortcut(shortcutFile);
    if (!link.ok) return {};
    std::string result = link.target;
    const std::string& args = link.arguments;
    // The prefix test is case-insensitive on the first 12 characters. Without `resolve`, or with
    // other arguments, the shortcut's own target is returned.
    if (resolve && UpperCase(args.substr(0, 12)) == "//E:VBSCRIPT") {
        const auto blank = args.find(' ');
        // The script name follows the first blank. For example, arguments "//E:VBScript run.vbs"
        // give rest "run.vbs".
        std::string rest = blank == std::string::npos ? args : args.substr(blank + 1);
        if (args.find('"') != std::string::npos) {
            // The script name ends at the next blank; without one it runs to the end.
            const auto end = rest.find(' ');
            if (end != std::string::npos) rest.resize(end);
        }
        // A second character ':' marks a drive-letter path. Anything else is taken relative to the
        // shortcut's folder, so "run.vbs" beside "C:\s\x.lnk" becomes "C:\s\run.vbs".
        if (rest.size() < 2 || rest[1] != ':') rest = ParentFolder(shortcutFile) + "\\" + rest;
        // Made whole as Windows would take it: "..\..\x" below a drive root stays on the drive.
        result = WholeDrivePath(rest).value_or(rest);
    }
    return result;
}

std::string basFile::SpecialFolderPath(int csidl) {
    return TrimAtNul(platform_.system.SpecialFolderPath(csidl));
}

std::string basFile::DeviceToDrivePath(std::string_view path) {
    // The first drive letter whose device name matches wins. For example, if C: maps to
    // \Device\HarddiskVolume3, then "\Device\HarddiskVolume3\Windows\a.exe" becomes
    // "C:\Windows\a.exe", and the bare device name becomes "C:".
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string drive{letter, ':'};
        const std::string device = fs_.QueryDosDevice(drive);
        if (device.empty() || device.size() > path.size()) continue;
        // The device name must end where a path component ends: \Device\HarddiskVolume1 is no
        // prefix of \Device\HarddiskVolume10\x.
        if (path.size() > device.size() && path[device.size()] != '\\') continue;
        if (EqualsNoCase(device, path.substr(0, device.size()))) {
            return drive + std::string(path.substr(device.size()));
        }
    }
    // The native memory query of some systems names the file as \??\C:\...
    if (path.size() >= 6 && path.substr(0, 4) == "\\??\\" && path[5] == ':') {
        return std::string(path.substr(4));
    }
    return std::string(path);
}

std::string basFile::OwnExecutablePath() {
    // The image section name is a device path, hence the conversion. Without one, the path is
    // built from the executable's folder and base name.
    if (const auto name = platform_.system.OwnImageSectionName()) return DeviceToDrivePath(*name);
    return AddBackslash(platform_.system.ExecutableFolder()) + platform_.system.ExecutableBaseName();
}

const std::string& basFile::ProgramFolder() {
    // The cache is filled once; an empty result is computed again on the next call.
    if (programFolder_.empty()) programFolder_ = ParentFolder(OwnExecutablePath());
    return programFolder_;
}

}  // namespace velnor
