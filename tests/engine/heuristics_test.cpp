/*
 * Tests the engine's heuristic chain and its PE layout heuristics on files written to the
 * fixture's temporary drive. Check replays the per-file check in order: it opens a scope, finds
 * the PE header offset, runs the infector pass, calls an optional hook, then runs RunHeuristics
 * and, only when the chain did not report, PeHeuristics. Results are read back from the main
 * form's lists for scans and the RTP form's list for the guard, along with Context's counters and
 * flags. ImageOf, With and Padded build programs and texts with marks at exact offsets, so most
 * cases sit one byte on either side of a limit.
 */
#include "engine/heuristics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/infector.h"
#include "engine/pe_reader.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/text.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/icon_builder.h"
#include "tests/support/pe_builder.h"

namespace velnor {
namespace {

using test_support::BuildPe;
using test_support::EngineTest;
using test_support::PeImage;
using test_support::PeSection;

// The standard EICAR anti-virus test string, with its backslash escaped for C++.
constexpr std::string_view kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
// Compared verbatim with the info column of Dirty PE File rows, so it must match the engine's text
// byte for byte.
constexpr std::string_view kDirtyInfo = "Contain too much additonal bytes - Potensial Dropper/Installer";

// A clean 32-bit program whose sections' raw data ends at `end`, `size` bytes long: cut short,
// or followed by zeros.
Bytes ImageOf(std::size_t end, std::size_t size, bool dll = false) {
    // One section whose raw data starts at 0x400 and runs to `end`. If size < end the image is cut
    // short. For example, ImageOf(100'000, 80'000) loses 20,000 bytes, the figure in the Bad PE
    // File row. Otherwise zeros follow the sections. ImageOf(60'000, 200'000) leaves 140,000 bytes
    // after them, the "140000B." of the dirty row.
    PeImage shape;
    PeSection text;
    text.data = Bytes(64, 0xC3);
    text.rawPointer = 0x400;
    text.rawSize = static_cast<std::uint32_t>(end - 0x400);
    shape.sections.push_back(text);
    // 0x2000 is the PE file-header flag that marks the image as a DLL.
    if (dll) shape.characteristics |= 0x2000;
    if (size < end) {
        shape.truncateTo = size;
    } else {
        shape.overlay = Bytes(size - end, 0);
    }
    return BuildPe(shape);
}
// 0x600 is 1,536 bytes with nothing after the sections, which is the "1,536" size seen in the
// rows.
Bytes SmallProgram() { return ImageOf(0x600, 0x600); }

// The buffer is padded with spaces when the text runs past its end. For example,
// With(SmallProgram(), 0x600, kEicar) appends the string right after the image. bytes is taken by
// value, so calls can be nested and the caller's buffer is unchanged.
Bytes With(Bytes bytes, std::size_t at, std::string_view text) {
    if (bytes.size() < at + text.size()) bytes.resize(at + text.size(), ' ');
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes Padded(std::string_view text, std::size_t size, char filler = ' ') {
    Bytes bytes(size, static_cast<std::uint8_t>(filler));
    return With(bytes, 0, text);
}
std::string Repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class HeuristicsTest : public EngineTest {
protected:
    // ctx is pointed at this test's forms so report rows land in lists the tests can read. The
    // destructor clears the pointers because form and rtp are declared after ctx and so are
    // destroyed before it.
    HeuristicsTest() {
        ctx.main = &form;
        ctx.rtp = &rtp;
        std::filesystem::create_directories(NativeOf("usb"));
        // The usb folder also appears as removable drive R, so one file can be checked under a
        // removable path. With the executable folder at T:\Prog, "Prog\DurereDI.exe" is the
        // program's own file.
        fs.Drives().Set('R', {NativeOf("usb"), platform::DriveType::Removable, ""});
        system.executableFolder = "T:\\Prog";
    }
    ~HeuristicsTest() override {
        ctx.main = nullptr;
        ctx.rtp = nullptr;
    }

    struct Result {
        bool chain = false;
        bool layout = false;
    };
    // The check of one file as the per-file check runs it up to its heuristics step: the probe
    // and the infector pass, then the chain and, for a PE image the chain did not report, the
    // layout heuristics. `between` runs after the infector pass.
    Result Check(std::string_view path, HeuristicTarget target = HeuristicTarget::Scan,
                 const std::function<void(FileCheckContext&)>& between = {}) {
        FileCheckContext check;
        FileCheckScope scope(files, check, path);
        EXPECT_TRUE(scope.IsOpen()) << path;
        FileBytes& bytes = scope.Bytes();
        PeHeaderOffset(bytes, check);
        // The hook runs after the infector pass, so any state it sets or file change it makes is
        // what the heuristics then see.
        if (check.peOffset >= 65) RunInfectorPass(bytes, check);
        if (between) between(check);
        Result result;
        result.chain = RunHeuristics(ctx, check, bytes, target);
        if (!result.chain && check.peOffset >= 1) result.layout = PeHeuristics(ctx, check, bytes, target);
        // A copy is kept so tests can read flags such as ReadFailed after the scope has closed.
        lastCheck = check;
        return result;
    }

    // The name the chain reports for a file written with these bytes, or "" (the list is
    // emptied first).
    std::string ChainName(std::string_view name, const Bytes& bytes) {
        // The list is cleared so row 0 belongs to this file. The next check ties the chain's
        // return value to exactly one new row.
        form.lvMalware->Clear();
        const bool reported = Check(Write(name, bytes)).chain;
        EXPECT_EQ(reported, form.lvMalware->RowCount() == 1) << name;
        return form.lvMalware->RowCount() > 0 ? form.lvMalware->Text(0, 0) : "";
    }

    // Joins columns 0 to 3 and the icon index with " | ". Past the last row it gives "", so
    // comparing with "" asserts that there is no row.
    static std::string Row(const ui::ListView& list, int row) {
        if (row >= list.RowCount()) return "";
        return list.Text(row, 0) + " | " + list.Text(row, 1) + " | " + list.Text(row, 2) + " | " + list.Text(row, 3) + " | " +
               std::to_string(list.Icon(row));
    }

    // Keeps the entries, their upper-case copies and the count in step, since all three are
    // appended by hand here.
    void Trust(std::string_view path) {
        ctx.trust.TrustedFiles.entries.emplace_back(path);
        ctx.trust.TrustedFiles.upper.push_back(platform::UpperCase(path));
        ctx.trust.TrustedFiles.count = static_cast<std::int32_t>(ctx.trust.TrustedFiles.entries.size());
    }

    Context ctx{platform};
    frmMain form{ctx};
    frmRTP rtp{ctx};
    FileCheckContext lastCheck;
};

// Most groups straddle a limit. EICAR fires in a text padded to 10,000 bytes but not 10,001. The
// UPX mark fires at offset 9 but not 8, and in a program of 300,000 bytes but not 300,001. The
// AutoIt mark fires at 99 but not 98, in programs up to 500,000 bytes, and also across a read at
// 32,760. The DOCTYPE page must begin at byte 0 in that exact case. EICAR after a plain program is
// not reported, but after a DLL it is.
TEST_F(HeuristicsTest, ChainReportsTheFirstTestThatFires) {
    const std::string eicarFile = std::string(kEicar);
    const std::string dropper = "<!DOCTYPE html>\r\n<script>var DropFileName = \"svchost.exe\";</script>";
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reported;
    };
    const Case cases[] = {
        {"holiday.JPG.exe", Text("hello"), "Fake Extension"},
        {"photo.jpg.exe.bak", Text("hello"), ""},
        {"a.Doc.Exe", Text("x"), "Fake Extension"},
        {"b.3gp.exe", Text("x"), "Fake Extension"},
        {"c.mp3.EXE", Text("x"), "Fake Extension"},
        {"d.dll.vbs", Text("hello world"), "Fake Extension"},
        {"e.txt.exe", Text("x"), ""},
        {"f.jpg.exe", Text(eicarFile), "Fake Extension"},  // test 4 before test 7

        {"startup.vbs", Text("set s = wscript.createobject(\"x\") ' autorun"), "VBS Heuristic"},
        {"startup.txt", Text("set s = wscript.createobject(\"x\") ' autorun"), ""},
        {"numbers.VBS", Text(Repeat("1,", 300) + "abcdefghij"), "VBS Heuristic"},

        {"eicar.com", Text(eicarFile), "EICAR Test AV"},
        {"eicar10000.txt", Padded(eicarFile, 10'000), "EICAR Test AV"},
        {"eicar10001.txt", Padded(eicarFile, 10'001), ""},
        {"eicar-at-end.txt", With(Bytes(9'000, ' '), 9'000 - kEicar.size(), kEicar), "EICAR Test AV"},
        {"eicar-in-program.exe", With(SmallProgram(), 0x600, kEicar), ""},
        {"eicar-in-dll.dll", With(ImageOf(0x600, 0x600, true), 0x600, kEicar), "EICAR Test AV"},

        {"upx8.exe", With(SmallProgram(), 8, "UPX!\x0C"), ""},
        {"upx9.exe", With(SmallProgram(), 9, "UPX!\x0C"), "Detect With FSS"},
        {"upx-no-form-feed.exe", With(SmallProgram(), 9, "UPX! "), ""},
        {"upx300000.exe", With(ImageOf(0x600, 300'000), 9, "UPX!\x0C"), "Detect With FSS"},
        {"upx300001.exe", With(ImageOf(0x600, 300'001), 9, "UPX!\x0C"), ""},
        {"upx-in-text.txt", With(Bytes(200, ' '), 9, "UPX!\x0C"), ""},

        {"autoit98.exe", With(SmallProgram(), 98, "<description>AutoIt"), ""},
        {"autoit99.exe", With(SmallProgram(), 99, "<description>AutoIt"), "Autoit-Variant"},
        {"autoit-across-a-read.exe", With(ImageOf(0x600, 70'000), 32'760, "<description>AutoIt"), "Autoit-Variant"},
        {"autoit500000.exe", With(ImageOf(0x600, 500'000), 499'000, "<description>AutoIt"), "Autoit-Variant"},
        {"autoit500001.exe", With(ImageOf(0x600, 500'001), 200, "<description>AutoIt"), ""},
        {"autoit-lower.exe", With(SmallProgram(), 200, "<description>autoit"), ""},
        {"autoit-and-upx.exe", With(With(SmallProgram(), 300, "UPX!\x0C"), 400, "<description>AutoIt"), "Autoit-Variant"},
        {"autoit-in-text.txt", With(Bytes(300, ' '), 200, "<description>AutoIt"), ""},

        {"page.htm", Text(dropper), "W32\\Ramnit.A|script"},
        {"page-lower.htm", Text("<!doctype html><script>DropFileName</script>"), ""},
        {"page-late.htm", Text(" <!DOCTYPE html><script>DropFileName</script>"), ""},
        {"page-no-drop.htm", Text("<!DOCTYPE html><script>FileName</script>"), ""},
        {"page-at-end.htm", With(Padded("<!DOCTYPE html>", 500'000), 500'000 - 12, "DropFileName"), "W32\\Ramnit.A|script"},
        {"page500001.htm", With(Padded("<!DOCTYPE html>", 500'001), 100, "DropFileName"), ""},
        {"page-in-program.exe", With(SmallProgram(), 0x600, "DropFileName"), ""},
        {"empty.txt", Bytes(), ""},
    };
    // Each case gets its own file name, since files from earlier cases stay in the folder.
    for (const Case& c : cases) EXPECT_EQ(ChainName(c.name, c.bytes), c.reported) << c.name;
}

// A program carrying the marked icon is reported as Standard Heuristic with icon 4. The same icon
// in a DLL gives nothing, and so do programs with other icons, including a plain 24-bit one.
TEST_F(HeuristicsTest, IconOfAMarkedFamilyFiresForProgramsOnly) {
    const auto withIcon = [](PeImage shape, const test_support::IconPicture& picture) {
        return BuildPe(test_support::WithIcons(std::move(shape), {{test_support::EntryOf(picture)}}));
    };
    const auto marked = test_support::IconWithFingerprint("12C64AA11F31D5");
    ASSERT_TRUE(marked.has_value());
    PeImage program;
    PeSection text;
    text.data = Bytes(64, 0xC3);
    program.sections.push_back(text);
    PeImage library = program;
    library.characteristics |= 0x2000;

    EXPECT_EQ(ChainName("setup.exe", withIcon(program, *marked)), "Standard Heuristic");
    EXPECT_EQ(form.lvMalware->Icon(0), 4);
    EXPECT_EQ(ChainName("library.dll", withIcon(library, *marked)), "");
    EXPECT_EQ(ChainName("stand-in.exe", withIcon(program, test_support::StandInIcon(2))), "");
    test_support::IconPicture plain;
    plain.bits = 24;
    plain.pixels.assign(256, 0x336699);
    EXPECT_EQ(ChainName("plain.exe", BuildPe(test_support::WithIcons(program, {{test_support::EntryOf(plain)}}))), "");
}

// The loop yields once per character counted, so the yield difference measures how much was
// counted. The check fires only when digits and punctuation outnumber the rest: 20 characters
// split evenly do not fire. In the wide text, only its five digits remain once NULs are removed.
// "AutoRun WScript" fires with 0 yields, because finding both words ends the test before any
// counting.
TEST_F(HeuristicsTest, VbsCountsDigitsAndPunctuationAgainstTheRest) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool fires;
        std::uint64_t yields;  // one per character counted
    };
    Bytes wide;
    for (char c : std::string("12345")) wide.push_back(static_cast<std::uint8_t>(c)), wide.push_back(0);
    const Case cases[] = {
        {"600 digits and commas, 10 letters", Text(Repeat("1,", 300) + "abcdefghij"), true, 610},
        {"a tie", Text("1234567890abcdefghij"), false, 20},
        {"line breaks count against", Text("12\r\n"), false, 4},
        {"NULs removed before counting", wide, true, 5},
        {"letters outnumber", Text("Chr(65)Chr(66)ChrW"), false, 18},
        {"empty", Bytes(), false, 0},
        {"AUTORUN and WSCRIPT end it before counting", Text("AutoRun WScript"), true, 0},
    };
    for (const Case& c : cases) {
        form.lvMalware->Clear();
        // Yields are taken as a difference because the loop keeps counting across all cases.
        const std::uint64_t before = loop.Yields();
        EXPECT_EQ(Check(Write("s.vbs", c.bytes)).chain, c.fires) << c.what;
        EXPECT_EQ(loop.Yields() - before, c.yields) << c.what;
        if (c.fires) {
            // The size column is the file's byte count, and malware rows carry icon 3.
            EXPECT_EQ(Row(*form.lvMalware, 0), "VBS Heuristic | T:\\s.vbs | " + std::to_string(c.bytes.size()) + " | Malware File | 3");
        }
    }
}

// Files up to 9,000 bytes are read whole. For larger ones the cases imply a head block and a tail
// block that stops one byte short of the end. At 20,000 bytes the head ends after byte 4,499 and
// the tail starts at 15,499, so "AUTO" and "RUN" meet as AUTORUN only once the blocks are joined,
// while byte 10,000 is never read.
TEST_F(HeuristicsTest, VbsReadsSmallFilesWholeAndLargeOnesAsTwoBlocks) {
    const auto script = [](std::size_t size, std::initializer_list<std::pair<std::size_t, std::string_view>> marks) {
        Bytes bytes(size, 'x');  // letters: the character count never fires
        for (const auto& [at, text] : marks) bytes = With(bytes, at, text);
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool fires;
    };
    const Case cases[] = {
        {"9,000 bytes: the last byte is read", script(9'000, {{0, "AUTORUN"}, {9'000 - 7, "WSCRIPT"}}), true},
        {"9,001 bytes: the last byte is not", script(9'001, {{0, "AUTORUN"}, {9'001 - 7, "WSCRIPT"}}), false},
        {"9,001 bytes: one byte before the last is", script(9'001, {{0, "AUTORUN"}, {9'001 - 8, "WSCRIPT"}}), true},
        {"the middle of a large file is not read", script(20'000, {{0, "AUTORUN"}, {10'000, "WSCRIPT"}}), false},
        {"the second block ends before the last byte", script(20'000, {{0, "AUTORUN"}, {20'000 - 8, "WSCRIPT"}}), true},
        {"the blocks are joined", script(20'000, {{4'496, "AUTO"}, {15'499, "RUN"}, {16'000, "WSCRIPT"}}), true},
    };
    for (const Case& c : cases) {
        form.lvMalware->Clear();
        EXPECT_EQ(Check(Write("big.vbs", c.bytes)).chain, c.fires) << c.what;
    }
}

// Scan rows raise VirusesFound, the caption and LastFileDetected. A guard row goes only to the RTP
// list and changes none of them. The "." separator shows that the size column follows the system's
// thousands separator: 1,234 is shown as "1.234".
TEST_F(HeuristicsTest, ScanRowsAreCountedAndGuardRowsAreNot) {
    Check(Write("a.jpg.exe", Bytes(1'234'567, 'a')));
    Check(Write("b.htm", Text("<!DOCTYPE html>DropFileName")));
    EXPECT_EQ(Row(*form.lvMalware, 0), "Fake Extension | T:\\a.jpg.exe | 1,234,567 | Malware File | 3");
    EXPECT_EQ(Row(*form.lvMalware, 1), "W32\\Ramnit.A|script | T:\\b.htm | 27 | Malware File | 3");
    EXPECT_EQ(ctx.counters.VirusesFound, 2);
    EXPECT_EQ(form.lbMalware->Caption(), ": 2 File(s)");
    EXPECT_TRUE(ctx.flags.LastFileDetected);

    ctx.flags.LastFileDetected = false;
    system.thousandsSeparator = ".";
    EXPECT_TRUE(Check(Write("c.mp3.exe", Bytes(1'234, 'a')), HeuristicTarget::Guard).chain);
    EXPECT_EQ(Row(*rtp.lvRTP, 0), "Fake Extension | T:\\c.mp3.exe | 1.234 | Malware File | 3");
    EXPECT_EQ(form.lvMalware->RowCount(), 2);
    EXPECT_EQ(ctx.counters.VirusesFound, 2);
    EXPECT_EQ(form.lbMalware->Caption(), ": 2 File(s)");
    EXPECT_FALSE(ctx.flags.LastFileDetected);
}

// Trust is by path, not content: a copy of the same bytes under another name is still reported.
TEST_F(HeuristicsTest, TrustedFileGivesNoRowAndEndsTheChain) {
    // Fake Extension fires first; EICAR would fire for the same file if the chain went on.
    const std::string trusted = Write("notes.doc.exe", Text(kEicar));
    Trust(trusted);
    for (HeuristicTarget target : {HeuristicTarget::Scan, HeuristicTarget::Guard}) {
        EXPECT_FALSE(Check(trusted, target).chain);
    }
    EXPECT_EQ(form.lvMalware->RowCount(), 0);
    EXPECT_EQ(rtp.lvRTP->RowCount(), 0);
    EXPECT_EQ(ctx.counters.VirusesFound, 0);
    EXPECT_FALSE(ctx.flags.LastFileDetected);

    EXPECT_EQ(ChainName("copy.doc.exe", Text(kEicar)), "Fake Extension");
}

// Counts are reset per case, so bytesRead covers only this check. A whole read shows as at least
// the file size, and the others stay under 4,096 bytes.
TEST_F(HeuristicsTest, WholeFilesAreReadOnlyWhenATestNeedsThem) {
    struct Case {
        const char* what;
        const char* name;
        Bytes bytes;
        bool wholeRead;
    };
    const Case cases[] = {
        {"a page that is no DOCTYPE", "big.htm", Padded("<html>", 400'000), false},
        {"a DOCTYPE page", "big2.htm", Padded("<!DOCTYPE html>", 400'000), true},
        {"a program over the AutoIt limit", "big.exe", ImageOf(0x600, 500'001), false},
        {"a program within it", "small.exe", ImageOf(0x600, 400'000), true},
        {"a text over the EICAR limit", "big.txt", Padded("x", 10'001), false},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.bytes);
        fs.ResetCounts();
        Check(path);
        if (c.wholeRead) {
            EXPECT_GE(fs.bytesRead, c.bytes.size()) << c.what;
        } else {
            EXPECT_LT(fs.bytesRead, 4'096u) << c.what;
        }
    }
}

// shrink returns a hook that truncates the file on disk after the infector pass. Reads that lay
// within the length known at opening then fail.
TEST_F(HeuristicsTest, FailedReadEndsTheCheckWithoutARow) {
    const auto shrink = [this](std::string_view name, std::uintmax_t size) {
        return [this, name = std::string(name), size](FileCheckContext&) { std::filesystem::resize_file(NativeOf(name), size); };
    };
    // The .vbs blocks lie within the length known at opening; the file is shorter by then.
    Check(Write("gone.vbs", Padded("autorun wscript", 5'000)), HeuristicTarget::Scan, shrink("gone.vbs", 100));
    EXPECT_TRUE(lastCheck.ReadFailed);
    // A dirty program whose image search fails gets no layout row either.
    const Result dirty = Check(Write("dirty.exe", ImageOf(60'000, 200'000)), HeuristicTarget::Scan, shrink("dirty.exe", 150'000));
    EXPECT_TRUE(lastCheck.ReadFailed);
    EXPECT_FALSE(dirty.chain || dirty.layout);
    EXPECT_EQ(form.lvMalware->RowCount() + form.lvInfo->RowCount(), 0);
}

// A dirty row needs more than 95,000 bytes and at least as many bytes after the sections as in
// them: 59,999 after 60,000 gives none. DLLs get no size rows here. Tanatos ratings beat PEHeur,
// which beats the size tests, and rating rows carry icon 1 while layout rows carry 0. On the
// removable drive an unusual extension gives a row even for a DLL, while .EXE, .ocx and .Sys do
// not, in any case. The program's own file gives nothing.
TEST_F(HeuristicsTest, LayoutRowsOfTheScan) {
    const auto set = [](std::string tanatos, std::string peHeur) {
        return [tanatos, peHeur](FileCheckContext& check) {
            check.TanatosSuspicion = tanatos;
            check.PeHeurSuspicion = peHeur;
        };
    };
    struct Case {
        const char* what;
        const char* name;  // in T:, or R:\... on the removable drive
        Bytes bytes;
        std::function<void(FileCheckContext&)> between;
        std::string row;  // "" for none
    };
    const std::string dirty = "Dirty PE File | T:\\dirty.exe | 200,000 | 140000B." + std::string(kDirtyInfo) + " | 0";
    const Case cases[] = {
        {"dirty", "dirty.exe", ImageOf(60'000, 200'000), {}, dirty},
        {"not over 95,000 bytes", "d90.exe", ImageOf(40'000, 90'000), {}, ""},
        {"95,000 bytes", "d95.exe", ImageOf(40'000, 95'000), {}, ""},
        {"95,001 bytes", "d95b.exe", ImageOf(40'000, 95'001),
         {}, "Dirty PE File | T:\\d95b.exe | 95,001 | 55001B." + std::string(kDirtyInfo) + " | 0"},
        {"fewer bytes after the sections than in them", "half.exe", ImageOf(60'000, 119'999), {}, ""},
        {"bad", "bad.exe", ImageOf(100'000, 80'000),
         {}, "Bad PE File | T:\\bad.exe | 80,000 | Lost 20000 bytes - MayBey PE cannot work | 0"},
        {"dirty DLL", "dirty.dll", ImageOf(60'000, 200'000, true), {}, ""},
        {"bad DLL", "bad.dll", ImageOf(100'000, 80'000, true), {}, ""},
        {"Tanatos rating", "t.exe", SmallProgram(), set("70% Suspect Tanatos", ""),
         "70% Suspect Tanatos | T:\\t.exe | 1,536 | Win32/Sality.X | 1"},
        {"Tanatos before PEHeur", "tp.exe", SmallProgram(), set("40% Suspect Tanatos", "Suspect.PEHeur.2"),
         "40% Suspect Tanatos | T:\\tp.exe | 1,536 | Win32/Sality.X | 1"},
        {"PEHeur before the sizes", "pb.exe", ImageOf(100'000, 80'000), set("", "Suspect.PEHeur.1"),
         "Suspect.PEHeur.1 | T:\\pb.exe | 80,000 | PE.Heuristic | 1"},
        {"PEHeur of a DLL", "pd.dll", ImageOf(0x600, 0x600, true), set("", "Suspect.PEHeur.2"), ""},
        {"removable, unusual extension", "usb\\x.scr", SmallProgram(), {},
         "Unproper PE Extension | R:\\x.scr | 1,536 | Perhatian : Waspadai sedikit file ini ! | 0"},
        {"removable DLL, unusual extension", "usb\\lib.dat", ImageOf(0x600, 0x600, true), {},
         "Unproper PE Extension | R:\\lib.dat | 1,536 | Perhatian : Waspadai sedikit file ini ! | 0"},
        {"removable, usual extension", "usb\\dirty.EXE", ImageOf(60'000, 200'000), {},
         "Dirty PE File | R:\\dirty.EXE | 200,000 | 140000B." + std::string(kDirtyInfo) + " | 0"},
        {"removable .ocx", "usb\\x.ocx", ImageOf(0x600, 0x600, true), {}, ""},
        {"removable .Sys", "usb\\x.Sys", ImageOf(0x600, 0x600, true), {}, ""},
        {"fixed drive, unusual extension", "x.scr", SmallProgram(), {}, ""},
        {"the program itself", "Prog\\DurereDI.exe", ImageOf(60'000, 200'000), {}, ""},
    };
    int rows = 0;
    for (const Case& c : cases) {
        form.lvInfo->Clear();
        std::string path = Write(c.name, c.bytes);
        if (path.rfind("T:\\usb\\", 0) == 0) path = "R:\\" + path.substr(7);
        const Result result = Check(path, HeuristicTarget::Scan, c.between);
        EXPECT_FALSE(result.chain) << c.what;
        EXPECT_EQ(result.layout, !c.row.empty()) << c.what;
        EXPECT_EQ(Row(*form.lvInfo, 0), c.row) << c.what;
        rows += form.lvInfo->RowCount();
    }
    // Every row of every case must have been counted once, and none of them as malware.
    EXPECT_EQ(ctx.counters.SuspiciousFound, rows);
    EXPECT_EQ(form.lbInfo->Caption(), ": " + std::to_string(rows) + " File(s)");
    EXPECT_EQ(form.lvMalware->RowCount(), 0);
    EXPECT_EQ(ctx.counters.VirusesFound, 0);
}

// For the guard only the ratings give rows, with icon 2. Tanatos still wins over PEHeur, and a
// DLL's PEHeur rating gets a row here, unlike in a scan. Size and removable-drive tests give
// nothing, and the program's own file is still skipped. The scan's info list and SuspiciousFound
// stay untouched.
TEST_F(HeuristicsTest, LayoutRowsOfTheGuardComeOnlyFromTheRatings) {
    struct Case {
        const char* what;
        const char* name;
        Bytes bytes;
        std::string tanatos, peHeur;
        std::string row;
    };
    const Case cases[] = {
        {"Tanatos", "t.exe", SmallProgram(), "50% Suspect Tanatos", "Suspect.PEHeur.1",
         "50% Suspect Tanatos | T:\\t.exe | 1,536 | Win32/Sality.X | 2"},
        {"PEHeur", "p.exe", SmallProgram(), "", "Suspect.PEHeur.2", "Suspect.PEHeur.2 | T:\\p.exe | 1,536 | PE.Heuristic | 2"},
        {"PEHeur of a DLL", "p.dll", ImageOf(0x600, 0x600, true), "", "Suspect.PEHeur.2",
         "Suspect.PEHeur.2 | T:\\p.dll | 1,536 | PE.Heuristic | 2"},
        {"no size tests", "dirty.exe", ImageOf(60'000, 200'000), "", "", ""},
        {"no removable-drive test", "usb\\x.scr", SmallProgram(), "", "", ""},
        {"the program itself", "Prog\\DurereDI.exe", SmallProgram(), "70% Suspect Tanatos", "", ""},
    };
    for (const Case& c : cases) {
        rtp.lvRTP->Clear();
        std::string path = Write(c.name, c.bytes);
        if (path.rfind("T:\\usb\\", 0) == 0) path = "R:\\" + path.substr(7);
        const Result result = Check(path, HeuristicTarget::Guard, [&c](FileCheckContext& check) {
            check.TanatosSuspicion = c.tanatos;
            check.PeHeurSuspicion = c.peHeur;
        });
        EXPECT_EQ(result.layout, !c.row.empty()) << c.what;
        EXPECT_EQ(Row(*rtp.lvRTP, 0), c.row) << c.what;
    }
    EXPECT_EQ(form.lvInfo->RowCount(), 0);
    EXPECT_EQ(ctx.counters.SuspiciousFound, 0);
    EXPECT_EQ(form.lbInfo->Caption(), ": 0 File(s)");
}

}  // namespace
}  // namespace velnor
