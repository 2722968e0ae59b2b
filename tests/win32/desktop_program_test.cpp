// The built desktop program as a user meets it: started as its own process, its windows found by
// process id and driven by the messages a user's clicks produce.
#include "tests/win32/win32_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "model/frmMain.h"
#include "engine/self_check.h"

namespace velnor {
namespace {

using platform::win32::Narrow;
using platform::win32::UniqueHandle;
using platform::win32::Wide;

// The built program; VELNOR_EXE_DIR is the build folder as a Linux path, which Wine shows as Z:.
std::string ProgramPath() {
    std::string path = std::string("Z:") + VELNOR_EXE_DIR + "/DurereDI.exe";
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string TextOf(HWND window) {
    wchar_t text[1024] = {};
    // WM_GETTEXT is marshalled between processes; GetWindowText of a foreign child is not.
    ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
    return Narrow(text);
}

std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return Narrow(name);
}

std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> found;
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND ChildWithText(HWND parent, std::string_view windowClass, std::string_view text) {
    for (HWND child : Descendants(parent)) {
        if (ClassOf(child) == windowClass && TextOf(child) == text) return child;
    }
    return nullptr;
}

// A value label stands right after its caption label (the layout creates them in pairs).
std::string ValueAfterCaption(HWND main, std::string_view caption) {
    const HWND label = ChildWithText(main, "Static", caption);
    return label == nullptr ? std::string("<no caption>") : TextOf(::GetWindow(label, GW_HWNDNEXT));
}

// Runs the program; the desktop-program tests take turns, since a normal start refuses to run
// beside another instance.
class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override {
        turn_.reset(::CreateMutexW(nullptr, FALSE, L"VelnorTests.DesktopProgram"));
        ASSERT_TRUE(turn_);
        ::WaitForSingleObject(turn_.get(), 120000);
    }
    void TearDown() override {
        if (process_) {
            if (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.get(), 1);
            ::WaitForSingleObject(process_.get(), 5000);
        }
        ::ReleaseMutex(turn_.get());
    }

    void Start(const std::string& arguments) {
        std::wstring commandLine = L"\"" + Wide(ProgramPath()) + L"\"";
        if (!arguments.empty()) commandLine += L" " + Wide(arguments);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            << ProgramPath();
        ::CloseHandle(info.hThread);
        process_.reset(info.hProcess);
        pid_ = info.dwProcessId;
    }

    // A visible top-level window of the program with that caption (or of that class).
    HWND WaitForWindow(std::string_view caption, std::string_view windowClass = {}, unsigned timeoutMs = 30000) {
        struct Search {
            DWORD pid;
            std::wstring caption, windowClass;
            HWND found = nullptr;
        } search{pid_, Wide(caption), Wide(windowClass)};
        test_support::PumpUntil(
            [&] {
                ::EnumWindows(
                    [](HWND window, LPARAM data) {
                        auto& s = *reinterpret_cast<Search*>(data);
                        DWORD owner = 0;
                        ::GetWindowThreadProcessId(window, &owner);
                        if (owner != s.pid || !::IsWindowVisible(window)) return TRUE;
                        wchar_t text[256] = {}, name[64] = {};
                        ::GetWindowTextW(window, text, 256);
                        ::GetClassNameW(window, name, 64);
                        if (!s.caption.empty() && s.caption != text) return TRUE;
                        if (!s.windowClass.empty() && s.windowClass != name) return TRUE;
                        s.found = window;
                        return FALSE;
                    },
                    reinterpret_cast<LPARAM>(&search));
                return search.found != nullptr;
            },
            timeoutMs);
        return search.found;
    }

    bool WaitForExit(unsigned timeoutMs = 10000) { return ::WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0; }

    UniqueHandle turn_, process_;
    DWORD pid_ = 0;
};

TEST(DesktopProgramImage, CarriesTheChecksumItsSelfCheckVerifies) {
    std::string image;
    {
        const UniqueHandle file(::CreateFileW(Wide(ProgramPath()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        image.resize(::GetFileSize(file.get(), nullptr));
        DWORD got = 0;
        ASSERT_TRUE(::ReadFile(file.get(), image.data(), static_cast<DWORD>(image.size()), &got, nullptr));
    }
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
    std::uint32_t stored = 0;
    EXPECT_EQ(PeImageChecksum(bytes, &stored), stored);
    EXPECT_NE(stored, 0u);
}

TEST_F(DesktopProgram, OpensWithItsCaptionAndNavigates) {
    Start("");
    const HWND main = WaitForWindow(frmMain::MainCaption());
    ASSERT_NE(main, nullptr) << "the main window did not appear";

    const char* navigation[] = {"Home", "Scan", "Settings", "Tools", "Update", "Database"};
    int top = -1;
    for (const char* caption : navigation) {
        const HWND button = ChildWithText(main, "Button", caption);
        ASSERT_NE(button, nullptr) << caption;
        RECT where;
        ::GetWindowRect(button, &where);
        EXPECT_GT(where.top, top) << caption << " stands below the one before";
        top = where.top;
    }
    EXPECT_EQ(ValueAfterCaption(main, "Database :"), ": 1") << "the shipped database is loaded";

    const HWND save = ChildWithText(main, "Button", "Save Configuration");
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(::IsWindowVisible(save));
    ::SendMessageW(ChildWithText(main, "Button", "Settings"), BM_CLICK, 0, 0);
    EXPECT_TRUE(test_support::PumpUntil([&] { return ::IsWindowVisible(save) != FALSE; }, 5000));
    ::SendMessageW(ChildWithText(main, "Button", "Home"), BM_CLICK, 0, 0);
    EXPECT_TRUE(test_support::PumpUntil([&] { return ::IsWindowVisible(save) == FALSE; }, 5000));

    // Closing a normal instance only hides it to the tray.
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(test_support::PumpUntil([&] { return ::IsWindowVisible(main) == FALSE; }, 5000));
    EXPECT_FALSE(WaitForExit(500));
}

TEST_F(DesktopProgram, ScanSwitchScansAFolderAndReportsTheCounts) {
    test_support::TempFolder folder;
    ASSERT_TRUE(test_support::WriteBytes(folder / "a.txt", "plain text"));
    ASSERT_TRUE(test_support::WriteBytes(folder / "b.dat", std::string(500, 'x')));
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder / "sub").c_str(), nullptr));
    ASSERT_TRUE(test_support::WriteBytes(folder / "sub\\c.htm", "<html></html>"));

    Start("-S " + folder.Path());
    const HWND main = WaitForWindow(frmMain::MainCaption());
    ASSERT_NE(main, nullptr);
    const HWND report = WaitForWindow("\u20AA Velnor DireDuvuz \u20AA", "#32770");
    ASSERT_NE(report, nullptr) << "the scan report did not appear";

    std::string text;
    for (HWND child : Descendants(report)) {
        if (ClassOf(child) == "Static") text += TextOf(child);
    }
    EXPECT_NE(text.find("\u221A File Found: 3\r"), std::string::npos) << text;
    EXPECT_NE(text.find("\u221A File Scanned: 3\r"), std::string::npos) << text;
    EXPECT_NE(text.find("\u221A Scan Status: Finished\r"), std::string::npos) << text;

    EXPECT_EQ(ValueAfterCaption(main, "Founded"), ": 3");
    EXPECT_EQ(ValueAfterCaption(main, "Checked"), ": 3");
    EXPECT_EQ(ValueAfterCaption(main, "Ignored"), ": 0");
    EXPECT_EQ(ValueAfterCaption(main, "Status       : "), "Finished");

    // The report's OK, then closing the window of a "-S" instance ends it.
    ::PostMessageW(report, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(test_support::PumpUntil([&] { return !::IsWindow(report); }, 5000));
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitForExit());
}

}  // namespace
}  // namespace velnor
