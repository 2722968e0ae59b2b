// The scan run: the button whose caption is the run's state, the pre-count, the phases, the
// walks, Skip and Abort pressed during the run, the counters, the elapsed time and the report.
//
// A press on the scan button during a run re-enters RunScan inside one of the run's yields; that
// nested call only sets flags and the caption, and the invocation that started the run sees them
// at its next test.
#pragma once

#include <string>

#include "model/frmMain.h"

namespace velnor {

struct Context;

// The scan button's captions, which are also the run's visible state.
inline constexpr const char* kCaptionStart = "Start Scan";
inline constexpr const char* kCaptionSkip = "Skip Buffer..";
inline constexpr const char* kCaptionAbort = "Abort Scan";

// The click handler of the scan button (and of the stop button, the quick buttons, the "-S"
// start and the removable-drive watcher).
void RunScan(Context& ctx);
void ResetScanState(Context& ctx);
void EnableResultPages(Context& ctx);
// True to go on: no malware row is left unfixed, or the user chose to lose them.
bool ConfirmUnfixed(Context& ctx, ui::ListView& malwareList);

// The report shown at the end of every run.
std::string ScanReportText(Context& ctx);
inline constexpr const char* kReportTitle = "\u20AA Velnor DireDuvuz \u20AA";

// tmTime: one second more of the run's elapsed time, shown in lbTime.
void ElapsedTimeTick(Context& ctx);
std::string ElapsedTimeText(const ElapsedClock& clock);

// "Scan Whole Computer" and "Scan System (Recommended)".
void ScanWholeComputer(Context& ctx);
void ScanSystem(Context& ctx);

void WireScanRun(Context& ctx);

}  // namespace velnor
