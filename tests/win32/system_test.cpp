// The running system, the locale's text rules and the shell's shortcut and Properties calls.
#include "tests/win32/win32_test_support.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace velnor {
namespace {

using platform::win32::ArgumentsOf;
using platform::win32::ComPtr;
using platform::win32::Wide;
using platform::win32::Win32System;

TEST(Win32System, DescribesTheMachine) {
    Win32System system;
    const platform::VersionInfo version = system.Version();
    EXPECT_TRUE(version.ok);
    EXPECT_EQ(version.platformId, 2u);
    EXPECT_GE(version.major, 5u);
    EXPECT_FALSE(system.ComputerName().empty());
    EXPECT_FALSE(system.UserName().empty());
    // The date and time must come out joined with a space; only that space is checked, since the
    // rest of the format follows the locale.
    EXPECT_NE(system.NowGeneralDateTime().find(' '), std::string::npos);
    EXPECT_FALSE(system.ThousandsSeparator().empty());
    // The base name carries neither folder nor extension, and the folder ends without a backslash:
    // rebuilding the module path from them must give it exactly.
    EXPECT_EQ(system.ExecutableBaseName(), "velnor_wintests");
    EXPECT_EQ(system.ExecutableFolder() + "\\velnor_wintests.exe", platform::win32::ModuleFilePath());
}

// The program path is skipped whether or not it is quoted, and spaces inside quotes stay part of
// it. In the third case the spaces between the program and "-s" are dropped, while the double
// space and the trailing space after it are kept.
TEST(Win32System, ArgumentsFollowTheProgramPath) {
    const struct {
        const wchar_t* line;
        const char* arguments;
    } cases[] = {
        {L"\"C:\\Program Files\\Velnor\\DurereDI.exe\" -S C:\\My Data\\x.exe", "-S C:\\My Data\\x.exe"},
        {L"DurereDI.exe -A", "-A"},
        {L"DurereDI.exe    -s  a b ", "-s  a b "},
        {L"\"DurereDI.exe\"", ""},
        {L"DurereDI.exe", ""},
    };
    // The expected arguments go into the failure message, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(ArgumentsOf(c.line), c.arguments) << c.arguments;
}

TEST(Win32System, SingleInstanceTokenIsHeldByTheFirstClaim) {
    const test_support::ProgramTurn turn;
    // Claims are made only once this test holds the turn, so another test claiming at the same
    // time cannot make them fail.
    ASSERT_TRUE(turn.Held());
    Win32System first, second;
    ASSERT_TRUE(first.ClaimSingleInstance());
    // A second claim by the object that already holds the token still succeeds, while a claim by a
    // second Win32System object fails.
    EXPECT_TRUE(first.ClaimSingleInstance());
    EXPECT_FALSE(second.ClaimSingleInstance());
}

TEST(Win32System, ReadsItsOwnResources) {
    Win32System system;
    // "#24" names the manifest's resource type by number.
    const std::vector<std::uint8_t> manifest = system.OwnResource("#24", 1);
    ASSERT_GT(manifest.size(), 5u);
    EXPECT_EQ(std::string(manifest.begin(), manifest.begin() + 5), "<?xml");
    // A resource that is not there comes back as an empty vector, not as an error.
    EXPECT_TRUE(system.OwnResource("REG", 99).empty());
}

TEST(Win32Text, LocaleCaseAndAnsiCodePage) {
    // The letters with accents are upper-cased too, not only the ASCII ones.
    EXPECT_EQ(platform::UpperCase("äöü éàç abc"), "ÄÖÜ ÉÀÇ ABC");
    EXPECT_TRUE(platform::EqualsNoCase("Ärger.EXE", "äRGER.exe"));
    EXPECT_LT(platform::CompareNoCase("apple", "Banana"), 0);
    // The ANSI conversions depend on the code page, so they are checked only under 1252, and the
    // test is skipped elsewhere.
    if (::GetACP() != 1252) GTEST_SKIP() << "code page " << ::GetACP();
    // The first two characters become one byte each, and the one the code page has no place for
    // becomes '?'.
    EXPECT_EQ(platform::Utf8ToAnsi("é€日"), "\xE9\x80?");
    EXPECT_EQ(platform::AnsiToUtf8("\xE9\x80"), "é€");
}

TEST(Win32Shell, ReadsShortcuts) {
    test_support::TempFolder temp;
    const std::string target = temp / "runner.exe";
    ASSERT_TRUE(test_support::WriteBytes(target, "MZ"));
    platform::win32::Win32Shell shell;
    platform::ShortcutContent content;
    content.target = target;
    content.arguments = "//E:VBScript payload.txt";
    ASSERT_TRUE(shell.WriteShortcut(temp / "x.lnk", content));
    const platform::ShortcutInfo link = shell.ReadShortcut(temp / "x.lnk");
    EXPECT_TRUE(link.ok);
    // The target is compared ignoring case, so a path the shell reports in another case still
    // passes.
    EXPECT_TRUE(platform::EqualsNoCase(link.target, target)) << link.target;
    EXPECT_EQ(link.arguments, "//E:VBScript payload.txt");
    // A shortcut file that does not exist gives ok false rather than empty fields.
    EXPECT_FALSE(shell.ReadShortcut(temp / "missing.lnk").ok);
}

// What the shell's own link object reads back from a shortcut file.
struct LinkFields {
    std::string target, arguments, description, workingFolder, iconFile;
    // Both start at -1 so that a read that failed shows up, rather than passing for index 0 or a
    // real show command.
    int iconIndex = -1, showCommand = -1;
};

// Reads the file through the shell's own link object, not through Win32Shell, so a write is
// checked independently. Any failure to create or load the object returns the defaults: empty
// strings and -1.
LinkFields ReadLinkFields(const std::string& file) {
    LinkFields fields;
    ComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()))) {
        return fields;
    }
    ComPtr<IPersistFile> persist;
    if (FAILED(link->QueryInterface(IID_IPersistFile, persist.put_void())) ||
        FAILED(persist->Load(Wide(file).c_str(), STGM_READ))) {
        return fields;
    }
    // One buffer serves every field in turn, each getter overwriting the text of the one before.
    wchar_t text[1024] = {};
    link->GetPath(text, 1024, nullptr, 0);
    fields.target = platform::win32::NarrowZ(text, 1024);
    link->GetArguments(text, 1024);
    fields.arguments = platform::win32::NarrowZ(text, 1024);
    link->GetDescription(text, 1024);
    fields.description = platform::win32::NarrowZ(text, 1024);
    link->GetWorkingDirectory(text, 1024);
    fields.workingFolder = platform::win32::NarrowZ(text, 1024);
    link->GetIconLocation(text, 1024, &fields.iconIndex);
    fields.iconFile = platform::win32::NarrowZ(text, 1024);
    link->GetShowCmd(&fields.showCommand);
    return fields;
}

TEST(Win32Shell, WritesShortcutsAndReplacesThem) {
    // ReadLinkFields creates its COM object itself, so the ComScope spans the whole test and every
    // one of those calls.
    const platform::win32::ComScope com;
    test_support::TempFolder temp;
    const std::string target = temp / "my program.exe";
    ASSERT_TRUE(test_support::WriteBytes(target, "MZ"));
    platform::win32::Win32Shell shell;

    platform::ShortcutContent content;
    content.target = target;
    content.arguments = "-S C:\\a b";
    content.description = "Shortcut for Velnor DireDuvuz";
    content.workingFolder = temp.Path();
    content.iconFile = target;
    content.iconIndex = 2;
    // The value 1 must read back as SW_SHOWNORMAL.
    content.showCommand = 1;
    ASSERT_TRUE(shell.WriteShortcut(temp / "x.lnk", content));
    LinkFields fields = ReadLinkFields(temp / "x.lnk");
    EXPECT_TRUE(platform::EqualsNoCase(fields.target, target)) << fields.target;
    EXPECT_EQ(fields.arguments, content.arguments);
    EXPECT_EQ(fields.description, content.description);
    EXPECT_TRUE(platform::EqualsNoCase(fields.workingFolder, temp.Path())) << fields.workingFolder;
    EXPECT_TRUE(platform::EqualsNoCase(fields.iconFile, target)) << fields.iconFile;
    EXPECT_EQ(fields.iconIndex, 2);
    EXPECT_EQ(fields.showCommand, SW_SHOWNORMAL);

    // Written again over the first: the new content, nothing left of the old one.
    content.arguments.clear();
    // Writing over the file with these fields emptied must leave none of the first write's values
    // behind.
    content.workingFolder.clear();
    content.iconIndex = 0;
    ASSERT_TRUE(shell.WriteShortcut(temp / "x.lnk", content));
    fields = ReadLinkFields(temp / "x.lnk");
    EXPECT_EQ(fields.arguments, "");
    EXPECT_EQ(fields.workingFolder, "");
    EXPECT_EQ(fields.iconIndex, 0);
    const platform::ShortcutInfo read = shell.ReadShortcut(temp / "x.lnk");
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(platform::EqualsNoCase(read.target, target)) << read.target;

    // A shortcut in a folder that does not exist cannot be written, and the write reports that.
    EXPECT_FALSE(shell.WriteShortcut(temp / "missing folder\\x.lnk", content));
}

// The batch file would create the marker if it ran. After the Properties call, the marker must
// still be missing.
TEST(Win32Shell, PropertiesNeverRunTheFile) {
    test_support::TempFolder temp;
    const std::string marker = temp / "ran.txt";
    const std::string script = temp / "suspect.bat";
    ASSERT_TRUE(test_support::WriteBytes(script, "@echo ran > \"" + marker + "\"\r\n"));
    platform::win32::Win32Shell shell;
    shell.ShowProperties(script, nullptr);
    // Pumping gives the Properties window 1.5 seconds to do whatever it would do before the marker
    // is checked.
    test_support::PumpFor(1500);
    EXPECT_EQ(::GetFileAttributesW(Wide(marker).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace velnor
