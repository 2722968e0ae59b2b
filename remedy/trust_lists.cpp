#include "remedy/trust_lists.h"

#include <algorithm>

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

// The file's text as UTF-8; empty when the file is missing or unreadable.
std::string ReadListText(Context& ctx, std::string_view file) {
    const std::string raw = ctx.files.ReadFileText(file);
    return Utf16LeBytesToUtf8(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
}

// Errors are not reported: a failed write leaves the old file, which the caller reloads.
void WriteListText(Context& ctx, std::string_view file, std::string_view text) {
    // The program ships without a Data folder of trust lists; the first entry creates it.
    const std::string folder = ParentFolder(file);
    if (!folder.empty() && !ctx.files.IsExistingFolder(folder)) ctx.files.CreateFolder(folder);
    const Bytes bytes = Utf8ToUtf16LeBytes(text);
    ctx.files.WriteFileBytes(file, bytes);
}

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

std::vector<std::string> ParseTrustList(std::span<const std::uint8_t> bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit != 0) text.push_back(unit);
    }

    std::vector<std::string> entries;
    // The header line is never examined.
    std::size_t cr = text.find(kCr);
    while (cr != std::u16string::npos) {
        std::size_t start = cr + 1;
        cr = text.find(kCr, start);
        const std::size_t end = cr == std::u16string::npos ? text.size() : cr;
        if (start < end && text[start] <= kLastLeadingControl) ++start;
        std::string line = Utf16ToUtf8(std::u16string_view(text).substr(start, end - start));
        // Blank and stray short lines are skipped, not taken as the end: a drive root is
        // the shortest entry, and what follows it must still load.
        if (CodePointCount(line) < kMinTrustEntryLength) continue;
        entries.push_back(std::move(line));
    }
    return entries;
}

std::string TrustListRow(std::int32_t index, std::string_view entry) {
    return LastChars("00" + std::to_string(index), 3) + "-" + std::string(entry);
}

// ------------------------------------------------------------------------ operations

std::int32_t LoadTrustList(Context& ctx, TrustKind kind) {
    TrustList& list = TrustListOf(ctx, kind);
    ui::ListBox* box = TrustListBox(ctx, kind);
    const std::string file = TrustListFile(ctx, kind);

    list.entries.clear();
    list.upper.clear();
    if (box) box->Clear();
    if (ctx.files.IsExistingFile(file)) {
        const std::string raw = ctx.files.ReadFileText(file);
        list.entries = ParseTrustList(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    }
    // At most kMaxTextFileSize / 10 entries (three characters and CR LF each): no overflow.
    std::int32_t index = 0;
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
    std::string text = WithoutNuls(ReadListText(ctx, file));
    if (text.empty()) text = TrustListHeader(kind);
    text += kLineBreak;
    text += WithoutNuls(entry);
    WriteListText(ctx, file, TrimTrailingControls(text));
    LoadTrustList(ctx, kind);
    OwnerMessageBox(ctx, "Maybe work well after application restarted !", kAppTitle,
                    platform::mb::kOk | platform::mb::kIconWarning);
}

void RemoveTrustEntry(Context& ctx, TrustKind kind, int row) {
    TrustList& list = TrustListOf(ctx, kind);
    if (row < 0 || static_cast<std::size_t>(row) >= list.entries.size()) return;
    list.entries[static_cast<std::size_t>(row)].clear();
    if (static_cast<std::size_t>(row) < list.upper.size()) list.upper[static_cast<std::size_t>(row)].clear();

    std::string text = TrustListHeader(kind) + kLineBreak;
    for (const std::string& entry : list.entries) {
        if (entry.empty()) continue;
        text += entry;
        text += kLineBreak;
    }
    // No delete before the write: the replace is atomic, so a failed write keeps the old list.
    WriteListText(ctx, TrustListFile(ctx, kind), TrimTrailingControls(text));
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
