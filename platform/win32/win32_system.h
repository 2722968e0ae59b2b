// The running Windows as the program's system interface.
#pragma once

#include "platform/win32/win32_handles.h"

#include "platform/system.h"

namespace velnor::platform::win32 {

// The name of the single-instance token (a named mutex).
inline constexpr wchar_t kSingleInstanceName[] = L"VelnorDireDuvuz.SingleInstance";

class Win32System : public ISystem {
public:
    VersionInfo Version() override;
    std::string ComputerName() override;
    std::string UserName() override;
    std::string SpecialFolderPath(int csidl) override;
    std::optional<std::string> OwnImageSectionName() override;
    std::string ExecutableFolder() override;
    std::string ExecutableBaseName() override;
    std::string CommandLineArguments() override;
    std::string NowGeneralDateTime() override;
    std::string ThousandsSeparator() override;
    std::uint64_t TickCountMs() override;
    bool ClaimSingleInstance() override;
    std::vector<std::uint8_t> OwnResource(std::string_view type, int number) override;
    bool IsOnline(std::uint32_t& flags) override;

private:
    UniqueHandle instanceToken_;
};

// The full path of the running executable as the loader knows it.
std::string ModuleFilePath();
// The full path of a path (a relative one taken from the working folder), without a trailing
// backslash unless it is a drive root; empty when the system cannot make one.
std::string FullPathName(std::string_view path);

// The width in columns of the console that standard error writes to; 0 when it writes elsewhere.
int ErrorConsoleColumns();

// While it lives, the console this program writes to shows its output as UTF-8; the code page
// the console had is restored afterwards. Output into files and pipes is bytes and stays so.
class Utf8ConsoleOutput {
public:
    Utf8ConsoleOutput();
    ~Utf8ConsoleOutput();
    Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
    Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

private:
    UINT previous_;
};
// The arguments part of a command line: the text after the program's path (quoted or not) and
// the blanks that follow it.
std::string ArgumentsOf(std::wstring_view commandLine);

}  // namespace velnor::platform::win32
