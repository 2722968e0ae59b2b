// The built desktop program as a user meets it: started as its own process, its windows found by
// process id and driven by the messages a user's clicks produce.
#include "tests/win32/win32_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "model/frmMain.h"
#include "engine/self_check.h"
#include "platform/text.h"
#include "system/registry_access.h"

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

// The first visible descendant of that class, optionally with that text.
HWND VisibleChild(HWND parent, std::string_view windowClass, std::string_view text = {}) {
    for (HWND child : Descendants(parent)) {
        if (ClassOf(child) == windowClass && ::IsWindowVisible(child) && (text.empty() || TextOf(child) == text)) return child;
    }
    return nullptr;
}

// The texts of the static controls of a dialog, joined.
std::string StaticTexts(HWND dialog) {
    std::string text;
    for (HWND child : Descendants(dialog)) {
        if (ClassOf(child) == "Static") text += TextOf(child);
    }
    return text;
}

// The cells of a list view of another process: the item and its text buffer live in that process.
std::vector<std::vector<std::string>> RemoteListRows(HANDLE process, HWND list, int columns) {
    std::vector<std::vector<std::string>> rows;
    constexpr int kChars = 512;
    struct Remote {
        LVITEMW item;
        wchar_t text[kChars];
    };
    void* remote = ::VirtualAllocEx(process, nullptr, sizeof(Remote), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote == nullptr) return rows;
    auto* where = static_cast<Remote*>(remote);
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < columns; ++column) {
            Remote local{};
            local.item.iSubItem = column;
            local.item.pszText = where->text;
            local.item.cchTextMax = kChars;
            ::WriteProcessMemory(process, remote, &local, sizeof local, nullptr);
            ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&where->item));
            ::ReadProcessMemory(process, remote, &local, sizeof local, nullptr);
            local.text[kChars - 1] = L'\0';
            cells.push_back(Narrow(local.text));
        }
        rows.push_back(std::move(cells));
    }
    ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return rows;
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
    void SetUp() override { ASSERT_TRUE(turn_.Held()); }
    void TearDown() override {
        for (UniqueHandle* process : {&process_, &second_}) {
            if (!*process) continue;
            if (::WaitForSingleObject(process->get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(process->get(), 1);
            ::WaitForSingleObject(process->get(), 5000);
        }
    }

    void Start(const std::string& arguments, const std::string& program = ProgramPath()) {
        std::string commandLine = "\"" + program + "\"";
        if (!arguments.empty()) commandLine += " " + arguments;
        Launch(commandLine, process_, pid_);
    }

    // Starts a whole command line as the shell would; the process is ended at the end of the test.
    static void Launch(const std::string& commandLine, UniqueHandle& process, DWORD& pid) {
        std::wstring line = Wide(commandLine);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            << commandLine;
        ::CloseHandle(info.hThread);
        process.reset(info.hProcess);
        pid = info.dwProcessId;
    }

    // A visible top-level window of the program with that caption (or of that class).
    HWND WaitForWindow(std::string_view caption, std::string_view windowClass = {}, unsigned timeoutMs = 30000) {
        return WaitForWindowOf(pid_, caption, windowClass, timeoutMs);
    }
    HWND WaitForWindowOf(DWORD pid, std::string_view caption, std::string_view windowClass = {},
                         unsigned timeoutMs = 30000) {
        struct Search {
            DWORD pid;
            std::wstring caption, windowClass;
            HWND found = nullptr;
        } search{pid, Wide(caption), Wide(windowClass)};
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

    test_support::ProgramTurn turn_;
    UniqueHandle process_, second_;
    DWORD pid_ = 0, secondPid_ = 0;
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

// The version resource names the version that velnor.exe --version and the installer name: the
// numbers Explorer's properties show and the texts beside them.
TEST(DesktopProgramImage, VersionResourceCarriesTheProjectsVersion) {
    const std::wstring path = Wide(ProgramPath());
    DWORD ignored = 0;
    std::vector<char> block(::GetFileVersionInfoSizeW(path.c_str(), &ignored));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    const auto numbers = [](DWORD high, DWORD low) {
        return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) +
               "." + std::to_string(LOWORD(low));
    };
    EXPECT_EQ(numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS), std::string(VELNOR_PROGRAM_VERSION) + ".0");
    EXPECT_EQ(numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS), std::string(VELNOR_PROGRAM_VERSION) + ".0");
    for (const wchar_t* key : {L"\\StringFileInfo\\040904B0\\FileVersion", L"\\StringFileInfo\\040904B0\\ProductVersion"}) {
        wchar_t* text = nullptr;
        ASSERT_TRUE(::VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&text), &size)) << Narrow(key);
        EXPECT_EQ(Narrow(text), VELNOR_PROGRAM_VERSION) << Narrow(key);
    }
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

// A buffer inside another process, for the control messages whose arguments point at memory.
class RemoteBuffer {
public:
    RemoteBuffer(HANDLE process, std::size_t size)
        : process_(process), size_(size),
          at_(::VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    ~RemoteBuffer() {
        if (at_ != nullptr) ::VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    }
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;

    template <class T>
    T* At(std::size_t offset = 0) const { return reinterpret_cast<T*>(static_cast<char*>(at_) + offset); }
    bool Write(const void* data, std::size_t size, std::size_t offset = 0) const {
        return at_ != nullptr && offset + size <= size_ &&
               ::WriteProcessMemory(process_, At<char>(offset), data, size, nullptr);
    }
    bool Read(void* data, std::size_t size, std::size_t offset = 0) const {
        return at_ != nullptr && offset + size <= size_ && ::ReadProcessMemory(process_, At<char>(offset), data, size, nullptr);
    }

private:
    HANDLE process_;
    std::size_t size_;
    void* at_;
};

// What one control of another process shows, asked through messages that carry a buffer.
class ShownState {
public:
    static constexpr std::size_t kTextChars = 512;

    explicit ShownState(HANDLE process) : buffer_(process, 4096) {}

    std::string TabTitle(HWND tabs, int index) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = buffer_.At<wchar_t>(kTextOffset);
        item.cchTextMax = kTextChars;
        return Ask(tabs, TCM_GETITEMW, index, item) ? Text() : "<no tab>";
    }

    std::string ItemText(HWND list, int row, int column) {
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer_.At<wchar_t>(kTextOffset);
        item.cchTextMax = kTextChars;
        Ask(list, LVM_GETITEMTEXTW, row, item);
        return Text();
    }

    int ItemIcon(HWND list, int row) {
        LVITEMW item{};
        item.mask = LVIF_IMAGE;
        item.iItem = row;
        if (!Ask(list, LVM_GETITEMW, 0, item)) return -2;
        buffer_.Read(&item, sizeof item);
        return item.iImage;
    }

private:
    static constexpr std::size_t kTextOffset = 256;

    template <class Item>
    bool Ask(HWND control, UINT message, WPARAM wParam, const Item& item) {
        static_assert(sizeof(Item) <= kTextOffset);
        const wchar_t nothing[kTextChars] = {};
        if (!buffer_.Write(&item, sizeof item) || !buffer_.Write(nothing, sizeof nothing, kTextOffset)) return false;
        DWORD_PTR result = 0;
        return ::SendMessageTimeoutW(control, message, wParam, reinterpret_cast<LPARAM>(buffer_.At<Item>()),
                                     SMTO_ABORTIFHUNG, 2000, &result) != 0 &&
               result != 0;
    }

    std::string Text() {
        wchar_t text[kTextChars] = {};
        buffer_.Read(text, sizeof text, kTextOffset);
        return platform::win32::NarrowZ(text, kTextChars);
    }

    RemoteBuffer buffer_;
};

// A Linux path of the source tree as Wine shows it.
std::string SourcePath(std::string_view relative) {
    std::string path = std::string("Z:") + VELNOR_SOURCE_DIR + "/" + std::string(relative);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::vector<HWND> DescendantsOfClass(HWND parent, std::string_view windowClass) {
    std::vector<HWND> found;
    for (HWND child : Descendants(parent)) {
        if (ClassOf(child) == windowClass) found.push_back(child);
    }
    return found;
}

// The scan tabs of the main window: the tab strip whose third tab is the malware tab.
HWND ScanTabs(HWND main, ShownState& shown) {
    for (HWND tabs : DescendantsOfClass(main, "SysTabControl32")) {
        if (shown.TabTitle(tabs, kTabMalware - 1).starts_with("Malware")) return tabs;
    }
    return nullptr;
}

// The progress bar of the scanning page (beside the counters).
HWND ScanProgressBar(HWND main) {
    const HWND counters = ::GetParent(ChildWithText(main, "Static", "Founded"));
    for (HWND bar : DescendantsOfClass(main, "msctls_progress32")) {
        if (::GetParent(bar) == counters) return bar;
    }
    return nullptr;
}

// The text of a message box of the program (its static texts).
std::string MessageText(HWND box) {
    std::string text;
    for (HWND child : DescendantsOfClass(box, "Static")) text += TextOf(child);
    return text;
}

// The shipped sample among clean files and look-alikes of other findings, along a chain of
// folders, so that the walk ends in the same folder in any listing order.
class FindingsFolder {
public:
    FindingsFolder() {
        for (const char* folder : {"Downloads", "Downloads\\Pictures", "Downloads\\Pictures\\Web"}) {
            ok_ = ok_ && ::CreateDirectoryW(Wide(root_ / folder).c_str(), nullptr);
        }
        ok_ = ok_ && test_support::WriteBytes(root_ / "readme.txt", "shopping list\r\n") && test_support::WriteBytes(root_ / "tiny.exe", "MZ") &&
              ::CopyFileW(Wide(SourcePath("resources/samples/velnor-test-sample.exe")).c_str(),
                          Wide(root_ / "Downloads\\velnor-test-sample.exe").c_str(), FALSE) &&
              test_support::WriteBytes(root_ / "Downloads\\eicar.com",
                                  "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*") &&
              test_support::WriteBytes(root_ / "Downloads\\notes.txt", "notes\r\n") &&
              test_support::WriteBytes(root_ / "Downloads\\Pictures\\holiday.JPG.exe", "Not a picture, and not a program either.\r\n") &&
              test_support::WriteBytes(root_ / "Downloads\\Pictures\\Web\\index.html",
                                  "<!DOCTYPE html>\r\n<html><body>\r\n<script language=\"VBScript\">\r\n"
                                  "DropFileName = \"svchost.exe\"\r\n</script>\r\n</body></html>\r\n");
    }
    bool Ok() const { return ok_ && !root_.Path().empty(); }
    const std::string& Path() const { return root_.Path(); }
    std::string operator/(std::string_view name) const { return root_ / name; }

private:
    test_support::TempFolder root_;
    bool ok_ = true;
};

// One row of a result list as it is shown: its columns and its picture.
using ShownRow = std::vector<std::string>;

std::vector<ShownRow> ShownRows(HWND list, ShownState& shown) {
    std::vector<ShownRow> rows;
    const auto count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        ShownRow columns;
        for (int column = 0; column < 4; ++column) columns.push_back(shown.ItemText(list, row, column));
        columns.push_back("icon " + std::to_string(shown.ItemIcon(list, row)));
        rows.push_back(std::move(columns));
    }
    // The listing order of a folder is the file system's, not the program's.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What the window shows once a run has ended.
struct ShownAfterRun {
    std::string found, virus;   // as the counters and the report write them
    int progress;               // the bar's position and maximum
    std::vector<std::string> tabTitles;
    std::vector<ShownRow> rows;
};

// Every text the window shows once a run has ended, exactly as the program has always shown it
// (the elapsed time and the report's end time aside): a "-S" run over a folder, then a second run
// from the Start button, which has no target left and resets every counter.
TEST_F(DesktopProgram, ARunEndsWithEveryShownTextExact) {
    FindingsFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string lastFolder = folder / "Downloads\\Pictures\\Web\\*.*";
    const ShownAfterRun runs[] = {
        {"7", "1", 7, {"Path Scan", "Scanning", "Malware-1", "Registry-0", "Hidden-0", "Suspicious File-0"},
         {{"Velnor.TestSample", folder / "Downloads\\velnor-test-sample.exe", "1,024", "Virus file", "icon 0"}}},
        {"0", "0", 0, {"Path Scan", "Scanning", "Malware-0", "Registry-0", "Hidden-0", "Suspicious File-0"}, {}},
    };

    Start("-S " + folder.Path());
    const HWND main = WaitForWindow(frmMain::MainCaption());
    ASSERT_NE(main, nullptr);
    ShownState shown(process_.get());
    for (const ShownAfterRun& run : runs) {
        SCOPED_TRACE("run with " + run.found + " files");
        const HWND report = WaitForWindow("\u20AA Velnor DireDuvuz \u20AA", "#32770");
        ASSERT_NE(report, nullptr) << "the scan report did not appear";

        // While the report is up: the counters, the status, the last folder and the progress are final.
        const std::string reportStart =
            "\u20AA\u20AA\u20AA\u20AA\u20AA\u20AA SCAN-REPORT \u20AA\u20AA\u20AA\u20AA\u20AA\u20AA\r"
            "_________________________________\r\r\u221A Scan Status: Finished\r\u221A File Found: " + run.found +
            "\r\u221A File Scanned: " + run.found + "\r\u221A File Not Scanned: 0\r\u221A Virus Found: " + run.virus +
            "\r\u221A Suspicious: 0\r\u221A Value Scanned: 0 value(s)\r\u221A Bad Value: 0 value(s)\r"
            "_________________________________\r\rEnd Time :: ";
        EXPECT_EQ(MessageText(report).substr(0, reportStart.size()), reportStart);
        EXPECT_EQ(ValueAfterCaption(main, "Founded"), ": " + run.found);
        EXPECT_EQ(ValueAfterCaption(main, "Checked"), ": " + run.found);
        EXPECT_EQ(ValueAfterCaption(main, "Ignored"), ": 0");
        EXPECT_EQ(ValueAfterCaption(main, "Malware "), ": " + run.virus + " File(s)");
        EXPECT_EQ(ValueAfterCaption(main, "Registry"), ": 0 File(s)");
        EXPECT_EQ(ValueAfterCaption(main, "Hidden"), ": 0 File(s)");
        EXPECT_EQ(ValueAfterCaption(main, "Suspicious"), ": 0 File(s)");
        EXPECT_EQ(ValueAfterCaption(main, "Status       : "), "Finished");
        EXPECT_EQ(ValueAfterCaption(main, "Last Processed : "), lastFolder);
        EXPECT_NE(ChildWithText(main, "Button", "Start Scan"), nullptr);
        const HWND bar = ScanProgressBar(main);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), run.progress);
        EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0), run.progress);

        // After the report: the tab captions, the rows and the active tab.
        ::PostMessageW(report, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(test_support::PumpUntil([&] { return !::IsWindow(report); }, 5000));
        const HWND tabs = ScanTabs(main, shown);
        ASSERT_NE(tabs, nullptr);
        ASSERT_TRUE(test_support::PumpUntil([&] { return shown.TabTitle(tabs, kTabMalware - 1) == run.tabTitles[kTabMalware - 1]; },
                                       5000))
            << shown.TabTitle(tabs, kTabMalware - 1);
        for (int tab = 0; tab < 6; ++tab) EXPECT_EQ(shown.TabTitle(tabs, tab), run.tabTitles[static_cast<std::size_t>(tab)]);
        EXPECT_EQ(::SendMessageW(tabs, TCM_GETCURSEL, 0, 0), (run.rows.empty() ? kTabScanning : kTabMalware) - 1);
        std::vector<ShownRow> rows;
        for (HWND list : DescendantsOfClass(tabs, "SysListView32")) {
            std::vector<ShownRow> more = ShownRows(list, shown);
            rows.insert(rows.end(), more.begin(), more.end());
        }
        EXPECT_EQ(rows, run.rows);
        EXPECT_EQ(ValueAfterCaption(main, "Founded"), ": " + run.found);
        EXPECT_EQ(ValueAfterCaption(main, "Status       : "), "Finished");

        if (!run.rows.empty()) {
            // Start Scan again: the program asks before it drops the unfixed rows.
            ::PostMessageW(ChildWithText(main, "Button", "Start Scan"), BM_CLICK, 0, 0);
            const HWND question = WaitForWindow("Velnor DireDuvuz", "#32770");
            ASSERT_NE(question, nullptr);
            EXPECT_NE(MessageText(question).find("Some items of detected malware has not been fixed."), std::string::npos);
            ::PostMessageW(question, WM_COMMAND, IDYES, 0);
        }
    }
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitForExit());
}

// A copy of the built program and its database in a folder whose name holds blanks, as under
// "Program Files"; the path of its executable.
std::string InstallCopy(const test_support::TempFolder& scratch) {
    const std::string folder = scratch / "Velnor Dire Duvuz";
    ::CreateDirectoryW(Wide(folder).c_str(), nullptr);
    test_support::CopyShippedDatabase(folder);
    ::CopyFileW(Wide(ProgramPath()).c_str(), Wide(folder + "\\DurereDI.exe").c_str(), FALSE);
    return folder + "\\DurereDI.exe";
}

// A command as the program writes it for the shell: the quoted executable (which must be
// `program`) and what follows; "<not quoted>" when the command has another form.
std::string AfterQuotedProgram(const std::string& command, const std::string& program) {
    const std::size_t close = command.find('"', 1);
    if (command.empty() || command[0] != '"' || close == std::string::npos) return "<not quoted>: " + command;
    if (!platform::EqualsNoCase(command.substr(1, close - 1), program)) return "<another program>: " + command;
    return command.substr(close + 1);
}

constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct VerbCommandKey {
    platform::RegistryRoot root;
    std::string key;
};

std::vector<VerbCommandKey> VerbCommandKeys() {
    std::vector<VerbCommandKey> keys;
    for (const char* verb : {"Scan With Velnor AV", "Scan With Velnor DireDuvuz"}) {
        keys.push_back({platform::regroot::kLocalMachine, std::string("Software\\Classes\\Folder\\shell\\") + verb + "\\command"});
        keys.push_back({platform::regroot::kClassesRoot, std::string("*\\shell\\") + verb + "\\command"});
    }
    return keys;
}

std::string CommonDesktop() {
    wchar_t folder[MAX_PATH + 1] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
    return Narrow(folder);
}

TEST_F(DesktopProgram, ShellEntriesQuoteTheProgramAndTheVerbScansAPathWithBlanks) {
    test_support::TempFolder scratch;
    const std::string program = InstallCopy(scratch);
    const std::string shortcut = CommonDesktop() + "\\Velnor DireDuvuz.lnk";
    ::DeleteFileW(Wide(shortcut).c_str());
    platform::win32::Win32Registry registry;

    Start("", program);
    const HWND main = WaitForWindow(frmMain::MainCaption());
    ASSERT_NE(main, nullptr);

    // Every normal start writes the desktop shortcut.
    const platform::ShortcutInfo link = platform::win32::Win32Shell().ReadShortcut(shortcut);
    EXPECT_TRUE(link.ok) << shortcut;
    EXPECT_TRUE(platform::EqualsNoCase(link.target, program)) << link.target;

    // Without a settings file every box starts off; the boxes on, then "Save Configuration".
    const auto clickBoxes = [&] {
        for (const char* caption : {"Launch at Startup", "Install Context Menu -Scan With Velnor-", "Place Application on Top"}) {
            const HWND box = ChildWithText(main, "Button", caption);
            ASSERT_NE(box, nullptr) << caption;
            ::SendMessageW(box, BM_CLICK, 0, 0);
        }
    };
    const auto saveConfiguration = [&] {
        const HWND save = ChildWithText(main, "Button", "Save Configuration");
        ASSERT_NE(save, nullptr);
        ::PostMessageW(save, BM_CLICK, 0, 0);  // the handler's message box is modal: no SendMessage
        const HWND notice = WaitForWindow("Velnor DireDuvuz", "#32770");
        ASSERT_NE(notice, nullptr) << "no restart notice";
        ::PostMessageW(notice, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(test_support::PumpUntil([&] { return !::IsWindow(notice); }, 5000));
    };
    ::SendMessageW(ChildWithText(main, "Button", "Settings"), BM_CLICK, 0, 0);
    clickBoxes();
    saveConfiguration();

    EXPECT_EQ(AfterQuotedProgram(ReadStringValue(registry, platform::regroot::kLocalMachine, kRunKey, "Velnor DireDuvuz"),
                                 program),
              " -A");
    for (const VerbCommandKey& k : VerbCommandKeys()) {
        EXPECT_EQ(AfterQuotedProgram(ReadStringValue(registry, k.root, k.key, ""), program), " -S %1") << k.key;
    }
    EXPECT_NE(::GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "Place Application on Top";

    // The verb as Explorer runs it: the placeholder replaced by a path with blanks, unquoted.
    const std::string target = scratch / "folder with blanks";
    ASSERT_TRUE(::CreateDirectoryW(Wide(target).c_str(), nullptr));
    ASSERT_TRUE(test_support::WriteBytes(target + "\\a b.txt", "plain text"));
    ASSERT_TRUE(test_support::WriteBytes(target + "\\c.dat", std::string(300, 'x')));
    std::string command = ReadStringValue(registry, platform::regroot::kClassesRoot,
                                          "*\\shell\\Scan With Velnor DireDuvuz\\command", "");
    ASSERT_NE(command.find("%1"), std::string::npos) << command;
    command.replace(command.find("%1"), 2, target);
    Launch(command, second_, secondPid_);
    const HWND report = WaitForWindowOf(secondPid_, "\u20AA Velnor DireDuvuz \u20AA", "#32770");
    ASSERT_NE(report, nullptr) << "the verb's scan did not report: " << command;
    std::string text;
    for (HWND child : Descendants(report)) {
        if (ClassOf(child) == "Static") text += TextOf(child);
    }
    EXPECT_NE(text.find("\u221A File Found: 2\r"), std::string::npos) << text;
    ::PostMessageW(report, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(test_support::PumpUntil([&] { return !::IsWindow(report); }, 5000));
    ::PostMessageW(WaitForWindowOf(secondPid_, frmMain::MainCaption()), WM_CLOSE, 0, 0);
    EXPECT_TRUE(::WaitForSingleObject(second_.get(), 10000) == WAIT_OBJECT_0);

    // The boxes off again: the next save takes everything away.
    clickBoxes();
    saveConfiguration();
    const auto run = registry.OpenKey(platform::regroot::kLocalMachine, kRunKey, platform::KeyAccess::Read);
    EXPECT_FALSE(run && run->Query("Velnor DireDuvuz").has_value());
    for (const VerbCommandKey& k : VerbCommandKeys()) {
        EXPECT_EQ(registry.OpenKey(k.root, k.key.substr(0, k.key.rfind('\\')), platform::KeyAccess::Read), nullptr) << k.key;
    }
    EXPECT_EQ(::GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "Place Application on Top, off";
    ::DeleteFileW(Wide(shortcut).c_str());
}

// A file the user suspects, added on the "Add Suspected" page through the real open-file dialog;
// a following scan (the drive roots of a normal run) reports a copy of it under the given name.
TEST_F(DesktopProgram, AddSuspectedThroughTheOpenFileDialogThenAScanReportsACopy) {
    // The scan reads the drive roots, which the removable-drive tests fill for a while.
    const UniqueHandle rootTurn(::CreateMutexW(nullptr, FALSE, L"VelnorTests.RemovableRoot"));
    ASSERT_TRUE(rootTurn);
    ::WaitForSingleObject(rootTurn.get(), 120000);
    struct ReleaseOnExit {
        HANDLE mutex;
        std::string copy;
        ~ReleaseOnExit() {
            ::DeleteFileW(Wide(copy).c_str());
            ::ReleaseMutex(mutex);
        }
    } rootTurnHeld{rootTurn.get(), "C:\\velnor-suspect-copy-" + std::to_string(::GetCurrentProcessId()) + ".bin"};

    std::string content(1000, 'v');
    for (std::size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
    test_support::TempFolder folder;
    const std::string suspect = folder / "suspect.bin";
    ASSERT_TRUE(test_support::WriteBytes(suspect, content));
    const std::string& copy = rootTurnHeld.copy;
    ASSERT_TRUE(test_support::WriteBytes(copy, content));

    Start("");
    const HWND main = WaitForWindow(frmMain::MainCaption());
    ASSERT_NE(main, nullptr);
    ::SendMessageW(ChildWithText(main, "Button", "Tools"), BM_CLICK, 0, 0);
    // The tool tabs answer the keyboard as for a user: the next tab is "Add Suspected".
    HWND tabs = nullptr;
    ASSERT_TRUE(test_support::PumpUntil([&] { return (tabs = VisibleChild(main, "SysTabControl32")) != nullptr; }, 5000));
    const HWND browse = ChildWithText(main, "Button", "Browse");
    ASSERT_NE(browse, nullptr);
    ::PostMessageW(tabs, WM_KEYDOWN, VK_RIGHT, 0);
    ASSERT_TRUE(test_support::PumpUntil([&] { return ::IsWindowVisible(browse) != FALSE; }, 5000));

    // "Browse": the real open-file dialog; the path typed into its name box, then "Open".
    ::PostMessageW(browse, BM_CLICK, 0, 0);
    const HWND dialog = WaitForWindow("Select File", "#32770");
    ASSERT_NE(dialog, nullptr) << "the open-file dialog did not appear";
    HWND name = nullptr;
    ASSERT_TRUE(test_support::PumpUntil([&] { return (name = VisibleChild(dialog, "Edit")) != nullptr; }, 5000));
    ::SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(suspect).c_str()), SMTO_ABORTIFHUNG, 2000, nullptr);
    test_support::SaveWindowPicture(dialog, "add-suspected-dialog");
    ::PostMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(test_support::PumpUntil([&] { return !::IsWindow(dialog); }, 10000)) << "the dialog stayed open";

    HWND location = nullptr;
    ASSERT_TRUE(test_support::PumpUntil([&] { return (location = ChildWithText(main, "Edit", suspect)) != nullptr; }, 5000))
        << "the chosen file is not shown";
    const HWND malwareName = ChildWithText(main, "Edit", "My-Virus1");
    ASSERT_NE(malwareName, nullptr) << "no default name";
    ::SendMessageTimeoutW(malwareName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"W32\\MyTest1"), SMTO_ABORTIFHUNG, 2000, nullptr);
    test_support::SaveWindowPicture(main, "add-suspected-page");

    ::PostMessageW(ChildWithText(main, "Button", "Add as Malware"), BM_CLICK, 0, 0);
    const HWND added = WaitForWindow("Velnor DireDuvuz", "#32770");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(StaticTexts(added), "File [ " + suspect + " ]\rsuccess added as new temporary malware sample !\r"
                                  "Your new malware name : W32\\MyTest1\r\rScan computer to view the result !");
    ::PostMessageW(added, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(test_support::PumpUntil([&] { return !::IsWindow(added); }, 5000));
    EXPECT_TRUE(test_support::PumpUntil([&] { return ChildWithText(main, "Static", "List of Temporary ( 1 ) !") != nullptr; }, 5000));

    // A normal run with nothing chosen in the tree checks the files of the drive roots.
    ::SendMessageW(ChildWithText(main, "Button", "Scan"), BM_CLICK, 0, 0);
    ::PostMessageW(ChildWithText(main, "Button", "Start Scan"), BM_CLICK, 0, 0);
    const HWND report = WaitForWindow("\u20AA Velnor DireDuvuz \u20AA", "#32770", 120000);
    ASSERT_NE(report, nullptr) << "the scan report did not appear";
    EXPECT_NE(StaticTexts(report).find("\u221A Virus Found: 1\r"), std::string::npos) << StaticTexts(report);
    ::PostMessageW(report, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(test_support::PumpUntil([&] { return !::IsWindow(report); }, 5000));

    HWND malware = nullptr;
    ASSERT_TRUE(test_support::PumpUntil([&] { return (malware = VisibleChild(main, "SysListView32")) != nullptr; }, 5000))
        << "the Malware tab is not shown";
    const auto rows = RemoteListRows(process_.get(), malware, 4);
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"W32\\MyTest1", copy, "1,000", "Virus file"}}));
    test_support::SaveWindowPicture(main, "add-suspected-found");
}

}  // namespace
}  // namespace velnor
