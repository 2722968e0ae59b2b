#include "jail/quarantine.h"

#include <algorithm>
#include <memory>
#include <new>

#include "files/pending_file.h"
#include "text/drive_path.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "model/result_lists.h"

namespace velnor {

using platform::FileHandle;
namespace mb = platform::mb;

namespace {

constexpr const char* kFolderMark = "\xDB\x9E";  // U+06DE
constexpr const char* kStoreName = "Velnor DireDuvuz";

// lvJail's fourth column holds the record's file name.
constexpr int kColumnRecord = kColumnInfo;
constexpr int kJailIcon = 0;

// How often a record name is claimed anew when another writer took it between the test for a
// free name and the exclusive create.
constexpr int kMaxNameClaims = 16;

// Share option of an open that lets others do anything.
constexpr int kShareAll = 4;

constexpr const char* kAskRelease = "Are you sure to release selected file?";
constexpr const char* kAskReleaseHere = "Are you sure to release selected file here ?";
constexpr const char* kAskClear = "Are you sure to clear all file(s) in Velnor DireDuvuz Quarantine ?";
constexpr const char* kAllKilled = "All file(s) killed !";

std::string Joined(std::string_view folder, std::string_view name) { return AddBackslash(folder) + std::string(name); }

// A symbolic link (or another reparse point) in the store is never a record and never followed.
bool IsLink(Context& ctx, std::string_view path) {
    const std::uint32_t attributes = ctx.platform.files.GetAttributes(path);
    return attributes != platform::attr::kInvalid && (attributes & platform::attr::kReparsePoint) != 0;
}

// Reads `length` bytes at `offset` into `out`; false unless all of them came.
bool ReadExactly(Context& ctx, FileHandle handle, std::uint64_t offset, std::size_t length, Bytes& out) {
    out.resize(length);
    if (length == 0) return true;
    return ReadExactAt(ctx.platform.files, handle, offset, out);
}

// The start of an open record: the classic window, or up to the bound when the separator lies
// beyond the window. `size` is the file's size.
bool ReadHead(Context& ctx, FileHandle handle, std::int64_t size, Bytes& head) {
    const std::uint64_t whole = static_cast<std::uint64_t>(size);
    if (!ReadExactly(ctx, handle, 0, static_cast<std::size_t>(std::min<std::uint64_t>(whole, kQuarantineHeaderWindow)),
                     head)) {
        return false;
    }
    if (FindQuarantineBody(head) || whole <= kQuarantineHeaderWindow) return true;
    return ReadExactly(ctx, handle, 0,
                       static_cast<std::size_t>(std::min<std::uint64_t>(whole, kMaxQuarantineHeaderBytes)), head);
}

// An open record file and what its start says: the header and the length its body releases.
class RecordFile {
public:
    RecordFile(Context& ctx, std::string_view path)
        : ctx_(ctx), file_(ctx.platform.files, IsLink(ctx, path) ? 0 : ctx.platform.files.Open(path, {1, kShareAll})) {
        if (file_) Inspect();
    }
    bool Opened() const { return static_cast<bool>(file_); }
    // The header parses and the body starts a sound stream.
    bool Valid() const { return valid_; }
    const QuarantineHeader& Header() const { return header_; }
    std::int64_t ContentLength() const { return contentLength_; }
    std::uint64_t BodySize() const { return bodySize_; }
    // Reads the body at offsets from its start.
    StreamReader Body() const {
        return [this](std::uint64_t offset, std::span<std::uint8_t> out) {
            return ctx_.platform.files.ReadAt(file_.Get(), header_.bodyOffset + offset, out);
        };
    }

private:
    void Inspect() {
        const std::int64_t size = ctx_.platform.files.Size(file_.Get());
        Bytes head;
        if (size < 0 || !ReadHead(ctx_, file_.Get(), size, head)) return;
        auto header = ParseQuarantineHeader(head);
        if (!header) return;
        header_ = std::move(*header);
        bodySize_ = static_cast<std::uint64_t>(size) - header_.bodyOffset;
        Bytes streamHead;
        const auto headSize = static_cast<std::size_t>(std::min<std::uint64_t>(bodySize_, kHe3MaxHeadSize));
        if (!ReadExactly(ctx_, file_.Get(), header_.bodyOffset, headSize, streamHead)) return;
        const auto length = He3PlainLength(streamHead, bodySize_);
        if (!length || *length < 0 || *length > kMaxQuarantineFileSize) return;
        contentLength_ = *length;
        valid_ = true;
    }

    Context& ctx_;
    platform::UniqueFile file_;
    QuarantineHeader header_;
    std::uint64_t bodySize_ = 0;
    std::int64_t contentLength_ = 0;
    bool valid_ = false;
};

// XORs the mask into the bytes of a piece that lie within the first kQuarantineMaskedBytes of
// the content; `offset` is the piece's place in the content.
void Mask(std::span<std::uint8_t> piece, std::uint64_t offset) {
    for (std::uint64_t i = offset; i < kQuarantineMaskedBytes && i - offset < piece.size(); ++i) {
        piece[static_cast<std::size_t>(i - offset)] ^= kQuarantineMask;
    }
}

// A fingerprint of a byte sequence that does not depend on how the sequence is cut into pieces:
// four FNV-1a lanes by position, so that the multiplications need not wait on each other.
class ContentDigest {
public:
    void Add(std::span<const std::uint8_t> piece) {
        for (const std::uint8_t b : piece) {
            std::uint64_t& lane = lanes_[length_++ & 3];
            lane = (lane ^ b) * 0x100000001B3ULL;
        }
    }
    bool operator==(const ContentDigest&) const = default;

private:
    std::uint64_t lanes_[4] = {0xCBF29CE484222325ULL, 0x84222325CBF29CE4ULL, 0xCE484222325CBF29ULL,
                               0x25CBF29CE4842223ULL};
    std::uint64_t length_ = 0;
};

// The file being quarantined, as the fix opened it again: held open from the first read to the
// decision whether it may go. Others may still read it (a running program's image is open for
// reading), but where the system has share modes nobody may write it meanwhile; where someone
// already held it for writing, it was opened with full sharing and may change under the reader.
class HeldSource {
public:
    HeldSource(Context& ctx, platform::FileObject& object) : ctx_(ctx), object_(object) {
        if (object.IsFolder() || !ctx.platform.files.Stamp(object.Handle(), before_)) before_.size = -1;
    }
    bool Opened() const { return before_.size >= 0; }
    std::int64_t Size() const { return before_.size; }
    FileHandle Handle() const { return object_.Handle(); }

    // Whether the file may be deleted now: held against writers the whole time, and still the
    // same file with the same size and change time.
    bool UnchangedSinceOpened() {
        platform::FileStamp now;
        return object_.HeldAgainstWriters() && ctx_.platform.files.Stamp(object_.Handle(), now) && now == before_;
    }
    // Deletes the very file that was stored, through the folder it was found in.
    bool Remove() { return object_.Delete(); }

private:
    Context& ctx_;
    platform::FileObject& object_;
    platform::FileStamp before_;
};

// A record file created under the first free name, exclusively; null when none could be created.
std::unique_ptr<PendingFile> ClaimRecord(Context& ctx, std::string_view folder) {
    for (int claim = 0; claim < kMaxNameClaims; ++claim) {
        const std::string name = NextQuarantineName(ctx, folder);
        if (name.empty()) return nullptr;
        const std::string path = Joined(folder, name + ctx.jail.QuarantineExtension);
        auto record = std::make_unique<PendingFile>(ctx.files, path, PendingFile::Mode::CreateNew);
        if (record->Good()) return record;
        // Taken meanwhile by another writer: claim the next free name; anything else is final.
        if (!ctx.files.IsExistingFile(path)) return nullptr;
    }
    return nullptr;
}

Bytes RecordHeaderBytes(std::string_view filePath, std::int64_t size, std::string_view malwareName) {
    Bytes bytes = Utf8ToUtf16LeBytes(std::string(kQuarantineMagic) + std::string(filePath) + "|" +
                                     std::to_string(size) + "|" + std::string(malwareName) + "|");
    bytes.insert(bytes.end(), kQuarantineSeparator.begin(), kQuarantineSeparator.end());
    return bytes;
}

// Writes the record of the held source; its path, and the digest of the masked content that the
// record holds, or an empty path when nothing was stored (nothing is then left behind).
std::string WriteRecord(Context& ctx, HeldSource& source, std::string_view folder, const Bytes& header,
                        ContentDigest& stored) {
    const std::unique_ptr<PendingFile> record = ClaimRecord(ctx, folder);
    if (!record || !record->Append(header)) return {};
    platform::IFileSystem& fs = ctx.platform.files;
    const StreamReader read = [&](std::uint64_t offset, std::span<std::uint8_t> out) -> std::int64_t {
        const std::int64_t got = fs.ReadAt(source.Handle(), offset, out);
        if (got <= 0) return got;
        const auto piece = out.first(static_cast<std::size_t>(got));
        Mask(piece, offset);
        // Each pass starts from the first byte; the digest is of the pass that was coded.
        if (offset == 0) stored = ContentDigest();
        stored.Add(piece);
        return got;
    };
    const StreamWriter write = [&record](std::span<const std::uint8_t> piece) { return record->Append(piece); };
    if (classHuffman().EncodeStream(static_cast<std::uint64_t>(source.Size()), read, write) != StreamResult::Ok) {
        return {};
    }
    if (!record->Commit()) return {};
    return record->Target();
}

// The record names the file and its size, and its body decodes to the content with this digest.
bool RecordHolds(Context& ctx, std::string_view recordPath, std::string_view filePath, std::int64_t size,
                 const ContentDigest& stored) {
    const RecordFile record(ctx, recordPath);
    if (!record.Valid() || record.Header().path != filePath || record.ContentLength() != size) return false;
    ContentDigest decoded;
    const StreamWriter write = [&decoded](std::span<const std::uint8_t> piece) {
        decoded.Add(piece);
        return true;
    };
    return classHuffman().DecodeStream(record.BodySize(), record.Body(), write) == StreamResult::Ok &&
           decoded == stored;
}

// The size field: an optional "-", then decimal digits, as many as there are. The value is not
// used: the body says what the record holds.
bool IsSizeField(std::u16string_view text) {
    if (!text.empty() && text.front() == u'-') text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

int Ask(Context& ctx, std::string_view question) {
    return OwnerMessageBox(ctx, question, kAppTitle, mb::kYesNo | mb::kIconWarning);
}

void Tell(Context& ctx, std::string_view text) { OwnerMessageBox(ctx, text, kAppTitle, mb::kOk | mb::kIconWarning); }

}  // namespace

// ------------------------------------------------------------------------ names and texts

std::string QuarantineFolderFor(std::string_view windowsFolder) {
    const std::u16string wide = Utf8ToUtf16(windowsFolder);
    return Utf16ToUtf8(std::u16string_view(wide).substr(0, 3)) + kFolderMark + kStoreName + kFolderMark;
}

std::string QuarantineExtensionText() {
    return "." + CodePointToUtf8(0x06BC) + CodePointToUtf8(0x0695) + CodePointToUtf8(0x06BE);
}

void BuildQuarantineTexts(Context& ctx) {
    ctx.jail.QuarantineExtension = QuarantineExtensionText();
    ctx.jail.QuarantineFolder = QuarantineFolderFor(ctx.files.SpecialFolderPath(platform::csidl::kWindows));
}

Bytes QuarantineNoteBytes() {
    const std::string text = " - Halvorine Malware Cleaner - \r\n\r\nFolder ini adalah folder karantina ! " +
                             CodePointToUtf8(0x263A) + "\r\n\r\n" + CodePointToUtf8(0x2665) + " Velnor DireDuvuz " +
                             CodePointToUtf8(0x2665);
    return Utf8ToUtf16LeBytes(text);
}

std::string QuarantineSizeText(std::int64_t size, std::string_view thousandsSeparator) {
    const std::uint64_t magnitude = size < 0 ? 0 - static_cast<std::uint64_t>(size) : static_cast<std::uint64_t>(size);
    const std::string digits = GroupThousands(magnitude, thousandsSeparator);
    return size < 0 ? "-" + digits : digits;
}

bool IsPlainRecordName(std::string_view name) {
    // Windows drops trailing dots and blanks from a name: ". ." would become "." or "..".
    if (name.find_first_not_of(". ") == std::string_view::npos) return false;
    return name.find_first_of("\\/:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string ReleaseDestinationIn(std::string_view folder, std::string_view originalPath) {
    const std::size_t separator = originalPath.find_last_of("\\/");
    const std::string_view name = separator == std::string_view::npos ? originalPath : originalPath.substr(separator + 1);
    if (!IsPlainRecordName(name)) return {};
    return Joined(folder, name);
}

// ------------------------------------------------------------------------ the store

void PrepareQuarantineFolder(Context& ctx, std::string_view folder) {
    if (ctx.files.IsExistingFolder(folder)) {
        ctx.platform.files.SetAttributes(folder, platform::attr::kHidden);
        return;
    }
    ctx.files.CreateFolder(folder);
    ctx.platform.files.SetAttributes(folder, platform::attr::kHidden);
    ctx.files.WriteFileBytes(Joined(folder, kQuarantineNoteName), QuarantineNoteBytes());
}

void PrepareQuarantineFolder(Context& ctx) { PrepareQuarantineFolder(ctx, ctx.jail.QuarantineFolder); }

std::string NextQuarantineName(Context& ctx, std::string_view folder) {
    for (char32_t code = kFirstQuarantineName; code <= 0x10FFFF; ++code) {
        if (code == 0xD800) code = 0xE000;  // surrogates are no characters of a name
        const std::string name = CodePointToUtf8(code);
        const std::string path = Joined(folder, name + ctx.jail.QuarantineExtension);
        // A link in the store, even one that leads nowhere, holds its name.
        if (ctx.platform.files.GetAttributes(path) == platform::attr::kInvalid) return name;
    }
    return {};
}

std::int32_t SendToQuarantine(Context& ctx, std::string_view filePath, std::string_view folder,
                              std::string_view malwareName) {
    ReopenedObject source = OpenAsItIs(ctx.platform.files, filePath, platform::ObjectAccess::Read);
    return SendToQuarantine(ctx, source, folder, malwareName);
}

std::int32_t SendToQuarantine(Context& ctx, ReopenedObject& reopened, std::string_view folder,
                              std::string_view malwareName) {
    PrepareQuarantineFolder(ctx, folder);
    if (!reopened) return kQuarantineFailed;
    const std::string& filePath = reopened.path;
    bool removed = false;
    try {
        HeldSource source(ctx, *reopened.object);
        if (!source.Opened()) return kQuarantineFailed;
        const std::int64_t size = source.Size();
        if (size < kMinQuarantineFileSize || size > kMaxQuarantineFileSize) return kQuarantineFailed;
        const Bytes header = RecordHeaderBytes(filePath, size, malwareName);
        // A header past the bound could never be read back.
        if (header.size() > kMaxQuarantineHeaderBytes) return kQuarantineFailed;

        ContentDigest stored;
        const std::string recordPath = WriteRecord(ctx, source, folder, header, stored);
        if (recordPath.empty()) return kQuarantineFailed;
        if (!RecordHolds(ctx, recordPath, filePath, size, stored)) {
            ctx.platform.files.DeleteFile(recordPath);
            return kQuarantineFailed;
        }
        // The record holds what was read; a source that changed meanwhile holds more (or other)
        // than that, and stays.
        if (!source.UnchangedSinceOpened()) return kQuarantineSourceKept;
        removed = source.Remove();
    } catch (const std::bad_alloc&) {
        return kQuarantineFailed;
    }
    return removed ? kQuarantineDone : kQuarantineSourceKept;
}

std::optional<std::size_t> FindQuarantineBody(std::span<const std::uint8_t> head) {
    const auto separator =
        std::span(reinterpret_cast<const std::uint8_t*>(kQuarantineSeparator.data()), kQuarantineSeparator.size());
    const auto at = std::search(head.begin(), head.end(), separator.begin(), separator.end());
    if (at == head.end()) return std::nullopt;
    return static_cast<std::size_t>(at - head.begin()) + separator.size();
}

std::optional<QuarantineHeader> ParseQuarantineHeader(std::span<const std::uint8_t> head) {
    const auto body = FindQuarantineBody(head);
    if (!body) return std::nullopt;
    const std::size_t textBytes = *body - kQuarantineSeparator.size();
    std::u16string text;
    text.reserve(textBytes / 2);
    for (std::size_t i = 0; i + 1 < textBytes; i += 2) {
        text.push_back(static_cast<char16_t>(head[i] | head[i + 1] << 8));
    }

    std::u16string_view fields[3];
    std::u16string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        const std::size_t bar = rest.find(u'|');
        if (bar == std::u16string_view::npos && i < 2) return std::nullopt;
        fields[i] = rest.substr(0, bar);
        if (bar != std::u16string_view::npos) rest.remove_prefix(bar + 1);
    }
    if (!IsSizeField(fields[1])) return std::nullopt;
    const std::u16string_view path = fields[0].substr(std::min<std::size_t>(fields[0].size(), kQuarantineMagic.size()));
    // A NUL would end the path early where the system reads it: the file would land elsewhere.
    if (path.find(u'\0') != std::u16string_view::npos || fields[2].find(u'\0') != std::u16string_view::npos) {
        return std::nullopt;
    }
    QuarantineHeader header;
    header.path = Utf16ToUtf8(path);
    header.malwareName = Utf16ToUtf8(fields[2]);
    header.bodyOffset = *body;
    return header;
}

std::optional<QuarantineEntry> InspectQuarantineRecord(Context& ctx, std::string_view folder,
                                                       std::string_view recordName) {
    if (!IsPlainRecordName(recordName)) return std::nullopt;
    const RecordFile record(ctx, Joined(folder, recordName));
    if (!record.Valid()) return std::nullopt;
    return QuarantineEntry{std::string(recordName), record.Header(), record.ContentLength()};
}

std::vector<QuarantineEntry> ListQuarantineRecords(Context& ctx, std::string_view folder) {
    std::vector<QuarantineEntry> entries;
    const auto search = ctx.platform.files.Search(AddBackslash(folder));
    if (!search) return entries;
    platform::DirEntry entry;
    while (search->Next(entry)) {
        if (entry.IsFolder()) continue;
        if (auto record = InspectQuarantineRecord(ctx, folder, TrimAtNul(entry.name))) {
            entries.push_back(std::move(*record));
        }
    }
    return entries;
}

namespace {

// A destination made whole, when the name it ends in (after its last "\" or "/", as written) is a
// plain name: "C:\x\.." or "C:\x\" name a folder, not a file to write.
std::optional<std::string> WholeReleasePath(std::string_view destination) {
    const std::size_t separator = destination.find_last_of("\\/");
    if (separator == std::string_view::npos || !IsPlainRecordName(destination.substr(separator + 1))) return std::nullopt;
    return WholeDrivePath(destination);
}

// The destination's folder, opened as named (whole), and the name the file takes in it; no
// folder when the destination is no drive path or its last component is no plain name.
struct ReleaseTarget {
    std::unique_ptr<platform::FileObject> folder;
    std::string name;
};

ReleaseTarget OpenReleaseTarget(Context& ctx, std::string_view destination) {
    const auto whole = WholeReleasePath(destination);
    ReleaseTarget target;
    if (!whole) return target;
    target.name = FileNamePart(*whole);
    const std::string folder = ParentOf(*whole);
    target.folder = ctx.platform.files.OpenBeneath(folder, folder, platform::ObjectAccess::Read);
    if (target.folder && !target.folder->IsFolder()) target.folder.reset();
    return target;
}

ExtractResult ExtractInto(Context& ctx, std::string_view recordPath, platform::FileObject& folder, std::string_view name,
                          PendingFile::Mode mode) {
    try {
        const RecordFile record(ctx, recordPath);
        if (!record.Opened()) return ExtractResult::Unreadable;
        if (!record.Valid()) return ExtractResult::Damaged;
        PendingFile out(ctx.files, folder, name, mode);
        std::uint64_t written = 0;
        Bytes masked;
        const StreamWriter write = [&](std::span<const std::uint8_t> piece) {
            // The first bytes go out unmasked; the rest as they come.
            const auto head = static_cast<std::size_t>(
                std::min<std::uint64_t>(piece.size(), written < kQuarantineMaskedBytes ? kQuarantineMaskedBytes - written : 0));
            masked.assign(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(head));
            Mask(masked, written);
            written += piece.size();
            return out.Append(masked) && out.Append(piece.subspan(head));
        };
        switch (classHuffman().DecodeStream(record.BodySize(), record.Body(), write)) {
            case StreamResult::Ok: break;
            case StreamResult::Corrupt: return ExtractResult::Damaged;
            case StreamResult::WriteFailed: return ExtractResult::WriteFailed;
            case StreamResult::ReadFailed:
            case StreamResult::Changed: return ExtractResult::Unreadable;
        }
        if (out.Size() != static_cast<std::uint64_t>(record.ContentLength()) || !out.Commit()) {
            return ExtractResult::WriteFailed;
        }
        return ExtractResult::Extracted;
    } catch (const std::bad_alloc&) {
        return ExtractResult::Unreadable;
    }
}

}  // namespace

ExtractResult ExtractQuarantined(Context& ctx, std::string_view recordPath, std::string_view destination) {
    const ReleaseTarget target = OpenReleaseTarget(ctx, destination);
    if (!target.folder) return ExtractResult::WriteFailed;
    return ExtractInto(ctx, recordPath, *target.folder, target.name, PendingFile::Mode::Replace);
}

std::string ReleaseFolderText(std::string_view destination) {
    const auto whole = WholeDrivePath(destination);
    return whole ? ParentFolder(*whole) : std::string();
}

ReleaseResult ReleaseRecord(Context& ctx, std::string_view folder, std::string_view recordName,
                            std::string_view destination, bool overwrite) {
    if (!InspectQuarantineRecord(ctx, folder, recordName)) return ReleaseResult::NoSuchRecord;
    const ReleaseTarget target = OpenReleaseTarget(ctx, destination);
    if (target.name.empty()) return ReleaseResult::NameRefused;
    if (!target.folder) return ReleaseResult::FolderMissing;
    // A name that is taken (by anything, a link included) is replaced only when that was allowed,
    // and then the name itself is replaced, never what a link there leads to.
    const bool taken = target.folder->HasName(target.name);
    if (taken && !overwrite) return ReleaseResult::DestinationExists;
    const std::string recordPath = Joined(folder, recordName);
    switch (ExtractInto(ctx, recordPath, *target.folder, target.name,
                        taken ? PendingFile::Mode::Replace : PendingFile::Mode::CreateNew)) {
        case ExtractResult::Extracted: break;
        case ExtractResult::Unreadable: return ReleaseResult::Unreadable;
        case ExtractResult::Damaged: return ReleaseResult::Damaged;
        case ExtractResult::WriteFailed: return ReleaseResult::WriteFailed;
    }
    ctx.files.ForceDeleteFile(recordPath);
    return ReleaseResult::Released;
}

bool DeleteQuarantineRecord(Context& ctx, std::string_view folder, std::string_view recordName) {
    if (!IsPlainRecordName(recordName)) return false;
    const std::string path = Joined(folder, recordName);
    if (IsLink(ctx, path)) {
        // Clearing attributes would reach the link's target: the link alone goes.
        return ctx.platform.files.DeleteFile(path) && ctx.platform.files.GetAttributes(path) == platform::attr::kInvalid;
    }
    return ctx.files.ForceDeleteFile(path);
}

// ------------------------------------------------------------------------ the "Quarantine" tab

void LoadQuarantineList(Context& ctx, std::string_view folder) {
    if (ctx.main == nullptr) return;
    frmMain& f = *ctx.main;
    ui::ListView& list = *f.lvJail;
    list.Clear();
    const std::string separator = ctx.platform.system.ThousandsSeparator();
    for (const QuarantineEntry& e : ListQuarantineRecords(ctx, folder)) {
        const int row = list.AddRow(e.header.malwareName, kJailIcon);
        list.SetText(row, kColumnPath, e.header.path);
        list.SetText(row, kColumnSize, QuarantineSizeText(e.size, separator));
        list.SetText(row, kColumnRecord, e.recordName);
    }
    f.frJail->SetCaption("Count ( " + std::to_string(list.RowCount()) + " )");
}

void ReleaseQuarantined(Context& ctx, std::string_view destinationText, std::string_view recordName) {
    frmMain& f = *ctx.main;
    if (f.lvJail->RowCount() == 0) return;
    // The one folder that is checked, written into and named in the message: the destination
    // made whole ("\" and "/" both separate, "." and ".." resolved).
    const auto destination = WholeReleasePath(destinationText);
    if (!destination) {
        Tell(ctx, kReleaseNameRefused);
        return;
    }
    const std::string folder = ParentFolder(*destination);
    if (!ctx.files.IsExistingFolder(folder)) {
        Tell(ctx, kPathNotAvailable);
        return;
    }
    // Anything holding the name, a link included, is asked about.
    const bool taken = ctx.platform.files.GetAttributes(*destination) != platform::attr::kInvalid;
    if (taken && Ask(ctx, kAskOverwrite) != mb::kIdYes) return;
    switch (ReleaseRecord(ctx, ctx.jail.QuarantineFolder, recordName, *destination, true)) {
        case ReleaseResult::Released: break;
        case ReleaseResult::NameRefused: Tell(ctx, kReleaseNameRefused); return;
        case ReleaseResult::FolderMissing: Tell(ctx, kPathNotAvailable); return;
        case ReleaseResult::DestinationExists:  // not asked for: overwriting was allowed
        case ReleaseResult::WriteFailed: Tell(ctx, kReleaseWriteFailed); return;
        case ReleaseResult::NoSuchRecord:
        case ReleaseResult::Unreadable:
        case ReleaseResult::Damaged:
            Tell(ctx, kReleaseDamaged);
            LoadQuarantineList(ctx, ctx.jail.QuarantineFolder);
            return;
    }
    Tell(ctx, std::string(kReleasedTo) + " ( " + folder + " )");
    LoadQuarantineList(ctx, ctx.jail.QuarantineFolder);
}

void DeleteQuarantined(Context& ctx, std::string_view recordName) {
    DeleteQuarantineRecord(ctx, ctx.jail.QuarantineFolder, recordName);
}

void ClearQuarantine(Context& ctx) {
    ui::ListView& list = *ctx.main->lvJail;
    if (list.RowCount() == 0) return;
    for (int row = 0; row < list.RowCount(); ++row) DeleteQuarantined(ctx, list.Text(row, kColumnRecord));
    list.Clear();
    OwnerMessageBox(ctx, kAllKilled, kAppTitle, mb::kOk | mb::kIconWarning);
    LoadQuarantineList(ctx, ctx.jail.QuarantineFolder);
}

void ReleaseClick(Context& ctx) {
    const ui::ListView& list = *ctx.main->lvJail;
    const int row = FirstSelectedRow(list);
    if (row == 0) return;
    const std::string path = list.Text(row - 1, kColumnPath);
    const std::string record = list.Text(row - 1, kColumnRecord);
    if (Ask(ctx, kAskRelease) == mb::kIdYes) ReleaseQuarantined(ctx, path, record);
}

void ReleaseToClick(Context& ctx) {
    const ui::ListView& list = *ctx.main->lvJail;
    const int row = FirstSelectedRow(list);
    // The row's texts are taken before the dialog: the list may be reloaded while it is up.
    const std::string path = row == 0 ? std::string() : list.Text(row - 1, kColumnPath);
    const std::string record = row == 0 ? std::string() : list.Text(row - 1, kColumnRecord);
    const std::string folder = ChooseFolder(ctx);
    if (row == 0 || !ctx.files.IsExistingFolder(folder)) return;
    // The name comes from the record, which anyone could have written.
    const std::string destination = ReleaseDestinationIn(folder, path);
    if (destination.empty()) {
        Tell(ctx, kReleaseNameRefused);
        return;
    }
    if (Ask(ctx, kAskReleaseHere) == mb::kIdYes) ReleaseQuarantined(ctx, destination, record);
}

void KillFileClick(Context& ctx) {
    const ui::ListView& list = *ctx.main->lvJail;
    if (Ask(ctx, kAskKill) != mb::kIdYes) return;
    for (int row = 0; row < list.RowCount(); ++row) {
        if (list.Selected(row)) DeleteQuarantined(ctx, list.Text(row, kColumnRecord));
    }
    LoadQuarantineList(ctx, ctx.jail.QuarantineFolder);
}

void ClearJailClick(Context& ctx) {
    if (Ask(ctx, kAskClear) == mb::kIdYes) ClearQuarantine(ctx);
}

void ToolTabSelected(Context& ctx, int tab) {
    if (tab == kTabQuarantine && ctx.main->FormLoaded) LoadQuarantineList(ctx, ctx.jail.QuarantineFolder);
}

void WireQuarantine(Context& ctx) {
    frmMain& f = *ctx.main;
    f.cmdRelease->onClick = [&ctx] { ReleaseClick(ctx); };
    f.cmdReleaseTo->onClick = [&ctx] { ReleaseToClick(ctx); };
    f.cmdKillPris->onClick = [&ctx] { KillFileClick(ctx); };
    f.cmdClearJail->onClick = [&ctx] { ClearJailClick(ctx); };
    EnableHeaderSort(*f.lvJail);
    f.TabTool->onTabChange = [&ctx, previous = std::move(f.TabTool->onTabChange)](int tab) {
        if (previous) previous(tab);
        ToolTabSelected(ctx, tab);
    };
}

}  // namespace velnor
