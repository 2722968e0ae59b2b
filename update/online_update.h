// The online update of the signature database: the update check (the update-information page,
// its balloons and the start-up question) and the download of the sixteen database parts, which
// are installed into the Data folder together or not at all. The new entries take effect when
// the database is next loaded.
//
// The run of "Update Now": the page is fetched (UpdateStep -1 -> 0); when it offers a newer
// database, or the installed one does not load, a staging folder is made beside the Data folder
// and part 0 is fetched into it. Every completed part is checked on the next tick of tmUpdate,
// which then fetches the next (UpdateStep q + 1 after part q); after part 15 the sixteen take
// the places of the installed files in one step. A part that fails or is refused ends the run
// with "Error Download..."; then, as after a cancel, the staging folder is removed and the
// installed database is byte for byte as it was.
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
std::string UpdateDataFolder(Context& ctx);     // ProgramFolder + "\Data" unless set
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
// True when the page holds its five fields and its entry count is greater than the installed
// database's, or the installed database did not load (it is then older than any offer).
bool ParseUpdateInfo(Context& ctx, std::string_view pageFile);

// "Update Now" starts a run, "Cancel Update" ends it.
void cmdCheckUpdate_Click(Context& ctx);
// Whether a run of "Update Now" is under way.
bool UpdateRunning(const Context& ctx);
// Starts the download of part q into the run's staging folder.
void DownloadDatabasePart(Context& ctx, ui::ProgressBar& progress, ui::Label& status, int q);
void tmUpdate_Timer(Context& ctx);

// Makes the main window's Downloader1 and wires the button, the timer and the download events.
void WireUpdate(Context& ctx);

}  // namespace velnor
