// velnor run as a process by the tests, its output caught.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace velnor::test_support {

struct Outcome {
    int exit = -1;
    std::string out, err;
};

// How velnor is started: as whom, with how many descriptors, for how long at most.
struct Start {
    // As "nobody" when the tests run as root: root reads every file, whatever its mode says.
    bool unprivileged = false;
    rlim_t openFiles = 0;  // the descriptor limit (ulimit -n); 0: as inherited
    int seconds = 120;     // then it is killed, and the outcome's exit is -1
    std::string output{};  // empty: stdout caught; or the file stdout is written to (/dev/full)
    std::string program;   // empty: the built velnor; or a copy of it placed elsewhere
};

// The whole content of a native file ("" when it cannot be read).
std::string ReadAll(const std::string& path);

// The argument vector of execve over `all`, which must outlive it.
std::vector<char*> Argv(std::vector<std::string>& all);

// Waits for the child at most `seconds`; its exit code, 128 + the signal that ended it, or -1
// when it had to be killed.
int WaitAtMost(pid_t pid, int seconds);

// Runs velnor with the arguments, stdin empty, stdout and stderr caught in files.
Outcome Velnor(const std::vector<std::string>& args, const Start& start = {});

}  // namespace velnor::test_support
