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
    void SetUp() override { ASSERT_TRUE(turn_.Held()); }
    void TearDown() override {
        if (process_) {
            if (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.get(), 1);
            ::WaitForSingleObject(process_.get(), 5000);
        }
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

    test_support::SingleInstanceTurn turn_;
    UniqueHandle process_;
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

}  // namespace
}  // namespace velnor
