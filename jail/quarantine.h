// The quarantine store: files taken away from the user are kept, defused and compressed, as one
// record file each in a hidden folder, from where the user releases them or deletes them for good.
// The store works on any folder (the desktop program's lies beside the Windows folder, the
// command-line scanner keeps its own); the "Quarantine" tab of the Tools panel is its page.
//
// A record: the header text in UTF-16LE ("VDQ!", the original path, "|", the size in decimal,
// "|", the malware name, "|"), the six bytes "*****|", then the HE0/HE3 stream of the file's
// content with its first bytes masked. The promise of the store is that it never loses the user's
// file: a source is deleted only once its record has been read back and decoded to the bytes that
// were stored, and only when the source did not change while it was stored; a record is deleted
// only once the released file is complete on disk.
//
// Memory: storing and releasing stream the content through the codec in pieces (jail/huffman.h,
// kStreamPiece), so a call holds about 1 MB beyond the program (the pieces, the codec's tables and
// a header of at most kMaxQuarantineHeaderBytes) whatever the size of the file. Storing reads the
// source twice (once to count, once to code) and reads the record back once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/checked_object.h"
#include "jail/huffman.h"
#include "text/text.h"

namespace velnor {

struct Context;

// The first kQuarantineMaskedBytes bytes of every stored file are XORed with this byte, so that a
// record's body never starts with the file's own signature ("MZ", a script's first line...):
// neither a scanner nor the shell takes the record for the program it holds. Records written with
// another mask do not release correctly, so the value never changes.
inline constexpr std::uint8_t kQuarantineMask = 0x5C;
inline constexpr std::size_t kQuarantineMaskedBytes = 100;
// Shorter files are not quarantined (their first bytes could not all be masked).
inline constexpr std::int64_t kMinQuarantineFileSize = 100;
// The header and the separator are looked for in the first kQuarantineHeaderWindow bytes; a
// header too long for that (a long path) is looked for further, up to kMaxQuarantineHeaderBytes.
// A record whose separator lies beyond the bound is no record.
inline constexpr std::size_t kQuarantineHeaderWindow = 1000;
inline constexpr std::size_t kMaxQuarantineHeaderBytes = 64 * 1024;
// The size field is a 32-bit signed number, and the codec takes 32-bit lengths.
inline constexpr std::int64_t kMaxQuarantineFileSize = INT32_MAX;
inline constexpr std::string_view kQuarantineMagic = "VDQ!";
inline constexpr std::string_view kQuarantineSeparator = "*****|";
// The note written into a new quarantine folder: "R", U+20AC, U+20AA, "d.txt".
inline constexpr std::string_view kQuarantineNoteName = "R\xE2\x82\xAC\xE2\x82\xAA" "d.txt";
// Record names are one character from U+0100 upwards.
inline constexpr char32_t kFirstQuarantineName = 0x100;

// SendToQuarantine's answers.
inline constexpr std::int32_t kQuarantineFailed = 0;      // nothing stored, source untouched
inline constexpr std::int32_t kQuarantineSourceKept = 1;  // stored, but the source would not go
inline constexpr std::int32_t kQuarantineDone = 2;        // stored and the source is gone
// What the user is told of them.
inline constexpr const char* kQuarantineFailedText = "Fail sent to jail and remove source !!";
inline constexpr const char* kQuarantineSourceKeptText = "Sent to jail but fail remove source !!";
inline constexpr const char* kQuarantineDoneText = "Sent to jail !";

// The questions and notices of releasing and deleting records.
inline constexpr const char* kAskOverwrite = "File is already exist. Do you want to over write?";
inline constexpr const char* kAskKill = "Are you sure to kill selected file?";
inline constexpr const char* kPathNotAvailable = "Original path is not avalaible  - use custom path to release file";
inline constexpr const char* kReleasedTo = "File released to";
inline constexpr const char* kReleaseDamaged = "Quarantined file is damaged and cannot be released, it stays in quarantine !";
inline constexpr const char* kReleaseWriteFailed = "Fail release file, it stays in quarantine !";
inline constexpr const char* kReleaseNameRefused =
    "The file name kept in quarantine cannot be used to release the file, it stays in quarantine !";

// ------------------------------------------------------------------ names and texts

// The folder for a Windows folder path (its first three characters are the drive root).
std::string QuarantineFolderFor(std::string_view windowsFolder);
std::string QuarantineExtensionText();
// Start-up: QuarantineFolder (from the Windows folder) and QuarantineExtension.
void BuildQuarantineTexts(Context& ctx);
// The note file's content: its text in UTF-16LE, no byte-order mark, no final line break.
Bytes QuarantineNoteBytes();
// The "Size [B]" text: thousands grouped with the separator, the empty text for 0 ("#,#").
std::string QuarantineSizeText(std::int64_t size, std::string_view thousandsSeparator);
// A name that stays inside the folder it is joined to: not empty, not made of dots and blanks
// only ("." and ".." among them, and names Windows trims down to them), no "\", "/", ":" or NUL.
// Record names that reach the store from outside (the command line) must pass it.
bool IsPlainRecordName(std::string_view name);
// Where a record goes when it is released into a chosen folder: the folder, "\", and the last
// component of the original path from the record's header, after its last "\" or "/". Empty when
// that component is no plain name (see IsPlainRecordName), so that nothing lands outside the
// folder. The desktop program's "Release To..." and the command line both go through here.
std::string ReleaseDestinationIn(std::string_view folder, std::string_view originalPath);

// ------------------------------------------------------------------ the store (no window needed)

// Makes sure the folder exists and is hidden; a folder it creates (one level) gets the note.
void PrepareQuarantineFolder(Context& ctx, std::string_view folder);
// The program's own folder, QuarantineFolder.
void PrepareQuarantineFolder(Context& ctx);

// The first character from U+0100 upwards whose record name (character + QuarantineExtension)
// names no file in the folder; empty when every character is taken. File names compare without
// case, so U+0101 is taken once U+0100 is.
std::string NextQuarantineName(Context& ctx, std::string_view folder);

// Stores the file as a new record in the folder (created when missing) and deletes the file:
// kQuarantineFailed, kQuarantineSourceKept or kQuarantineDone. The source is held open while it
// is stored, where the system allows without letting anyone write it (Windows share modes); the
// record is created exclusively and must read back and decode to the bytes that were stored,
// else it is removed and the answer is kQuarantineFailed with the source untouched. The source is
// deleted only when it is still the same file with the same size and change time as when storing
// began, and was held against writers (where the system has share modes); a source that changed
// keeps its record and answers kQuarantineSourceKept.
std::int32_t SendToQuarantine(Context& ctx, std::string_view filePath, std::string_view folder,
                              std::string_view malwareName);
// The same on a file a fix opened again (files/checked_object.h): read through what was opened
// and deleted through the folder it was found in; the record names its whole path.
std::int32_t SendToQuarantine(Context& ctx, ReopenedObject& source, std::string_view folder,
                              std::string_view malwareName);

// What a record's header says. Its size field is not kept: a header is anyone's to write, and
// what a record holds is what its body decodes to.
struct QuarantineHeader {
    std::string path;            // the original path, from the fifth character of field 0 on
    std::string malwareName;     // field 2
    std::size_t bodyOffset = 0;  // the byte right after the separator
};

// The byte offset of the body: right after the first "*****|" of the bytes; nullopt without one.
std::optional<std::size_t> FindQuarantineBody(std::span<const std::uint8_t> head);
// Parses the start of a record (bytes from offset 0): the text before the separator, read as
// UTF-16LE and split at "|", must give three fields with a size field of decimal digits (an
// optional "-" first, any number of digits) and no NUL in the path or the name. The magic is not
// checked.
std::optional<QuarantineHeader> ParseQuarantineHeader(std::span<const std::uint8_t> head);

// A record as the list shows it and the release takes it.
struct QuarantineEntry {
    std::string recordName;  // the file's name, no folder
    QuarantineHeader header;
    // The size of the file the record releases: the length its body's stream says it decodes to
    // (for a record the store wrote, also the header's size field).
    std::int64_t size = 0;
};
// The one test of what is a record, shared by the list and the release: a plain name naming a
// file in the folder that is no link, whose header parses within kMaxQuarantineHeaderBytes and
// whose body starts a sound stream (He3PlainLength) of at most kMaxQuarantineFileSize bytes.
std::optional<QuarantineEntry> InspectQuarantineRecord(Context& ctx, std::string_view folder,
                                                       std::string_view recordName);
// Every record of the folder (InspectQuarantineRecord), in the order the file system lists them;
// other files (the note, links, damaged headers) are left out. No limit on the count.
std::vector<QuarantineEntry> ListQuarantineRecords(Context& ctx, std::string_view folder);

enum class ExtractResult {
    Extracted,
    Unreadable,   // the record cannot be opened or read
    Damaged,      // no separator within the bound, or the body does not decode
    WriteFailed,  // the destination was not written completely
};
// Decodes the record's body, unmasks it and writes it as the whole destination, replacing a file
// there in one step and only once the whole content is written and checked; any other answer
// leaves the destination as it was. A link in the record's place is no record (Damaged).
ExtractResult ExtractQuarantined(Context& ctx, std::string_view recordPath, std::string_view destination);

enum class ReleaseResult {
    Released,
    NoSuchRecord,       // the folder holds no record of that name (InspectQuarantineRecord)
    NameRefused,        // the destination is no drive path, or its name is no plain name
    FolderMissing,      // the destination's folder does not exist
    DestinationExists,  // a file is there and overwriting was not allowed
    Unreadable,
    Damaged,
    WriteFailed,
};
// The folder a released file lands in, as the messages name it: the folder of the destination
// made whole (C:\Work\sub/../x.bin lands in C:\Work); empty for no drive path.
std::string ReleaseFolderText(std::string_view destination);
// The release without a window: checks, the extraction, and the record's deletion once the file
// is out. The destination is made whole first; its folder is opened as named and the file is
// created in it (a name that is taken is replaced only with `overwrite`, and then the name itself,
// never what a link there leads to). Anything but Released leaves the record in place.
ReleaseResult ReleaseRecord(Context& ctx, std::string_view folder, std::string_view recordName,
                            std::string_view destination, bool overwrite);
// Deletes one file of the folder; false when the name is not plain or the file stays. A link is
// removed itself; nothing is followed through it.
bool DeleteQuarantineRecord(Context& ctx, std::string_view folder, std::string_view recordName);

// ------------------------------------------------------------------ the "Quarantine" tab

// Refills lvJail with the folder's records and shows their count on frJail.
void LoadQuarantineList(Context& ctx, std::string_view folder);
// The release of a listed record of QuarantineFolder, with its messages and the question before
// overwriting; the list is reloaded after a release.
void ReleaseQuarantined(Context& ctx, std::string_view destination, std::string_view recordName);
// Deletes one record of QuarantineFolder.
void DeleteQuarantined(Context& ctx, std::string_view recordName);
// Deletes the record of every listed row (unlisted files stay) and reloads.
void ClearQuarantine(Context& ctx);

// Handlers of the tab.
void ReleaseClick(Context& ctx);
void ReleaseToClick(Context& ctx);
void KillFileClick(Context& ctx);
void ClearJailClick(Context& ctx);
// TabTool's tab change: the "Quarantine" tab reloads the list once start-up has finished.
void ToolTabSelected(Context& ctx, int tab);

// Connects the buttons, lvJail's header sorting and TabTool's tab change (after whatever handler
// the tab strip already has).
void WireQuarantine(Context& ctx);

}  // namespace velnor
