// velnor run as a process by the tests, its output caught.
#pragma once

#include <string>
#include <vector>

namespace velnor::test_support {

struct Outcome {
    int exit = -1;
    std::string out, err;
};

// The whole content of a native file ("" when it cannot be read).
std::string ReadAll(const std::string& path);

// Runs the built velnor with the arguments, stdin empty, stdout and stderr caught in files.
Outcome Velnor(const std::vector<std::string>& args);

}  // namespace velnor::test_support
