/*
 * Fingerprints a file the way the per-file check does, appends it to the temporary samples, and
 * drives the Tools page that picks such a file. The page keeps the path to fingerprint in
 * frmMain::ChosenFile while txtVirusPath only shows a path, and UserAddedCount numbers both the
 * default names and the page's caption.
 */
#include "engine/user_samples.h"

#include "engine/checksum.h"
#include "engine/pe_reader.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "model/notices.h"
#include "platform/dialogs.h"

namespace velnor {

namespace {

constexpr std::string_view kDefaultNamePrefix = "My-Virus";

void EmptyTextBoxes(frmMain& f) {
    f.txtVirusName->SetText("");
    f.txtVirusPath->SetText("");
}

void Warn(Context& ctx, std::string_view text) {
    OwnerMessageBox(ctx, text, kAppTitle, platform::mb::kOk | platform::mb::kIconWarning);
}

}  // namespace

bool AddUserSample(Context& ctx, std::string_view path, std::string_view name) {
    if (!ctx.files.IsExistingFile(path)) return false;
    const platform::UniqueFile file = ctx.files.OpenForRead(path);
    if (!file) return false;
    FileBytes bytes(ctx.files.Handles(), file.Get());
    std::string checksum = FileChecksumOrFallback(bytes);
    if (IsZeroChecksum(checksum)) return false;
    return AppendSample(ctx, bytes, std::move(checksum), name);
}

bool AppendSample(Context& ctx, FileBytes& file, std::string checksum, std::string_view name) {
    if (ctx.userSamples.Full()) return false;
    std::optional<SampleContent> content;
    // Offset 0 means no PE header: such a file keeps its size and whole-file digest besides the
    // checksum, while a PE image is stored with the checksum alone.
    if (ProbePeHeader(file).offset == 0) {
        const auto digest = WholeFileDigest(file);
        if (!digest) return false;
        content = SampleContent{file.Size(), *digest};
    }
    return ctx.userSamples.Append(std::move(checksum), std::string(name), content);
}

SampleLookup LookupOf(FileBytes& file, std::string_view checksum) {
    // The lambda holds the file by reference, so the lookup must not outlive the open file; the
    // digest is computed only when the lambda is called.
    return SampleLookup{checksum, file.Size(), [&file] { return WholeFileDigest(file); }};
}

std::string SampleRefusedText(std::string_view shownPath) {
    return "File [ " + std::string(shownPath) + " ]\rFail added as new temporary malware !";
}

void BrowseSuspectedFile(Context& ctx) {
    frmMain& f = *ctx.main;
    const std::string& chosen = ChooseFile(ctx);
    if (!ctx.files.IsExistingFile(chosen)) return;
    f.txtVirusPath->SetText(chosen);
    // The default name numbers on from the samples the user added: after two, it reads
    // "My-Virus3".
    f.txtVirusName->SetText(std::string(kDefaultNamePrefix) + std::to_string(ctx.userSamples.UserAddedCount + 1));
}

void CancelSuspectedFile(Context& ctx) {
    frmMain& f = *ctx.main;
    f.ChosenFile.clear();
    EmptyTextBoxes(f);
}

void AddSuspectedAsMalware(Context& ctx) {
    frmMain& f = *ctx.main;
    const std::string shownPath = f.txtVirusPath->Text();
    if (shownPath.empty()) {
        Warn(ctx, "Select a file to be signed as your malware !");
        return;
    }
    const std::string name = f.txtVirusName->Text();
    // The sample is built from ChosenFile, not from the text box, whose text only appears in the
    // messages and the list row.
    if (!AddUserSample(ctx, f.ChosenFile, name)) {
        Warn(ctx, SampleRefusedText(shownPath));
        EmptyTextBoxes(f);
        return;
    }
    Warn(ctx, "File [ " + shownPath + " ]\rsuccess added as new temporary malware sample !\rYour new malware name : " + name +
                  "\r\rScan computer to view the result !");
    // The count moves only after a sample was added, so the next default name and the caption both
    // follow it.
    ++ctx.userSamples.UserAddedCount;
    f.lblVirTemp->SetCaption("List of Temporary ( " + std::to_string(ctx.userSamples.UserAddedCount) + " ) !");
    f.lstVirTemp->AddItem(shownPath + " - " + name);
    EmptyTextBoxes(f);
    ShowPanel(f, kPanelHome);
}

void ShowClickedSampleRow(Context& ctx) {
    ui::ListBox& list = *ctx.main->lstVirTemp;
    const int row = list.SelectedIndex();
    // SelectedIndex is negative when no row is selected; the tooltip is then left as it was.
    if (row >= 0) list.SetTooltip(list.Item(row));
}

void WireUserSamples(Context& ctx) {
    frmMain& f = *ctx.main;
    // Each handler captures ctx by reference, so the Context must outlive the form's controls.
    f.cmdBrowse->onClick = [&ctx] { BrowseSuspectedFile(ctx); };
    f.cmdCancel->onClick = [&ctx] { CancelSuspectedFile(ctx); };
    f.cmdAddVirus->onClick = [&ctx] { AddSuspectedAsMalware(ctx); };
    f.lstVirTemp->onClick = [&ctx] { ShowClickedSampleRow(ctx); };
}

}  // namespace velnor
