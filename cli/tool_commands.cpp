// The commands besides `scan`: checksums, the signature database files, the codec and the
// quarantine store, each over the same code the desktop program runs.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "cli/text_output.h"
#include "engine/checksum.h"
#include "engine/database_writer.h"
#include "engine/file_bytes.h"
#include "engine/signature_database.h"
#include "jail/quarantine.h"
#include "model/frmMain.h"
#include "model/notices.h"

namespace velnor::cli {

namespace {

// Fails on a path that is no regular file or cannot be opened, leaving text untouched. Reads in 64
// KiB blocks until fread returns 0. A read error returns false with text partly filled.
bool ReadNativeFile(const std::string& path, std::string& text) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[1 << 16];
    text.clear();
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// What a path names that is no regular file, in words ("a FIFO"); empty for a regular file and
// for a path that names nothing.
std::string KindOfNonFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // status follows links, so a link to a FIFO reports "a FIFO". not_found and none give the
    // empty text, which leaves a missing file to be reported by the caller's own open.
    switch (fs::status(FsPath(path), error).type()) {
        case fs::file_type::directory: return "a folder";
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::socket: return "a socket";
        case fs::file_type::character: return "a character device";
        case fs::file_type::block: return "a block device";
        case fs::file_type::regular:
        case fs::file_type::not_found:
        case fs::file_type::none: return {};
        default: return "no regular file";
    }
}

std::string DefaultQuarantineFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    // XDG_DATA_HOME counts only when absolute. Otherwise HOME=/home/u gives
    // "/home/u/.local/share/velnor/quarantine", and with HOME unset the base is "/.local/share".
    if (data != nullptr && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.local/share";
    }
    return base + "/velnor/quarantine";
}

}  // namespace

std::optional<std::string> StoreFolder(Environment& env, const QuarantineOptions& o, bool create) {
    const std::string native = o.folder.empty() ? DefaultQuarantineFolder() : o.folder;
    std::error_code error;
    // The store makes its own folder (with the note in it); only the folders above it are made here.
    if (create) std::filesystem::create_directories(std::filesystem::path(native).parent_path(), error);
    // Listing, releasing and deleting need the folder to exist already; only add may create it.
    if (!create && !std::filesystem::is_directory(native, error)) {
        Complain("quarantine folder " + Printable(native) + ": no such folder");
        return std::nullopt;
    }
    // Sets the jail extension and folder in ctx, which the store calls that follow rely on, and
    // also returns the drive form.
    env.ctx.jail.QuarantineExtension = QuarantineExtensionText();
    auto drive = env.ToDrive(native, "--folder");
    if (drive) env.ctx.jail.QuarantineFolder = *drive;
    return drive;
}

namespace {

// The store's listing passes over what is no file; the user hears of each such entry.
void ComplainAboutNonFiles(const std::string& folderNative) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(folderNative), error)) {
        // Folders and links are passed over silently, as is an entry that vanished between listing
        // and status.
        const auto type = entry.symlink_status(error).type();
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory &&
            type != std::filesystem::file_type::symlink && type != std::filesystem::file_type::not_found) {
            // u8string takes the name's bytes unchanged, and Printable escapes them.
            const std::u8string name = entry.path().u8string();
            Complain(Printable(std::string(name.begin(), name.end())) + ": skipped, not a regular file");
        }
    }
}

}  // namespace

int ChecksumCommand(const GlobalOptions& global, const std::vector<std::string>& files) {
    Environment env(global);
    if (!env.Ok()) return kExitError;
    int result = kExitClean;
    // Every file is tried: one failure sets the error exit code but does not stop the rest.
    for (const std::string& path : files) {
        const auto drive = env.ToDrive(path, "checksum");
        const platform::UniqueFile file = drive ? env.ctx.files.OpenForRead(*drive) : platform::UniqueFile();
        if (!file) {
            // The complaint is only for a path that converted; a conversion failure counts as an
            // error without this line.
            if (drive) Complain(Printable(path) + ": cannot be opened" + Because(env.files.FailureText()));
            result = kExitError;
            continue;
        }
        FileBytes bytes(env.ctx.files.Handles(), file.Get());
        const std::string checksum = FileChecksumOrFallback(bytes);
        // One line per file: checksum, its bucket, then the escaped path.
        std::cout << checksum << ' ' << BucketOf(checksum) << ' ' << Printable(path) << '\n';
    }
    return result;
}

int DbBuildCommand(const GlobalOptions& global, const std::string& outFolder, const std::string& listFile) {
    Environment env(global);
    if (!env.Ok()) return kExitError;
    std::string text;
    // The list file is read by its native path, without drive conversion.
    if (!ReadNativeFile(listFile, text)) {
        Complain(Printable(listFile) + ": cannot be read");
        return kExitError;
    }
    std::vector<SignatureListEntry> entries;
    std::string error;
    if (!ParseSignatureList(text, entries, error)) {
        Complain(Printable(listFile) + ": " + Printable(error));
        return kExitError;
    }
    std::error_code fsError;
    // The output folder is created before conversion, with errors ignored. A failure surfaces in
    // ToDrive or in WriteDatabaseFiles.
    std::filesystem::create_directories(outFolder, fsError);
    const auto folder = env.ToDrive(outFolder, "--out");
    if (!folder) return kExitError;
    if (!WriteDatabaseFiles(env.ctx.files, *folder, entries, error)) {
        Complain(Printable(outFolder) + ": " + error);
        return kExitError;
    }
    return kExitClean;
}

int DbListCommand(const GlobalOptions& global, const std::string& data) {
    Environment env(global);
    if (!env.Ok()) return kExitError;
    const auto folder = env.DataFolder(data);
    if (!folder) return kExitError;
    Context& ctx = env.ctx;
    // The form exists only for its lbWorm label, which the loader writes to.
    frmMain form(ctx);  // the Database panel's label, which the loader writes
    SignatureDatabase database;
    const bool complete = LoadSignatureDatabaseFrom(database, ctx.files, env.dialogs, nullptr, *form.lbWorm, *folder);
    // Every loaded entry is printed even when loading was incomplete; only the exit code reports
    // the gap.
    for (const auto& bucket : database.buckets) {
        for (const SignatureEntry& entry : bucket) std::cout << entry.checksum << '=' << entry.name << '\n';
    }
    std::cout << "total: " << database.DatabaseTotal << '\n';
    return complete ? kExitClean : kExitError;
}

int He3Command(const GlobalOptions& global, bool encode, const std::string& in, const std::string& out) {
    Environment env(global);
    if (!env.Ok()) return kExitError;
    const auto source = env.ToDrive(in, "he3");
    const auto target = env.ToDrive(out, "he3");
    // Both paths must convert before the source's kind is examined.
    if (!source || !target) return kExitError;
    // The codec reads only regular files; anything else would read as missing.
    if (const std::string kind = KindOfNonFile(in); !kind.empty()) {
        Complain(Printable(in) + ": " + kind + ", not a regular file");
        return kExitError;
    }
    HuffmanError error{};
    classHuffman codec;
    const bool ok = encode ? codec.EncodeFile(env.ctx.files, *source, *target, &error)
                           : codec.DecodeFile(env.ctx.files, *source, *target, &error);
    if (!ok) {
        Complain(std::string(error.source) + ": " + std::string(error.text));
        return kExitError;
    }
    return kExitClean;
}

int QuarantineAddCommand(const GlobalOptions& global, const QuarantineOptions& o) {
    Environment env(global);
    if (!env.Ok()) return kExitError;
    // The folders above the store are made even when the file is refused afterwards.
    const auto folder = StoreFolder(env, o, true);
    const auto file = env.ToDrive(o.file, "quarantine add");
    if (!folder || !file) return kExitError;
    std::error_code error;
    // The check is on the native path; exists() separates "not a regular file" from "no such
    // file".
    if (!std::filesystem::is_regular_file(o.file, error)) {
        Complain(Printable(o.file) + (std::filesystem::exists(o.file, error) ? ": not a regular file" : ": no such file"));
        return kExitError;
    }
    // Record names are claimed in order; the one free now is the one the store is about to take.
    const std::string record = NextQuarantineName(env.ctx, *folder) + env.ctx.jail.QuarantineExtension;
    // The records present before sending; comparing against them afterwards finds the one just
    // written.
    const auto before = ListQuarantineRecords(env.ctx, *folder);
    const std::int32_t result = SendToQuarantine(env.ctx, *file, *folder, o.name);
    // The outcome text goes to stderr, keeping stdout for the record name alone.
    std::cerr << (result == kQuarantineDone         ? kQuarantineDoneText
                  : result == kQuarantineSourceKept ? kQuarantineSourceKeptText
                                                    : kQuarantineFailedText)
              << '\n';
    // Only an outright failure stops here. A kept source still prints the record, then exits with
    // an error.
    if (result == kQuarantineFailed) return kExitError;
    // The record written is the one that was not there before (another writer may have taken
    // the name that was free a moment ago).
    std::string written = record;
    for (const QuarantineEntry& entry : ListQuarantineRecords(env.ctx, *folder)) {
        bool old = false;
        for (const QuarantineEntry& b : before) old = old || b.recordName == entry.recordName;
        // A new record for this same file replaces the predicted name. If none matches, the
        // prediction is printed.
        if (!old && entry.header.path == *file) written = entry.recordName;
    }
    std::cout << written << '\n';
    return result == kQuarantineDone ? kExitClean : kExitError;
}

int QuarantineListCommand(const GlobalOptions& global, const QuarantineOptions& o) {
    Environment env(global);
    if (!env.Ok()) return kExitError;
    const auto folder = StoreFolder(env, o, false);
    if (!folder) return kExitError;
    for (const QuarantineEntry& entry : ListQuarantineRecords(env.ctx, *folder)) {
        // Tab-separated: record, malware name, size, and the native form of the path the file came
        // from.
        std::cout << Printable(entry.recordName) << '\t' << Printable(entry.header.malwareName) << '\t' << entry.size
                  << '\t' << Printable(env.ToNative(entry.header.path)) << '\n';
    }
    // Entries the listing skipped are reported after the records.
    ComplainAboutNonFiles(env.ToNative(*folder));
    return kExitClean;
}

int QuarantineReleaseCommand(const GlobalOptions& global, const QuarantineOptions& o) {
    Environment env(global);
    if (!env.Ok()) return kExitError;
    const auto folder = StoreFolder(env, o, false);
    if (!folder) return kExitError;
    const auto record = InspectQuarantineRecord(env.ctx, *folder, o.record);
    if (!record) {
        Complain(Printable(o.record) + ": no such record in " + Printable(env.ToNative(*folder)));
        return kExitError;
    }
    // Made absolute first, so the conversion and the folder test see the same path.
    const std::string destinationNative = AbsoluteNative(o.destination);
    auto destination = env.ToDrive(destinationNative, "quarantine release");
    if (!destination) return kExitError;
    std::error_code error;
    // A folder as the destination is "Release To...": the file keeps its original name there.
    if (std::filesystem::is_directory(destinationNative, error)) {
        // The file's name is taken from the path stored in the record's header; an empty result
        // means that path ends in no usable name.
        destination = ReleaseDestinationIn(*destination, record->header.path);
        if (destination->empty()) {
            Complain(Printable(o.record) + ": the original name " + Printable(env.ToNative(record->header.path)) +
                     " is no file name to release under");
            return kExitError;
        }
    }
    bool overwrite = false;
    if (env.ctx.files.IsExistingFile(*destination)) {
        // Anything but Yes ends with an error before any release is tried.
        overwrite = env.dialogs.MessageBox(nullptr, kAskOverwrite, kAppTitle, platform::mb::kYesNo) == platform::mb::kIdYes;
        if (!overwrite) return kExitError;
    }
    // DestinationExists can still come back if a file appeared meanwhile; its message is the
    // overwrite question's text.
    switch (ReleaseRecord(env.ctx, *folder, o.record, *destination, overwrite)) {
        case ReleaseResult::Released:
            std::cerr << kReleasedTo << " ( " << Printable(env.ToNative(ReleaseFolderText(*destination))) << " )\n";
            return kExitClean;
        case ReleaseResult::NoSuchRecord:
            Complain(Printable(o.record) + ": no such record in " + Printable(env.ToNative(*folder)));
            break;
        case ReleaseResult::NameRefused: std::cerr << kReleaseNameRefused << '\n'; break;
        case ReleaseResult::FolderMissing: std::cerr << kPathNotAvailable << '\n'; break;
        case ReleaseResult::DestinationExists: std::cerr << kAskOverwrite << '\n'; break;
        case ReleaseResult::Unreadable:
        // An unreadable record and a damaged one get the same message.
        case ReleaseResult::Damaged: std::cerr << kReleaseDamaged << '\n'; break;
        case ReleaseResult::WriteFailed: std::cerr << kReleaseWriteFailed << '\n'; break;
    }
    return kExitError;
}

int QuarantineDeleteCommand(const GlobalOptions& global, const QuarantineOptions& o) {
    Environment env(global);
    if (!env.Ok()) return kExitError;
    const auto folder = StoreFolder(env, o, false);
    if (!folder) return kExitError;
    // Only a plain record name is joined to the folder, and it must name an existing file there.
    if (!IsPlainRecordName(o.record) || !env.ctx.files.IsExistingFile(AddBackslash(*folder) + o.record)) {
        Complain(Printable(o.record) + ": no such record in " + Printable(env.ToNative(*folder)));
        return kExitError;
    }
    // Deleting requires confirmation; any other answer exits with an error and deletes nothing.
    if (env.dialogs.MessageBox(nullptr, kAskKill, kAppTitle, platform::mb::kYesNo) != platform::mb::kIdYes) {
        return kExitError;
    }
    if (!DeleteQuarantineRecord(env.ctx, *folder, o.record)) {
        Complain(Printable(o.record) + ": could not be deleted");
        return kExitError;
    }
    return kExitClean;
}

}  // namespace velnor::cli
