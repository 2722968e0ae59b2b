/*
 * Answers the program's system questions from the running Windows: the executable's path, folder
 * and name, console width and code page, the command line's arguments, version, names, special
 * folders, locale strings, a millisecond clock, a named-mutex single-instance claim and the
 * executable's own resources. Each method calls the system once or a few times and turns UTF-16
 * results into UTF-8 through Narrow or NarrowZ. On failure most of them return an empty value
 * rather than an error. Win32System keeps one piece of state, the single-instance handle, which
 * stays claimed for as long as the object lives.
 */
#include "platform/win32/win32_system.h"

#include "platform/win32/win32_native.h"

#include <cstring>

#include "text/text.h"

namespace velnor::platform::win32 {

namespace {

// Size in bytes of the buffer handed to MappedFileName for the name of this process's image.
constexpr std::size_t kSectionNameBufferBytes = 1024;

// Cuts spaces and tabs from both ends, so " PC1\t" gives "PC1"; text made only of blanks gives the
// empty string.
std::string Trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// A length equal to the buffer size means the path was cut, so the buffer doubles and the call
// repeats: 260, 520 and so on up to 33280 characters on the eighth try, after which the result is
// empty.
std::string ModuleFilePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return Narrow(std::wstring_view(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

std::string FullPathName(std::string_view path) {
    const std::wstring wide = Wide(path);
    // An empty path gives an empty result at once.
    if (wide.empty()) return {};
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return {};
        // A length below the buffer size is the path's length without its terminator; otherwise it
        // is the size needed, and the buffer grows to it before the next try.
        if (length < full.size()) {
            // Trailing backslashes are dropped, but a drive root keeps its own: "C:\Temp\" becomes
            // "C:\Temp" while "C:\" stays.
            full.resize(length);
            while (full.size() > 3 && full.back() == L'\\') full.pop_back();
            return Narrow(full);
        }
        full.resize(length + 1);
    }
    return {};
}

int ErrorConsoleColumns() {
    CONSOLE_SCREEN_BUFFER_INFO console{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &console)) return 0;
    // Width of the visible window with both edges counted, so Left 0 and Right 119 give 120
    // columns.
    return console.srWindow.Right - console.srWindow.Left + 1;
}

Utf8ConsoleOutput::Utf8ConsoleOutput() : previous_(::GetConsoleOutputCP()) {
    // A code page of 0 means the query failed, so nothing is changed and the destructor restores
    // nothing; a console already in UTF-8 is left alone as well.
    if (previous_ != 0 && previous_ != CP_UTF8) ::SetConsoleOutputCP(CP_UTF8);
}

Utf8ConsoleOutput::~Utf8ConsoleOutput() {
    if (previous_ != 0 && previous_ != CP_UTF8) ::SetConsoleOutputCP(previous_);
}

// Skips the program part the way it is written: a quoted path ends at its closing quote, an
// unquoted one at the first blank. For the quoted path "C:\My Tools\v.exe" followed by two blanks
// and -a b, the result is -a b. An unclosed quote takes the whole line, and the result is empty.
std::string ArgumentsOf(std::wstring_view line) {
    std::size_t i = 0;
    if (i < line.size() && line[i] == L'"') {
        const auto close = line.find(L'"', 1);
        i = close == std::wstring_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
    }
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    return Narrow(line.substr(i));
}

VersionInfo Win32System::Version() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    VersionInfo version;
    // When the system refuses the query, ok stays false and the other fields keep their defaults.
    if (!::GetVersionExW(&info)) return version;
    version.ok = true;
    version.platformId = info.dwPlatformId;
    version.major = info.dwMajorVersion;
    version.minor = info.dwMinorVersion;
    version.build = info.dwBuildNumber;
    version.servicePack = NarrowZ(info.szCSDVersion, std::size(info.szCSDVersion));
    return version;
}

std::string Win32System::ComputerName() {
    wchar_t name[100] = {};
    DWORD size = 100;
    // The buffer holds 100 characters including the terminator; a longer name makes the call fail,
    // and the result is empty.
    if (!::GetComputerNameW(name, &size)) return {};
    return Trimmed(NarrowZ(name, 100));
}

std::string Win32System::UserName() {
    wchar_t name[100] = {};
    DWORD size = 100;
    // Same buffer rule as the computer name: a name that does not fit in 100 characters gives an
    // empty result.
    if (!::GetUserNameW(name, &size)) return {};
    return Trimmed(NarrowZ(name, 100));
}

std::string Win32System::SpecialFolderPath(int csidl) {
    wchar_t path[MAX_PATH + 1] = {};
    // SHGFP_TYPE_CURRENT asks for the folder's present location; the extra character keeps the
    // result terminated even at MAX_PATH.
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return NarrowZ(path, MAX_PATH + 1);
}

std::optional<std::string> Win32System::OwnImageSectionName() {
    return MappedFileName(::GetCurrentProcess(), ::GetModuleHandleW(nullptr), kSectionNameBufferBytes);
}

std::string Win32System::ExecutableFolder() {
    return ParentFolder(ModuleFilePath());
}

std::string Win32System::ExecutableBaseName() {
    const std::string name = FileNamePart(ModuleFilePath());
    // Only the last dot counts, so "tool.v2.exe" gives "tool.v2"; a name without a dot comes back
    // whole.
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Win32System::CommandLineArguments() {
    const wchar_t* line = ::GetCommandLineW();
    return line == nullptr ? std::string() : ArgumentsOf(line);
}

std::string Win32System::NowGeneralDateTime() {
    wchar_t date[128] = {};
    wchar_t time[128] = {};
    ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, 128);
    ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, 128);
    // Both parts use the user's short date and time formats for the current local time. A format
    // that fails leaves its buffer zeroed, so that part is empty.
    return NarrowZ(date, 128) + " " + NarrowZ(time, 128);
}

std::string Win32System::ThousandsSeparator() {
    wchar_t separator[8] = {};
    // Falls back to a comma when the locale cannot be read.
    if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8) == 0) return ",";
    return NarrowZ(separator, 8);
}

std::uint64_t Win32System::TickCountMs() {
    // The performance counter exists on every supported system, unlike GetTickCount64.
    LARGE_INTEGER frequency, counter;
    if (!::QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 || !::QueryPerformanceCounter(&counter)) {
        // Without a usable performance counter, the system tick count is the answer.
        return ::GetTickCount();
    }
    const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
    const auto c = static_cast<std::uint64_t>(counter.QuadPart);
    // Whole seconds and the remainder are scaled apart, so the raw count is never multiplied by
    // 1000: f = 10,000,000 and c = 25,000,000 give 2 * 1000 + 5,000,000 * 1000 / 10,000,000 = 2500
    // ms.
    return c / f * 1000 + c % f * 1000 / f;
}

bool Win32System::ClaimSingleInstance() {
    // Once claimed, later calls succeed without asking the system again.
    if (instanceToken_) return true;
    ::SetLastError(ERROR_SUCCESS);
    UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, kSingleInstanceName));
    // The last error is cleared just before, so ERROR_ALREADY_EXISTS can only come from this
    // creation. When another process holds the name, the handle just opened is not kept, and the
    // claim fails.
    const bool taken = ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (!mutex || taken) return false;
    instanceToken_ = std::move(mutex);
    return true;
}

std::vector<std::uint8_t> Win32System::OwnResource(std::string_view type, int number) {
    const std::wstring typeName = Wide(type);
    // A null module means the executable itself; MAKEINTRESOURCEW turns the number into an integer
    // resource name.
    const HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(number), typeName.c_str());
    if (found == nullptr) return {};
    const HGLOBAL loaded = ::LoadResource(nullptr, found);
    const DWORD size = ::SizeofResource(nullptr, found);
    const auto* bytes = loaded == nullptr ? nullptr : static_cast<const std::uint8_t*>(::LockResource(loaded));
    if (bytes == nullptr) return {};
    // The resource bytes are copied out. A missing, unloadable or unlockable resource gives an
    // empty vector.
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace velnor::platform::win32
