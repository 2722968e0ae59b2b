// The online update of the signature database: the update check (the update-information page,
// its balloons and the start-up question) and the download of the sixteen database parts into
// the Data folder, one after the other, each installed when it is complete and loads as a
// database file. The new entries take effect when the database is next loaded.
//
// The run of "Update Now": the page is fetched (UpdateStep -1 -> 0); when it offers a newer
// database, part 0 is fetched, and every completed part is installed on the next tick of
// tmUpdate, which then fetches the next (UpdateStep q + 1 after part q). A failed part ends the
// run with "Error Download..."; the parts installed before it stay, each a whole database file.
#pragma once

#include <string>
#include <string_view>

#include "platform/widgets.h"

namespace velnor {

struct Context;

inline constexpr std::string_view kCaptionUpdateNow = "Update Now";
inline constexpr std::string_view kCaptionCancelUpdate = "Cancel Update";
inline constexpr std::string_view kStatusChecking = "Checking Update..";
inline constexpr std::string_view kStatusDone = "Done..";
inline constexpr std::string_view kStatusCanceled = "Update Component Canceled..";
inline constexpr std::string_view kStatusDownloadError = "Error Download...";
inline constexpr std::string_view kFailToGetUpdateInfo = "Fail to get Update information !";
inline constexpr std::string_view kNoNewUpdate = "No New Update avalaible for your Velnor DireDuvuz version";
inline constexpr int kDatabasePartCount = 16;
inline constexpr int kUpdateProgressMax = 31;

// Where the update reads and writes.
std::string UpdatePageFile(Context& ctx);       // the work folder + "\updqvd.tmp"
std::string DownloadedPartFile(Context& ctx);   // the work folder + "\qvdtmp.txt"
std::string UpdateDataFolder(Context& ctx);     // ProgramFolder + "\Data" unless set
std::string InstalledPartFile(Context& ctx, int q);   // the Data folder + "\" + "0x.vdf" .. "Fx.vdf"
// The update server + "/files/update/" + the part's hexadecimal digit + "z.vdf".
std::string DatabasePartUrl(const Context& ctx, int q);

// Deletes the target first when asked; false, without downloading, when a file of that name is
// still there. Otherwise the download starts whether or not the system reports a connection,
// and the answer is whether it did.
bool StartDownload(Context& ctx, std::string_view URL, std::string_view target, bool deleteFirst);
bool FetchUpdateInfo(Context& ctx, std::string_view pageURL, std::string_view target);
// Judges the fetched page with its balloons and sets UpdateAvailable; deletes the page file and
// returns the text to show (the headline and news, or why there is nothing new).
std::string EvaluateUpdateInfo(Context& ctx, std::string_view pageFile, ui::Label& status);
// True when the page's entry count is greater than the installed database's.
bool ParseUpdateInfo(Context& ctx, std::string_view pageFile);

// "Update Now" starts a run, "Cancel Update" ends it.
void cmdCheckUpdate_Click(Context& ctx);
// Whether a run of "Update Now" is under way.
bool UpdateRunning(const Context& ctx);
void DownloadDatabasePart(Context& ctx, ui::ProgressBar& progress, ui::Label& status, int q);
bool IsCompleteDownload(Context& ctx, std::string_view file);
// Installs a downloaded part that is complete and loads as a database file in place of the
// target, in one step; the downloaded file is deleted either way. True when installed.
bool InstallDownloadedFile(Context& ctx, std::string_view downloaded, std::string_view target, ui::Label& status);
void tmUpdate_Timer(Context& ctx);

// Makes the main window's Downloader1 and wires the button, the timer and the download events.
void WireUpdate(Context& ctx);

}  // namespace velnor
