// The velnor commands. Each returns the process's exit code (kExitClean, kExitFound, kExitError)
// and prints its own complaints.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/environment.h"

namespace velnor::cli {

#ifdef _WIN32
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// Parses the arguments (UTF-8, argv[0] the program) and runs the command they name; the exit code.
int RunVelnor(int argc, char** argv);

// The system phases a scan run is asked for.
struct SystemPhaseOptions {
    bool registry = false;
    bool services = false;
    bool processes = false;
    bool modules = false;
    bool startup = false;
    bool all = false;  // --system: all five

    bool Any() const { return registry || services || processes || modules || startup || all; }
};

struct ScanOptions {
    std::string data;  // empty: the Data folder beside the executable
    bool quick = false;
    bool noHeuristic = false;
    bool noHidden = false;
    bool noInfo = false;
    bool json = false;
    bool progress = false;  // forced on; otherwise on when stderr is a terminal
    std::vector<std::string> samples;  // --sample FILE=NAME, in order
    bool fix = false;       // the fixes of the result pages' "... All" buttons after the run
    bool noCleanRegistry = false;
    unsigned jobs = 0;  // --jobs N; 0: one per core
    SystemPhaseOptions phases;
    std::vector<std::string> paths;
};

int ScanCommand(const GlobalOptions& global, const ScanOptions& options);
// The trust lists of the Data folder, where present, must be files: anything else is refused
// (the reason printed) before a read could wait on it.
bool CheckTrustListFiles(const std::string& dataNative);

// `velnor guard`: the real-time guard over folders (Linux); runs until SIGINT or SIGTERM.
struct GuardOptions {
    std::string data;  // empty: the Data folder beside the executable
    bool json = false;
    std::string fix;            // empty, "quarantine" or "delete"
    bool block = false;         // refuse opens of detected files (fanotify, root)
    double blockTimeout = 5;    // seconds a check may hold an open before it is allowed
    double rescan = 60;         // seconds between looks through folders without a watch
    std::vector<std::string> paths;
};
int GuardCommand(const GlobalOptions& global, const GuardOptions& options);
// `velnor serve`: the engine as a scanning service (Linux); runs until SIGTERM, SIGINT or SHUTDOWN.
// The time-outs default to the reference daemon's: 30 s for a command to come (its
// CommandReadTimeout), 120 s of silence while a command's data comes (its ReadTimeout); the queue
// to its MaxQueue.
struct ServeOptions {
    std::string data;        // empty: the Data folder beside the executable
    std::string socket;      // empty: $XDG_RUNTIME_DIR/velnor.sock, or /run/velnor/velnor.sock
    std::string tcp;         // [ADDR:]PORT; empty: no TCP
    unsigned threads = 0;    // 0: one per core
    std::size_t maxQueue = 100;
    std::string streamMax = "25M";
    double idleTimeout = 120;
    double commandTimeout = 30;
    std::vector<std::string> samples;  // FILE=NAME, as scan --sample
    std::string config;      // a file of "name = value" lines for the options not given
    std::set<std::string> given;  // the options given on the command line ("--tcp" ...)
};
int ServeCommand(const GlobalOptions& global, const ServeOptions& options);
// Reads a --config file's text into the options that were not given on the command line: lines
// "name = value" (the option's name without its dashes), blank lines and lines starting with
// "#" or ";". False, with the reason, on a line that is none of these or names no option.
bool ApplyServeConfig(std::string_view text, ServeOptions& options, std::string& error);
int ChecksumCommand(const GlobalOptions& global, const std::vector<std::string>& files);
int DbBuildCommand(const GlobalOptions& global, const std::string& outFolder, const std::string& listFile);
int DbListCommand(const GlobalOptions& global, const std::string& data);
int He3Command(const GlobalOptions& global, bool encode, const std::string& in, const std::string& out);

struct QuarantineOptions {
    std::string folder;  // empty: $XDG_DATA_HOME/velnor/quarantine
    std::string file, name, record, destination;
};
// The store's folder (--folder, or the default one) as a drive text, made the context's
// QuarantineFolder; created (with its parents) when `create` is set.
std::optional<std::string> StoreFolder(Environment& env, const QuarantineOptions& o, bool create);

int QuarantineAddCommand(const GlobalOptions& global, const QuarantineOptions& options);
int QuarantineListCommand(const GlobalOptions& global, const QuarantineOptions& options);
int QuarantineReleaseCommand(const GlobalOptions& global, const QuarantineOptions& options);
int QuarantineDeleteCommand(const GlobalOptions& global, const QuarantineOptions& options);

struct UpdateOptions {
    std::string data;     // empty: the Data folder beside the executable
    bool check = false;   // only judge the update-information page
    std::string infoUrl;  // empty: the settings' address of the page
    std::string server;   // empty: the settings' update server
};
// Exit: 0 up to date or updated, 1 a newer database is offered (--check), 2 on failure.
int UpdateCommand(const GlobalOptions& global, const UpdateOptions& options);

}  // namespace velnor::cli
