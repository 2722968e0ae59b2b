#include "remedy/trust_lists.h"

#include <algorithm>

#include "files/pending_file.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "model/result_lists.h"
#include "platform/text.h"
#include "text/text.h"

namespace velnor {

namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLastLeadingControl = 11;  // the LF of a CR LF pair, and anything below it
constexpr char kLastTrailingControl = 14;
constexpr const char* kLineBreak = "\r\n";
constexpr const char* kHeaderMark = "\xDB\x9E";  // U+06DE

const char* FileName(TrustKind kind) {
    switch (kind) {
        case TrustKind::Files: return "file.db";
        case TrustKind::Folders: return "path.db";
        case TrustKind::Registry: break;
    }
    return "reg.db";
}

const char* HeaderText(TrustKind kind) {
    switch (kind) {
        case TrustKind::Files: return "-{TRUST FILE}-";
        case TrustKind::Folders: return "-{TRUST PATH}-";
        case TrustKind::Registry: break;
    }
    return "-{TRUST REG}-";
}

std::string WithoutNuls(std::string_view text) {
    std::string out(text);
    out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    return out;
}

// List files are read and copied in pieces of this size.
constexpr std::size_t kListPiece = 64 * 1024;
constexpr std::uint8_t kCrLf[] = {'\r', 0, '\n', 0};

char16_t UnitAt(const std::uint8_t* p) { return static_cast<char16_t>(p[0] | p[1] << 8); }

// A list file open for reading, closed at the end of the scope.
class ListFile {
public:
    ListFile(Context& ctx, std::string_view path)
        : fs_(ctx.platform.files), file_(fs_, ctx.files.IsExistingFile(path) ? fs_.Open(path, {1, 4}) : 0) {
        const std::int64_t size = !file_ ? -1 : fs_.Size(file_.Get());
        size_ = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    }

    std::uint64_t Size() const { return size_; }
    // Reads whole units; the number of bytes read, -1 on failure.
    std::int64_t Read(std::uint64_t offset, std::span<std::uint8_t> out) {
        return !file_ ? -1 : fs_.ReadAt(file_.Get(), offset, out);
    }

    // Where the text from `from` (a unit boundary) ends once the trailing characters of code 14
    // or less are dropped (TrimTrailingControls); `from` when nothing else is left.
    std::int64_t TrimmedEnd(std::uint64_t from) {
        std::uint64_t end = from + ((size_ - std::min(from, size_)) & ~std::uint64_t{1});
        std::vector<std::uint8_t> piece;
        while (end > from) {
            const std::uint64_t start = end - std::min<std::uint64_t>(end - from, kListPiece);
            piece.resize(static_cast<std::size_t>(end - start));
            if (Read(start, piece) != static_cast<std::int64_t>(piece.size())) return -1;
            for (std::size_t i = piece.size(); i >= 2; i -= 2) {
                if (UnitAt(&piece[i - 2]) > static_cast<char16_t>(kLastTrailingControl)) {
                    return static_cast<std::int64_t>(start + i);
                }
            }
            end = start;
        }
        return static_cast<std::int64_t>(from);
    }

    // Appends the units of [from, to) to `out` without their NULs; the number of units appended,
    // -1 when the file could not be read or `out` not written.
    std::int64_t CopyTo(std::uint64_t from, std::uint64_t to, PendingFile& out) {
        std::vector<std::uint8_t> piece;
        std::vector<std::uint8_t> kept;
        std::int64_t units = 0;
        for (std::uint64_t at = from; at < to;) {
            piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(to - at, kListPiece)));
            if (Read(at, piece) != static_cast<std::int64_t>(piece.size())) return -1;
            kept.clear();
            for (std::size_t i = 0; i + 1 < piece.size(); i += 2) {
                if (piece[i] == 0 && piece[i + 1] == 0) continue;
                kept.push_back(piece[i]);
                kept.push_back(piece[i + 1]);
            }
            if (!out.Append(kept)) return -1;
            units += static_cast<std::int64_t>(kept.size() / 2);
            at += piece.size();
        }
        return units;
    }

private:
    platform::IFileSystem& fs_;
    platform::UniqueFile file_;
    std::uint64_t size_ = 0;
};

// What is read of a list file: its consulted entries and where the lines not read begin.
struct ListRead {
    std::vector<std::string> entries;
    std::uint64_t rest = 0;
};

ListRead ReadList(ListFile& file) {
    TrustListParser parser;
    const std::uint64_t readable = std::min(file.Size(), kMaxTrustListReadBytes);
    std::vector<std::uint8_t> piece;
    std::uint64_t at = 0;
    bool wanted = true;
    while (wanted && at < readable) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(readable - at, kListPiece)));
        const std::int64_t got = file.Read(at, piece);
        if (got <= 0) break;
        wanted = parser.Feed(std::span(piece).first(static_cast<std::size_t>(got)));
        at += static_cast<std::uint64_t>(got);
    }
    if (wanted && at == file.Size()) parser.End();
    return ListRead{std::move(parser.Entries()), parser.RestOffset()};
}

// The program ships without lists: the first entry makes the Data folder.
void MakeDataFolder(Context& ctx, std::string_view file) {
    const std::string folder = ParentFolder(file);
    if (!folder.empty() && !ctx.files.IsExistingFolder(folder)) ctx.files.CreateFolder(folder);
}

bool AppendText(PendingFile& out, std::string_view utf8) { return out.Append(Utf8ToUtf16LeBytes(utf8)); }

}  // namespace

// ------------------------------------------------------------------------ the lists and their files

std::string TrustListFile(Context& ctx, TrustKind kind) {
    const std::string folder =
        ctx.trust.dataFolder.empty() ? ctx.files.ProgramFolder() + "\\Data" : ctx.trust.dataFolder;
    return AddBackslash(folder) + FileName(kind);
}

std::string TrustListHeader(TrustKind kind) { return std::string(kHeaderMark) + HeaderText(kind) + kHeaderMark; }

ui::ListBox* TrustListBox(Context& ctx, TrustKind kind) {
    if (ctx.main == nullptr) return nullptr;
    switch (kind) {
        case TrustKind::Files: return ctx.main->lstExceptFile.get();
        case TrustKind::Folders: return ctx.main->lstExceptFolder.get();
        case TrustKind::Registry: break;
    }
    return ctx.main->lstExceptReg.get();
}

std::string TrimTrailingControls(std::string_view text) {
    // Bytes up to 14 are whole characters in UTF-8, never parts of a longer one.
    std::size_t end = text.size();
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= kLastTrailingControl) --end;
    return std::string(text.substr(0, end));
}

bool TrustListParser::Feed(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    if (oddByte_ >= 0 && !bytes.empty() && !stopped_) {
        const auto first = static_cast<std::uint8_t>(oddByte_);
        oddByte_ = -1;
        const std::uint8_t unit[2] = {first, bytes[0]};
        i = 1;
        ++offset_;
        if (!TakeUnit(UnitAt(unit), offset_ - 2)) return false;
    }
    for (; i + 1 < bytes.size() && !stopped_; i += 2) {
        offset_ += 2;
        if (!TakeUnit(UnitAt(&bytes[i]), offset_ - 2)) return false;
    }
    if (i < bytes.size() && !stopped_) {
        oddByte_ = bytes[i];
        ++offset_;
    }
    return !stopped_;
}

bool TrustListParser::TakeUnit(char16_t unit, std::uint64_t at) {
    if (unit == 0) return true;  // NULs are no characters of a list
    if (unit != kCr) {
        line_.push_back(unit);
        return true;
    }
    EndLine();
    lineStart_ = at;
    if (Full()) {
        stopped_ = true;
        rest_ = at;
    }
    return !stopped_;
}

void TrustListParser::EndLine() {
    // The header line is never examined.
    if (inHeader_) {
        inHeader_ = false;
        line_.clear();
        return;
    }
    std::u16string_view line = line_;
    if (!line.empty() && line.front() <= kLastLeadingControl) line.remove_prefix(1);
    std::string entry = Utf16ToUtf8(line);
    line_.clear();
    // Blank and stray short lines are skipped, not taken as the end: a drive root is the
    // shortest entry, and what follows it must still load.
    if (CodePointCount(entry) >= kMinTrustEntryLength) entries_.push_back(std::move(entry));
}

void TrustListParser::End() {
    if (stopped_ || ended_) return;
    EndLine();
    ended_ = true;
}

std::uint64_t TrustListParser::RestOffset() const {
    if (stopped_) return rest_;
    if (ended_) return offset_;
    // Fed only in part: the line being read when the bytes stopped is not taken.
    return inHeader_ ? 0 : lineStart_;
}

std::vector<std::string> ParseTrustList(std::span<const std::uint8_t> bytes) {
    TrustListParser parser;
    if (parser.Feed(bytes)) parser.End();
    return std::move(parser.Entries());
}

std::string TrustListRow(std::int32_t index, std::string_view entry) {
    return LastChars("00" + std::to_string(index), 3) + "-" + std::string(entry);
}

// ------------------------------------------------------------------------ operations

std::int32_t LoadTrustList(Context& ctx, TrustKind kind) {
    TrustList& list = TrustListOf(ctx, kind);
    ui::ListBox* box = TrustListBox(ctx, kind);
    list.entries.clear();
    list.upper.clear();
    if (box) box->Clear();
    {
        ListFile file(ctx, TrustListFile(ctx, kind));
        list.entries = ReadList(file).entries;
    }
    std::int32_t index = 0;  // at most kMaxConsultedTrustEntries
    list.upper.reserve(list.entries.size());
    for (const std::string& entry : list.entries) {
        list.upper.push_back(platform::UpperCase(entry));
        ++index;
        if (box) box->AddItem(TrustListRow(index, entry));
    }
    list.count = index;
    return list.count;
}

void AddTrustEntry(Context& ctx, TrustKind kind, std::string_view entry) {
    const std::string file = TrustListFile(ctx, kind);
    // The file's text with the entry on a line of its own after it, then TrimTrailingControls:
    // the old text is copied as it is, however long it is, and only the end is trimmed.
    const std::string added = TrimTrailingControls(WithoutNuls(entry));
    MakeDataFolder(ctx, file);
    PendingFile out(ctx.files, file);
    bool written = false;
    {
        ListFile old(ctx, file);
        const std::int64_t end = added.empty() ? old.TrimmedEnd(0) : static_cast<std::int64_t>(old.Size() & ~1ull);
        const std::int64_t copied = end < 0 ? -1 : old.CopyTo(0, static_cast<std::uint64_t>(end), out);
        written = copied > 0 || (copied == 0 && AppendText(out, TrustListHeader(kind)));
        if (written && !added.empty()) written = out.Append(kCrLf) && AppendText(out, added);
    }
    // A write that fails leaves the old file; nothing reports it.
    if (written) out.Commit();
    LoadTrustList(ctx, kind);
    OwnerMessageBox(ctx, "Maybe work well after application restarted !", kAppTitle,
                    platform::mb::kOk | platform::mb::kIconWarning);
}

void RemoveTrustEntry(Context& ctx, TrustKind kind, int row) {
    TrustList& list = TrustListOf(ctx, kind);
    if (row < 0 || static_cast<std::size_t>(row) >= list.entries.size()) return;
    const auto slot = static_cast<std::size_t>(row);
    const std::string removed = list.entries[slot];
    list.entries[slot].clear();
    if (slot < list.upper.size()) list.upper[slot].clear();

    // The file is read again, so that the lines beyond what was loaded are kept as they are.
    const std::string path = TrustListFile(ctx, kind);
    PendingFile out(ctx.files, path);
    bool written = false;
    {
        ListFile file(ctx, path);
        const ListRead read = ReadList(file);
        // Someone else changed the list since it was loaded: the row is no longer that entry.
        if (slot >= read.entries.size() || read.entries[slot] != removed) return;
        std::string text = TrustListHeader(kind);
        for (std::size_t i = 0; i < read.entries.size(); ++i) {
            if (i == slot) continue;
            text += kLineBreak;
            text += read.entries[i];
        }
        const std::int64_t restEnd = file.TrimmedEnd(read.rest);
        if (restEnd < 0) return;
        if (static_cast<std::uint64_t>(restEnd) == read.rest) {
            written = AppendText(out, TrimTrailingControls(text));
        } else {
            // The rest starts with the line break before its first line.
            written = AppendText(out, text) && file.CopyTo(read.rest, static_cast<std::uint64_t>(restEnd), out) >= 0;
        }
    }
    // No delete before the write: the replace is atomic, so a failed write keeps the old list.
    if (written) out.Commit();
}

void ClearTrustList(Context& ctx, TrustKind kind) {
    ctx.files.ForceDeleteFile(TrustListFile(ctx, kind));
    LoadTrustList(ctx, kind);
}

void LoadTrustLists(Context& ctx) {
    LoadTrustList(ctx, TrustKind::Folders);
    LoadTrustList(ctx, TrustKind::Files);
    LoadTrustList(ctx, TrustKind::Registry);
}

// ------------------------------------------------------------------------ the "White List" page and "Add to Exception"

void AddFileClick(Context& ctx) {
    const std::string& chosen = ChooseFile(ctx);
    if (ctx.files.IsExistingFile(chosen)) AddTrustEntry(ctx, TrustKind::Files, chosen);
}

void AddPathClick(Context& ctx) {
    const std::string& chosen = ChooseFolder(ctx);
    if (CodePointCount(chosen) >= kMinTrustEntryLength) AddTrustEntry(ctx, TrustKind::Folders, chosen);
}

void DeleteSelectedClick(Context& ctx, TrustKind kind) {
    if (ui::ListBox* box = TrustListBox(ctx, kind)) RemoveTrustEntry(ctx, kind, box->SelectedIndex());
    LoadTrustList(ctx, kind);
}

void TrustListClick(Context& ctx, TrustKind kind) {
    ui::ListBox* box = TrustListBox(ctx, kind);
    if (box == nullptr) return;
    // Long paths do not fit the box; the tooltip shows the whole row.
    const int row = box->SelectedIndex();
    box->SetTooltip(row >= 0 ? box->Item(row) : std::string());
}

void MenuAddToException(Context& ctx) {
    frmMain& f = *ctx.main;
    // The row that leaves its list is the first selected one, taken before the notice box.
    const int malwareRow = FirstSelectedRow(*f.lvMalware);
    const std::string object = f.ContextObject;
    if (ctx.files.IsExistingFile(object)) {
        AddTrustEntry(ctx, TrustKind::Files, object);
        if (malwareRow > 0) f.lvMalware->RemoveRow(malwareRow - 1);
        return;
    }
    // A registry row: its key path text may carry " => " and the value's data after it.
    const int registryRow = FirstSelectedRow(*f.lvRegistry);
    const std::string keyPath = object.substr(0, object.find(" =>"));
    AddTrustEntry(ctx, TrustKind::Registry, keyPath);
    if (registryRow > 0) f.lvRegistry->RemoveRow(registryRow - 1);
}

void WireTrustLists(Context& ctx) {
    frmMain& f = *ctx.main;
    struct Page {
        TrustKind kind;
        ui::ListBox* list;
        ui::Button* removeAll;
        ui::Button* removeOne;
    };
    const Page pages[] = {
        {TrustKind::Files, f.lstExceptFile.get(), f.cmdRemExcFile.get(), f.cmdRemExcFile1.get()},
        {TrustKind::Folders, f.lstExceptFolder.get(), f.cmdRemovePath.get(), f.cmdRemovePath1.get()},
        {TrustKind::Registry, f.lstExceptReg.get(), f.cmdRemExcReg.get(), f.cmdRemExcReg1.get()},
    };
    for (const Page& p : pages) {
        p.list->onClick = [&ctx, kind = p.kind] { TrustListClick(ctx, kind); };
        p.removeAll->onClick = [&ctx, kind = p.kind] { ClearTrustList(ctx, kind); };
        p.removeOne->onClick = [&ctx, kind = p.kind] { DeleteSelectedClick(ctx, kind); };
    }
    f.cmdAddExcFile->onClick = [&ctx] { AddFileClick(ctx); };
    f.cmdAddExcFolder->onClick = [&ctx] { AddPathClick(ctx); };
    f.mnExcL->onClick = [&ctx] { MenuAddToException(ctx); };
}

}  // namespace velnor
