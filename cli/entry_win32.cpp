// velnor.exe: libraries from the system folder only, the arguments as UTF-8, and a console that
// shows the UTF-8 output as such.
#include "cli/commands.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_system.h"

int wmain(int argc, wchar_t** argv) {
    using namespace velnor::platform::win32;
    RestrictLibrarySearchToSystemFolder();
    const Utf8ConsoleOutput console;
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(Narrow(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return velnor::cli::RunVelnor(argc, pointers.data());
}
