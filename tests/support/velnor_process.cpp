/*
 * Runs the velnor program as a child process and collects its exit status, stdout and stderr.
 * Velnor forks; the child reads /dev/null, writes stdout and stderr to files in a scratch folder
 * kept for the whole test process, takes the limits and user of its Start, then execs. The parent
 * waits through WaitAtMost and reads the files back with ReadAll. Argv builds execve's vector over
 * strings the caller keeps alive.
 */
#include "tests/support/velnor_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace velnor::test_support {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<char*> Argv(std::vector<std::string>& all) {
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

int WaitAtMost(pid_t pid, int seconds) {
    // Polls every 50 ms, so seconds * 20 ticks make up the limit: the default 120 seconds allows
    // 2400 polls.
    for (int tick = 0; tick < seconds * 20; ++tick) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(50'000);
    }
    // Out of time: the child is killed and then reaped, and -1 tells the caller.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

#ifdef VELNOR_CLI_PATH
namespace {

// In the child, before velnor replaces it: its limits and its user.
void BecomeAsStarted(const Start& start) {
    if (start.openFiles != 0) {
        const rlimit limit{start.openFiles, start.openFiles};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (start.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    }
}

}  // namespace

Outcome Velnor(const std::vector<std::string>& args, const Start& start) {
    // One scratch folder serves every run, and each run truncates and rewrites the same two files.
    static TempFolder scratch;
    const std::string out = scratch.NativePath("stdout"), err = scratch.NativePath("stderr");
    const std::string program = start.program.empty() ? VELNOR_CLI_PATH : start.program;
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = Argv(all);
    Outcome outcome;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        const std::string stdoutPath = start.output.empty() ? out : start.output;
        dup2(open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        BecomeAsStarted(start);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    if (pid > 0) outcome.exit = WaitAtMost(pid, start.seconds);
    outcome.out = start.output.empty() ? ReadAll(out) : std::string();
    outcome.err = ReadAll(err);
    return outcome;
}
#endif

}  // namespace velnor::test_support
