// velnor scan --jobs N: the files a walk will check are listed ahead of it and judged on worker
// threads, while the walk itself, its order, its rows, counters and warnings stay on the main
// thread. The walk takes each file's verdict when it reaches the file and applies it as the
// check would have left it; a file whose verdict could differ from the check's there is checked
// by the walk itself:
//   * files whose check reads or changes state that one file hands to the next (files of a
//     removable drive: the autorun and shortcut caches and the samples they add; shortcuts,
//     whose check holds the program they start locked) are never judged ahead;
//   * a verdict found with fewer samples than the walk holds by now (a removable drive's check
//     added one) is thrown away, and no more are found ahead: from then on the walk checks alone;
//   * a file that could not be read is checked again, so that its warning names the reason.
// At most a bounded window of files is in flight; verdicts the walk passes by (a folder it did
// not enter after all, an abort) are dropped.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace velnor {
struct Context;
}

namespace velnor::cli {

class Environment;

class ChecksAhead {
public:
    virtual ~ChecksAhead() = default;
    // Leaves for the walked file what ScanFile leaves, from the verdict found ahead where it holds.
    virtual void Check(Context& ctx, std::string_view drivePath) = 0;
};

// Starts `jobs` workers and a lister over the targets (drive paths, in the order the run walks
// them), judging with a copy of the database, trust lists and samples the context holds now;
// null for one job, or where no workers are built (velnor.exe checks one file at a time).
std::unique_ptr<ChecksAhead> StartChecksAhead(Environment& env, const ScanOptions& options,
                                              const std::vector<std::string>& targets, unsigned jobs);

}  // namespace velnor::cli
