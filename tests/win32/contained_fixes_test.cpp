// The fixes of the desktop program on the real system act only on what the scan checked: a folder
// swapped for a link and a restore folder planted as a link, both made from the Linux side of the
// prefix between the scan and the fix, are not followed; a release writes into the one folder it
// names. Under Wine a Linux link to a folder shows as a reparse point by its name.
#include "tests/win32/real_app.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "jail/huffman.h"
#include "jail/quarantine.h"
#include "model/result_lists.h"
#include "remedy/fix_actions.h"
#include "scan/walker.h"
#include "text/text.h"

namespace velnor {
namespace {

using platform::win32::Wide;
using test_support::ListItemText;
using test_support::RealApp;
using test_support::SourcePath;

// The Linux path of a Windows path (Wine); empty elsewhere.
std::string UnixPathOf(const std::string& path) {
    using UnixFileName = char*(__cdecl*)(const wchar_t*);
    const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(found));
    if (unixFileName == nullptr) return {};
    char* const unixPath = unixFileName(Wide(path).c_str());
    if (unixPath == nullptr) return {};
    std::string result = unixPath;
    ::HeapFree(::GetProcessHeap(), 0, unixPath);
    return result;
}

// Runs a command of the Linux shell, as another user of the machine would, and waits until `done`
// holds (the shell's exit is not seen by Wine's process list).
bool FromLinux(const std::string& command, const std::function<bool()>& done) {
    std::wstring line = L"/bin/sh -c \"" + Wide(command) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return test_support::PumpUntil(done, 10000);
}

bool IsReparsePoint(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

class ContainedFixOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FormLoad(*app.ctx));
        app.ctx->jail.QuarantineFolder = scratch / "jail";
        app.dialogs.defaultYesNo = platform::mb::kIdYes;
        if (UnixPathOf(scratch.Path()).empty()) GTEST_SKIP() << "no Linux side here";
        for (const char* folder : {"T", "T\\a", "victim", "elsewhere", "Work", "Work\\sub", "Other"}) {
            ASSERT_TRUE(::CreateDirectoryW(Wide(scratch / folder).c_str(), nullptr));
        }
    }
    std::string Unix(const std::string& name) { return UnixPathOf(scratch / name); }
    void Click(const std::unique_ptr<ui::Button>& button) { ::SendMessageW(app.Handle(*button), BM_CLICK, 0, 0); }
    std::string Sample() { return test_support::ReadBytes(SourcePath("resources/samples/velnor-test-sample.exe")); }

    test_support::TempFolder scratch;
    RealApp app;
};

TEST_F(ContainedFixOnWindows, AFolderSwappedForALinkBetweenScanAndFixLeadsNowhere) {
    ASSERT_TRUE(test_support::WriteBytes(scratch / "T\\a\\e.com", Sample()));
    ASSERT_TRUE(test_support::WriteBytes(scratch / "victim\\e.com", Sample()));
    frmMain& f = *app.form;
    WalkFolder(*app.ctx, scratch / "T", *f.lbObject, false, true);
    ASSERT_EQ(f.lvMalware->RowCount(), 1);

    ASSERT_TRUE(FromLinux("mv '" + Unix("T\\a") + "' '" + Unix("T") + "/a.moved' && ln -s ../victim '" + Unix("T") + "/a'",
                          [&] { return IsReparsePoint(scratch / "T\\a"); }));
    Click(f.cmdFixMalwareAll);
    const HWND list = app.Handle(*f.lvMalware);
    EXPECT_EQ(ListItemText(list, 0, 0), "! - Velnor.TestSample");
    EXPECT_EQ(ListItemText(list, 0, 3), kObjectViaLinkInfo);
    EXPECT_TRUE(Exists(scratch / "victim\\e.com"));
    EXPECT_TRUE(Exists(scratch / "T\\a.moved\\e.com"));
}

TEST_F(ContainedFixOnWindows, ARestoreFolderPlantedAsALinkAfterTheScanIsNotWrittenInto) {
    const std::string carrier = "worm body|||||MZprogram one";
    ASSERT_TRUE(test_support::WriteBytes(scratch / "T\\w.exe", carrier));
    frmMain& f = *app.form;
    const int row = AddFinding(*f.lvMalware, "W32/Srigala.A", scratch / "T\\w.exe", "", "Virus file", 0, kMainScrollThreshold);
    RememberObject(*app.ctx, *f.lvMalware, row, scratch / "T\\w.exe");

    ASSERT_TRUE(FromLinux("ln -s ../elsewhere '" + Unix("T") + "/w.exe_FULL_RESTORE'",
                          [&] { return IsReparsePoint(scratch / "T\\w.exe_FULL_RESTORE"); }));
    Click(f.cmdFixMalwareAll);
    const HWND list = app.Handle(*f.lvMalware);
    EXPECT_EQ(ListItemText(list, 0, 0), "! - W32/Srigala.A");
    EXPECT_EQ(ListItemText(list, 0, 3), "0 Restored");
    EXPECT_FALSE(Exists(scratch / "elsewhere\\file_restore_(1).exe"));
    EXPECT_EQ(test_support::ReadBytes(scratch / "T\\w.exe"), carrier);
}

// A record as the store writes it, with the original path its header names.
std::string RecordOf(const std::string& originalPath, const std::string& content) {
    std::string record;
    for (const char16_t c : Utf8ToUtf16("VDQ!" + originalPath + "|" + std::to_string(content.size()) + "|Evil|")) {
        record += static_cast<char>(c & 0xFF);
        record += static_cast<char>(c >> 8);
    }
    Bytes body(content.begin(), content.end());
    for (std::size_t i = 0; i < kQuarantineMaskedBytes && i < body.size(); ++i) body[i] ^= kQuarantineMask;
    classHuffman codec;
    EXPECT_TRUE(codec.EncodeByte(body));
    return record + "*****|" + std::string(body.begin(), body.end());
}

TEST_F(ContainedFixOnWindows, ReleaseChecksWritesAndNamesOneFolder) {
    frmMain& f = *app.form;
    const std::string content(300, 'r');
    const std::string recordName = "\xC4\x80" + app.ctx->jail.QuarantineExtension;  // U+0100
    PrepareQuarantineFolder(*app.ctx);
    const auto release = [&](const std::string& original, bool to) {
        ASSERT_TRUE(test_support::WriteBytes(app.ctx->jail.QuarantineFolder + "\\" + recordName, RecordOf(original, content)));
        LoadQuarantineList(*app.ctx, app.ctx->jail.QuarantineFolder);
        ASSERT_EQ(f.lvJail->RowCount(), 1);
        f.lvJail->SetSelected(0, true);
        app.dialogs.shown.clear();
        app.dialogs.folderAnswers = {scratch / "Other"};
        Click(to ? f.cmdReleaseTo : f.cmdRelease);
    };

    release(scratch / "Work\\sub/../escaped.bin", false);
    EXPECT_EQ(test_support::ReadBytes(scratch / "Work\\escaped.bin"), content);
    EXPECT_FALSE(Exists(scratch / "Work\\sub\\escaped.bin"));
    ASSERT_FALSE(app.dialogs.shown.empty());
    EXPECT_EQ(app.dialogs.shown.back().text, "File released to ( " + scratch / "Work" + " )");

    for (const bool to : {false, true}) {
        release(scratch / "Work\\..", to);
        ASSERT_FALSE(app.dialogs.shown.empty());
        EXPECT_EQ(app.dialogs.shown.back().text, kReleaseNameRefused) << (to ? "Release To..." : "Release...");
        EXPECT_TRUE(Exists(app.ctx->jail.QuarantineFolder + "\\" + recordName));
    }
}

}  // namespace
}  // namespace velnor
