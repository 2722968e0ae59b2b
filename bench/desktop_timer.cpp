// Times the desktop program as a user sees it: from its start to the moment its scan report is on
// the screen. Starts the program with the arguments given, looks for the report (a dialog of the
// program's process with the report's title) every few milliseconds, prints the seconds it took
// and the report's text on one line, then answers the report and closes the window so that the
// instance ends. Exit code 0 when the report appeared, 1 on a timeout, 2 on a usage error.
//
//   velnor_desktop_timer.exe PROGRAM [ARGUMENTS...]
//
// The look is one request to the wine server every 10 ms: far fewer than the program makes, and
// too rare to keep an otherwise idle CPU awake.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kReportTitle[] = L"\u20AA Velnor DireDuvuz \u20AA";
constexpr wchar_t kMainClass[] = L"VelnorWindow";
constexpr DWORD kPollMs = 10;
constexpr double kTimeoutSeconds = 1800;

// A visible top-level window of the process with that class (and caption, when given). One
// request to the wine server per look while no window of the class exists.
HWND FindWindowOf(DWORD pid, const wchar_t* windowClass, const wchar_t* caption) {
    for (HWND window = ::FindWindowExW(nullptr, nullptr, windowClass, caption); window != nullptr;
         window = ::FindWindowExW(nullptr, window, windowClass, caption)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == pid && ::IsWindowVisible(window)) return window;
    }
    return nullptr;
}

// The report's lines joined with " | " (the static texts of the dialog).
std::wstring ReportText(HWND report) {
    std::wstring all;
    for (HWND child = ::GetWindow(report, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[64] = {};
        if (::GetClassNameW(child, name, 64) == 0 || std::wstring(name) != L"Static") continue;
        wchar_t text[2048] = {};
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(child, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &ignored);
        all += text;
    }
    std::wstring line;
    for (wchar_t c : all) {
        if (c == L'\r' || c == L'\n') {
            if (!line.empty() && line.compare(line.size() - 3, 3, L" | ") != 0) line += L" | ";
        } else {
            line += c;
        }
    }
    return line;
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: %ls PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 2; i < argc; ++i) commandLine += L" " + std::wstring(argv[i]);

    LARGE_INTEGER frequency, start, now;
    ::QueryPerformanceFrequency(&frequency);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ::QueryPerformanceCounter(&start);
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        std::fwprintf(stderr, L"cannot start %ls (error %lu)\n", argv[1], ::GetLastError());
        return 2;
    }
    ::CloseHandle(info.hThread);

    HWND report = nullptr;
    for (;;) {
        report = FindWindowOf(info.dwProcessId, L"#32770", kReportTitle);
        ::QueryPerformanceCounter(&now);
        if (report != nullptr || Seconds(start, now, frequency) > kTimeoutSeconds) break;
        if (::WaitForSingleObject(info.hProcess, kPollMs) == WAIT_OBJECT_0) break;
    }
    const double seconds = Seconds(start, now, frequency);
    int status = 1;
    if (report != nullptr) {
        std::wstring text = ReportText(report);
        char utf8[4096] = {};
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
        std::printf("%.3f\t%s\n", seconds, utf8);
        std::fflush(stdout);
        ::PostMessageW(report, WM_COMMAND, IDOK, 0);
        // A "-S" instance ends when its window is closed once the report is gone.
        for (int i = 0; i < 500 && ::IsWindow(report); ++i) ::Sleep(10);
        if (HWND main = FindWindowOf(info.dwProcessId, kMainClass, nullptr)) ::PostMessageW(main, WM_CLOSE, 0, 0);
        status = 0;
    } else {
        std::fwprintf(stderr, L"no scan report after %.1f s\n", seconds);
    }
    if (::WaitForSingleObject(info.hProcess, 10000) != WAIT_OBJECT_0) ::TerminateProcess(info.hProcess, 3);
    ::CloseHandle(info.hProcess);
    return status;
}
