#include "jail/quarantine.h"

#include <algorithm>
#include <new>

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

constexpr const char* kAskRelease = "Are you sure to release selected file?";
constexpr const char* kAskReleaseHere = "Are you sure to release selected file here ?";
constexpr const char* kAskClear = "Are you sure to clear all file(s) in Velnor DireDuvuz Quarantine ?";
constexpr const char* kAllKilled = "All file(s) killed !";

// Closes a handle of the file system at the end of a scope.
class OpenFile {
public:
    OpenFile(platform::IFileSystem& fs, FileHandle handle) : fs_(fs), handle_(handle) {}
    ~OpenFile() { Close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    FileHandle Get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }
    bool Close() {
        const bool ok = handle_ == 0 || fs_.Close(handle_);
        handle_ = 0;
        return ok;
    }

private:
    platform::IFileSystem& fs_;
    FileHandle handle_;
};

OpenFile OpenForReading(Context& ctx, std::string_view path) {
    // Full sharing: a file someone else holds open is still read.
    return OpenFile(ctx.platform.files, ctx.platform.files.Open(path, platform::OpenMode{1, 4}));
}

void Mask(Bytes& data) {
    const std::size_t n = std::min(data.size(), kQuarantineMaskedBytes);
    for (std::size_t i = 0; i < n; ++i) data[i] ^= kQuarantineMask;
}

std::string Joined(std::string_view folder, std::string_view name) { return AddBackslash(folder) + std::string(name); }

// Reads `length` bytes at `offset` into `out`; false unless all of them came.
bool ReadExactly(Context& ctx, FileHandle handle, std::uint64_t offset, std::size_t length, Bytes& out) {
    out.resize(length);
    if (length == 0) return true;
    return ctx.platform.files.ReadAt(handle, offset, out) == static_cast<std::int64_t>(length);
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

enum class BodyRead { Ok, Unreadable, Damaged };

// The decoded, unmasked content of a record.
BodyRead ReadContent(Context& ctx, std::string_view recordPath, Bytes& content) {
    OpenFile file = OpenForReading(ctx, recordPath);
    if (!file) return BodyRead::Unreadable;
    const std::int64_t size = ctx.platform.files.Size(file.Get());
    if (size < 0) return BodyRead::Unreadable;
    Bytes head;
    if (!ReadHead(ctx, file.Get(), size, head)) return BodyRead::Unreadable;
    const auto body = FindQuarantineBody(head);
    if (!body) return BodyRead::Damaged;
    const std::int64_t bodySize = size - static_cast<std::int64_t>(*body);
    if (bodySize > kMaxQuarantineFileSize) return BodyRead::Damaged;
    if (!ReadExactly(ctx, file.Get(), *body, static_cast<std::size_t>(bodySize), content)) return BodyRead::Unreadable;
    file.Close();
    if (!classHuffman().DecodeByte(content)) return BodyRead::Damaged;
    Mask(content);
    return BodyRead::Ok;
}

// The whole source for a record: opened with full sharing, between the minimum and the most the
// size field can hold.
bool ReadSource(Context& ctx, std::string_view path, Bytes& content) {
    OpenFile file = OpenForReading(ctx, path);
    if (!file) return false;
    const std::int64_t size = ctx.platform.files.Size(file.Get());
    if (size < kMinQuarantineFileSize || size > kMaxQuarantineFileSize) return false;
    return ReadExactly(ctx, file.Get(), 0, static_cast<std::size_t>(size), content);
}

// Creates the record under the first free name, exclusively, and writes it whole. On any failure
// the file it created is removed and the answer is empty.
std::string WriteNewRecord(Context& ctx, std::string_view folder, const Bytes& header, const Bytes& stream) {
    platform::IFileSystem& fs = ctx.platform.files;
    for (int claim = 0; claim < kMaxNameClaims; ++claim) {
        const std::string name = NextQuarantineName(ctx, folder);
        if (name.empty()) return {};
        const std::string path = Joined(folder, name + ctx.jail.QuarantineExtension);
        OpenFile file(fs, fs.CreateNew(path));
        if (!file) {
            // Taken meanwhile by another writer: claim the next free name; anything else is final.
            if (ctx.files.IsExistingFile(path)) continue;
            return {};
        }
        const auto separator =
            std::span(reinterpret_cast<const std::uint8_t*>(kQuarantineSeparator.data()), kQuarantineSeparator.size());
        const std::uint64_t h = header.size();
        const bool written =
            fs.WriteAt(file.Get(), 0, header) == static_cast<std::int64_t>(header.size()) &&
            fs.WriteAt(file.Get(), h, separator) == static_cast<std::int64_t>(separator.size()) &&
            fs.WriteAt(file.Get(), h + separator.size(), stream) == static_cast<std::int64_t>(stream.size()) &&
            fs.Flush(file.Get());
        if (file.Close() && written) return path;
        fs.DeleteFile(path);
        return {};
    }
    return {};
}

// The record lists with the path and size it was written with, and its body gives back `content`.
bool RecordReadsBack(Context& ctx, std::string_view recordPath, std::string_view filePath, std::int32_t size,
                     const Bytes& content) {
    const auto header = ReadQuarantineHeader(ctx, recordPath);
    if (!header || header->path != filePath || header->size != size) return false;
    Bytes decoded;
    return ReadContent(ctx, recordPath, decoded) == BodyRead::Ok && decoded == content;
}

bool ParseSize(std::u16string_view text, std::int32_t& size) {
    bool negative = false;
    if (!text.empty() && text.front() == u'-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    std::int64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
        if (value > static_cast<std::int64_t>(INT32_MAX) + 1) return false;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    size = static_cast<std::int32_t>(value);
    return true;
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

std::string QuarantineSizeText(std::int32_t size, std::string_view thousandsSeparator) {
    const std::int64_t value = size;
    const std::string digits =
        GroupThousands(static_cast<std::uint64_t>(value < 0 ? -value : value), thousandsSeparator);
    return value < 0 ? "-" + digits : digits;
}

bool IsPlainRecordName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("\\/:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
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
        if (!ctx.files.IsExistingFile(Joined(folder, name + ctx.jail.QuarantineExtension))) return name;
    }
    return {};
}

std::int32_t SendToQuarantine(Context& ctx, std::string_view filePath, std::string_view folder,
                              std::string_view malwareName) {
    PrepareQuarantineFolder(ctx, folder);
    std::string recordPath;
    try {
        Bytes content;
        if (!ReadSource(ctx, filePath, content)) return kQuarantineFailed;
        const auto size = static_cast<std::int32_t>(content.size());

        const Bytes header = Utf8ToUtf16LeBytes(std::string(kQuarantineMagic) + std::string(filePath) + "|" +
                                                std::to_string(size) + "|" + std::string(malwareName) + "|");
        // A header past the bound could never be read back.
        if (header.size() + kQuarantineSeparator.size() > kMaxQuarantineHeaderBytes) return kQuarantineFailed;
        {
            Bytes stream = content;
            Mask(stream);
            if (!classHuffman().EncodeByte(stream)) return kQuarantineFailed;
            recordPath = WriteNewRecord(ctx, folder, header, stream);
        }
        if (recordPath.empty()) return kQuarantineFailed;
        if (!RecordReadsBack(ctx, recordPath, filePath, size, content)) {
            ctx.files.ForceDeleteFile(recordPath);
            return kQuarantineFailed;
        }
    } catch (const std::bad_alloc&) {
        if (!recordPath.empty()) ctx.files.ForceDeleteFile(recordPath);
        return kQuarantineFailed;
    }
    ctx.files.ForceDeleteFile(filePath);
    return ctx.files.IsExistingFile(filePath) ? kQuarantineSourceKept : kQuarantineDone;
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
    QuarantineHeader header;
    if (!ParseSize(fields[1], header.size)) return std::nullopt;
    const std::u16string_view path = fields[0].substr(std::min<std::size_t>(fields[0].size(), kQuarantineMagic.size()));
    // A NUL would end the path early where the system reads it: the file would land elsewhere.
    if (path.find(u'\0') != std::u16string_view::npos || fields[2].find(u'\0') != std::u16string_view::npos) {
        return std::nullopt;
    }
    header.path = Utf16ToUtf8(path);
    header.malwareName = Utf16ToUtf8(fields[2]);
    header.bodyOffset = *body;
    return header;
}

std::optional<QuarantineHeader> ReadQuarantineHeader(Context& ctx, std::string_view recordPath) {
    OpenFile file = OpenForReading(ctx, recordPath);
    if (!file) return std::nullopt;
    const std::int64_t size = ctx.platform.files.Size(file.Get());
    Bytes head;
    if (size < 0 || !ReadHead(ctx, file.Get(), size, head)) return std::nullopt;
    return ParseQuarantineHeader(head);
}

std::vector<QuarantineEntry> ListQuarantineRecords(Context& ctx, std::string_view folder) {
    std::vector<QuarantineEntry> entries;
    const auto search = ctx.platform.files.Search(AddBackslash(folder));
    if (!search) return entries;
    platform::DirEntry entry;
    while (search->Next(entry)) {
        const std::string name = TrimAtNul(entry.name);
        if (entry.IsFolder() || !IsPlainRecordName(name)) continue;
        if (auto header = ReadQuarantineHeader(ctx, Joined(folder, name))) {
            entries.push_back(QuarantineEntry{name, std::move(*header)});
        }
    }
    return entries;
}

ExtractResult ExtractQuarantined(Context& ctx, std::string_view recordPath, std::string_view destination) {
    try {
        Bytes content;
        switch (ReadContent(ctx, recordPath, content)) {
            case BodyRead::Ok: break;
            case BodyRead::Unreadable: return ExtractResult::Unreadable;
            case BodyRead::Damaged: return ExtractResult::Damaged;
        }
        if (!ctx.files.WriteFileBytes(destination, content)) return ExtractResult::WriteFailed;
        OpenFile written = OpenForReading(ctx, destination);
        if (!written || ctx.platform.files.Size(written.Get()) != static_cast<std::int64_t>(content.size())) {
            return ExtractResult::WriteFailed;
        }
        return ExtractResult::Extracted;
    } catch (const std::bad_alloc&) {
        return ExtractResult::Unreadable;
    }
}

ReleaseResult ReleaseRecord(Context& ctx, std::string_view folder, std::string_view recordName,
                            std::string_view destination, bool overwrite) {
    const std::string recordPath = Joined(folder, recordName);
    if (!IsPlainRecordName(recordName) || !ctx.files.IsExistingFile(recordPath)) return ReleaseResult::NoSuchRecord;
    if (!ctx.files.IsExistingFolder(ParentFolder(destination))) return ReleaseResult::FolderMissing;
    if (!overwrite && ctx.files.IsExistingFile(destination)) return ReleaseResult::DestinationExists;
    switch (ExtractQuarantined(ctx, recordPath, destination)) {
        case ExtractResult::Extracted: break;
        case ExtractResult::Unreadable: return ReleaseResult::Unreadable;
        case ExtractResult::Damaged: return ReleaseResult::Damaged;
        case ExtractResult::WriteFailed: return ReleaseResult::WriteFailed;
    }
    ctx.files.ForceDeleteFile(recordPath);
    return ReleaseResult::Released;
}

bool DeleteQuarantineRecord(Context& ctx, std::string_view folder, std::string_view recordName) {
    return IsPlainRecordName(recordName) && ctx.files.ForceDeleteFile(Joined(folder, recordName));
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
        list.SetText(row, kColumnSize, QuarantineSizeText(e.header.size, separator));
        list.SetText(row, kColumnRecord, e.recordName);
    }
    f.frJail->SetCaption("Count ( " + std::to_string(list.RowCount()) + " )");
}

void ReleaseQuarantined(Context& ctx, std::string_view destination, std::string_view recordName) {
    frmMain& f = *ctx.main;
    if (f.lvJail->RowCount() == 0) return;
    const std::string folder = ParentFolder(destination);
    if (!ctx.files.IsExistingFolder(folder)) {
        Tell(ctx, kPathNotAvailable);
        return;
    }
    if (ctx.files.IsExistingFile(destination) && Ask(ctx, kAskOverwrite) != mb::kIdYes) return;
    switch (ReleaseRecord(ctx, ctx.jail.QuarantineFolder, recordName, destination, true)) {
        case ReleaseResult::Released: break;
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
    // The name comes from the record, which anyone could have written: it must stay a name inside
    // the chosen folder, whichever separator it hides behind.
    const std::string name = path.substr(path.find_last_of("\\/") + 1);
    if (!IsPlainRecordName(name)) return;
    if (Ask(ctx, kAskReleaseHere) == mb::kIdYes) ReleaseQuarantined(ctx, AddBackslash(folder) + name, record);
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
