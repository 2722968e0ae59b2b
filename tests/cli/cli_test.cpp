// velnor as a process: generated trees scanned and compared row by row and counter by counter,
// exit codes, and the round trips of the database, codec and quarantine commands.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "tests/support/pe_builder.h"
#include "tests/support/shortcut_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/utf16_by_hand.h"
#include "tests/support/velnor_process.h"

#ifdef VELNOR_CLI_PATH

namespace velnor {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::TempFolder;
using test_support::Le;
using test_support::BuildPe;
using test_support::PeImage;
using test_support::PeSection;
using test_support::Argv;
using test_support::Outcome;
using test_support::ReadAll;
using test_support::Start;
using test_support::Velnor;
using test_support::WaitAtMost;

// The Data folder of the source tree, loaded with --data by most scans. Tests that spoil a
// database work on a copy made by CopyOfData, so this folder itself is never changed.
const std::string kData = std::string(VELNOR_SOURCE_DIR) + "/resources/Data";
// The sample velnor reports as Velnor.TestSample. Its rows show "1,024" and the quarantine listing
// shows 1024, so a test may put copies of it anywhere and expect those sizes.
const std::string kSample = std::string(VELNOR_SOURCE_DIR) + "/resources/samples/velnor-test-sample.exe";

// Splits on '\n' only, so a '\r' before it stays in the line. An empty text gives no lines, and a
// final newline adds no empty line, so counts such as the 15 of the text report are exactly the
// printed lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Builds one expected JSON row with its keys inserted in the order velnor writes them;
// ordered_json keeps insertion order. The size is text, as velnor formats it ("1,024", "N/A"),
// while the icon is a number.
Json Row(const std::string& list, const std::string& name, const std::string& path, const std::string& size,
         const std::string& info, int icon) {
    Json row;
    row["list"] = list;
    row["name"] = name;
    row["path"] = path;
    row["size"] = size;
    row["info"] = info;
    row["icon"] = icon;
    return row;
}

// Wraps the counters in a "report" object, so the result equals the whole last line of a JSON
// scan. In every use below, found is checked plus ignored: 6 = 4 + 2 for the quick scan, 6 = 5 + 1
// for the quick scan of the stick.
Json Report(const std::string& status, int found, int checked, int ignored, int viruses, int suspicious, int hidden) {
    Json report;
    report["status"] = status;
    report["found"] = found;
    report["checked"] = checked;
    report["ignored"] = ignored;
    report["viruses"] = viruses;
    report["suspicious"] = suspicious;
    report["hidden"] = hidden;
    // Registry values: Linux has no registry phase.
    report["values"] = 0;
    report["bad"] = 0;
    return Json{{"report", report}};
}

// The rows and the report of a `scan --json`; the report is the last line.
struct JsonScan {
    // Stays -1 only until ScanJson copies the process's exit code into it.
    int exit = -1;
    std::vector<Json> rows;
    Json report;
    std::string err;
};

// Puts "scan --json --data kData" before the caller's arguments, so a caller passes only its
// options and targets. A line holding a "report" key becomes the report, and a later one would
// replace an earlier one. Every other line becomes a row in printed order, including a line that
// fails to parse, so stray text on stdout makes a row comparison fail.
JsonScan ScanJson(std::vector<std::string> args) {
    args.insert(args.begin(), {"scan", "--json", "--data", kData});
    const Outcome outcome = Velnor(args);
    JsonScan scan;
    scan.exit = outcome.exit;
    scan.err = outcome.err;
    for (const std::string& line : Lines(outcome.out)) {
        // With allow_exceptions false, a line that is not JSON gives a discarded value instead of
        // throwing, so one bad line cannot abort the helper.
        Json value = Json::parse(line, nullptr, false);
        if (value.contains("report")) {
            scan.report = value;
        } else {
            scan.rows.push_back(value);
        }
    }
    return scan;
}

// Entry-point bytes of a host infected by Sality.A, and of the Mabezat.A body ("PW:" name).
const Bytes kSality = {0x60, 0xE8, 0x01, 0x02, 0x03, 0x04, 0x33, 0xC9, 0x8B, 0x2C,
                       0x24, 0x90, 0x81, 0xAA, 0xBB, 0x0C, 0xDD, 0x0E, 0x81};
const Bytes kMabezatA = {0x53, 0x83, 0xEC, 0x44, 0xB8, 0x23, 0x10, 0x40, 0x00, 0xB9, 0x00, 0x00, 0x00, 0x00};

// Builds a one-section PE whose section holds 0x200 fill bytes, with the given bytes copied 0x10
// into it and entryOffset set to that same 0x10. The bytes must fit in the 0x1F0 left after the
// offset; both tables do, with 19 and 14 bytes. The image size does not depend on the table, which
// is why both infected rows share one sizeText.
Bytes InfectedImage(const Bytes& entry) {
    PeImage shape;
    PeSection text;
    text.data = Bytes(0x200, 0x90);
    std::copy(entry.begin(), entry.end(), text.data.begin() + 0x10);
    shape.sections.push_back(text);
    shape.entryOffset = 0x10;
    return BuildPe(shape);
}

// A clean program whose sections' raw data ends at `end`, followed by zeros up to `size` bytes.
Bytes ProgramWithOverlay(std::uint32_t end, std::size_t size) {
    PeImage shape;
    PeSection text;
    text.data = Bytes(64, 0xC3);
    text.rawPointer = 0x400;
    text.rawSize = end - 0x400;
    shape.sections.push_back(text);
    shape.overlay = Bytes(size - end, 0);
    return BuildPe(shape);
}

// The EICAR test string: 68 characters, which is the size its rows show.
constexpr std::string_view kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
// The info text of the Dirty PE row. Its leading 140000 equals the overlay left by
// ProgramWithOverlay(60'000, 200'000): 200,000 - 60,000.
const std::string kDirty = "140000B.Contain too much additonal bytes - Potensial Dropper/Installer";

// Each test gets its own TempFolder. Put writes a file relative to it and returns the native path,
// which is what the expected rows compare against.
class CliScan : public ::testing::Test {
protected:
    std::string Put(const std::string& relative, const Bytes& content) { return temp.Write(relative, content); }
    std::string Put(const std::string& relative, std::string_view content) { return temp.Write(relative, content); }
    // Returns the sample's bytes, so a test can place copies of it wherever its tree needs them.
    std::string Sample() { return ReadAll(kSample); }
    TempFolder temp;
};

// Rows come for a, b, c in that order, then the single file. readme.txt is clean, so 5 files are
// found and checked with 4 viruses. Any row makes the exit 1, and stderr stays empty.
TEST_F(CliScan, DatabaseAndInfectorRowsInTheOrderTheyWereAdded) {
    const std::string sample = Put("tree/b/sample.exe", Sample());
    const std::string sality = Put("tree/a/host.exe", InfectedImage(kSality));
    const std::string body = Put("tree/c/body.exe", InfectedImage(kMabezatA));
    Put("tree/c/readme.txt", "nothing to see");
    const std::string single = Put("single.exe", Sample());

    // The folder first, then a single file: the walk's order, then the file's own row.
    const JsonScan scan = ScanJson({"--no-heuristic", "--no-info", temp.NativePath("tree"), single});
    // Turns the Sality image size into velnor's form with one thousands comma: "1536" becomes
    // "1,536", while three digits or fewer stay as they are. The Mabezat image has the same size,
    // since only bytes inside the fixed 0x200 section differ.
    const std::string size = std::to_string(InfectedImage(kSality).size());
    const std::string sizeText = size.size() > 3 ? size.substr(0, size.size() - 3) + "," + size.substr(size.size() - 3) : size;
    EXPECT_EQ(scan.rows, (std::vector<Json>{
                             Row("malware", "Win32/Sality.A", sality, sizeText, "Infected file", 2),
                             Row("malware", "Velnor.TestSample", sample, "1,024", "Virus file", 0),
                             Row("malware", "Win32/Mabezat.A", body, sizeText, "Virus file", 0),
                             Row("malware", "Velnor.TestSample", single, "1,024", "Virus file", 0),
                         }));
    EXPECT_EQ(scan.report, Report("Finished", 5, 5, 0, 4, 0, 0));
    EXPECT_EQ(scan.exit, 1);
    EXPECT_EQ(scan.err, "");
}

// One row, the thirteen report lines and the End Time line make up the 15 lines.
TEST_F(CliScan, TextOutputIsRowsThenTheReport) {
    const std::string sample = Put("s/sample.exe", Sample());
    const Outcome outcome = Velnor({"scan", "--data", kData, temp.NativePath("s")});
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 15u) << outcome.out;
    EXPECT_EQ(lines[0], sample + ": Velnor.TestSample (Virus file)");
    // The report is everything between the row and the End Time line. The clock line is only
    // checked by its prefix at the end, because its time changes from run to run.
    const std::vector<std::string> report(lines.begin() + 1, lines.end() - 1);
    EXPECT_EQ(report, (std::vector<std::string>{
                          "\u20AA\u20AA\u20AA\u20AA\u20AA\u20AA SCAN-REPORT \u20AA\u20AA\u20AA\u20AA\u20AA\u20AA",
                          "_________________________________",
                          "",
                          "\u221A Scan Status: Finished",
                          "\u221A File Found: 1",
                          "\u221A File Scanned: 1",
                          "\u221A File Not Scanned: 0",
                          "\u221A Virus Found: 1",
                          "\u221A Suspicious: 0",
                          "\u221A Value Scanned: 0 value(s)",
                          "\u221A Bad Value: 0 value(s)",
                          "_________________________________",
                          "",
                      }));
    EXPECT_TRUE(lines.back().starts_with("End Time :: ")) << lines.back();
    EXPECT_EQ(outcome.exit, 1);
}

// page.htm's content is 60 bytes and eicar.com's is 68, matching the rows. The dirty program gives
// an info row, counted under suspicious, while the other three are heuristic malware rows with
// icon 3.
TEST_F(CliScan, HeuristicRowsFollowTheirOptions) {
    const std::string dirty = Put("h/dirty.exe", ProgramWithOverlay(60'000, 200'000));
    const std::string eicar = Put("h/eicar.com", kEicar);
    const std::string fake = Put("h/holiday.JPG.exe", "not a picture");
    const std::string page = Put("h/page.htm", "<!DOCTYPE html><script>DropFileName = \"svchost.exe\"</script>");
    const std::string tree = temp.NativePath("h");

    const Json dirtyRow = Row("info", "Dirty PE File", dirty, "200,000", kDirty, 0);
    const std::vector<Json> malware = {
        Row("malware", "EICAR Test AV", eicar, "68", "Malware File", 3),
        Row("malware", "Fake Extension", fake, "13", "Malware File", 3),
        Row("malware", "W32\\Ramnit.A|script", page, "60", "Malware File", 3),
    };
    // All options on: the info row comes first, then the three heuristic rows; 4 files, 3 viruses,
    // 1 suspicious.
    const JsonScan all = ScanJson({tree});
    std::vector<Json> expected = {dirtyRow};
    expected.insert(expected.end(), malware.begin(), malware.end());
    EXPECT_EQ(all.rows, expected);
    EXPECT_EQ(all.report, Report("Finished", 4, 4, 0, 3, 1, 0));

    // --no-heuristic drops the three malware rows but keeps the info row, and that row alone still
    // makes the exit 1.
    const JsonScan infoOnly = ScanJson({"--no-heuristic", tree});
    EXPECT_EQ(infoOnly.rows, (std::vector<Json>{dirtyRow}));
    EXPECT_EQ(infoOnly.report, Report("Finished", 4, 4, 0, 0, 1, 0));
    EXPECT_EQ(infoOnly.exit, 1);

    // --no-info removes the last row too: no rows and exit 0. The counters of this run are not
    // checked.
    const JsonScan none = ScanJson({"--no-heuristic", "--no-info", tree});
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.exit, 0);
}

// Six plain-text files under different extensions. The quick scan checks 4 and ignores 2 of the 6
// found, while a full scan checks all 6. Neither finds anything, so the exit is 0.
TEST_F(CliScan, QuickScanCountsAndACleanTreeExitsZero) {
    for (const char* name : {"q/a.txt", "q/b.js", "q/c.EXE", "q/thumbs.db", "q/sub/index.html", "q/sub/photo.jpg"}) {
        Put(name, "plain text");
    }
    const JsonScan quick = ScanJson({"--quick", temp.NativePath("q")});
    EXPECT_TRUE(quick.rows.empty());
    EXPECT_EQ(quick.report, Report("Finished", 6, 4, 2, 0, 0, 0));
    EXPECT_EQ(quick.exit, 0);
    const JsonScan full = ScanJson({temp.NativePath("q")});
    EXPECT_EQ(full.report, Report("Finished", 6, 6, 0, 0, 0, 0));
}

// game.scr is 1,536 bytes with no overlay, so the only thing that can set it apart is its
// extension on a removable drive.
TEST_F(CliScan, RemovableDriveGivenByOption) {
    const std::string sample = Put("stick/Tools/sample.exe", Sample());
    const std::string game = Put("stick/game.scr", ProgramWithOverlay(0x600, 0x600));
    const std::string stick = temp.NativePath("stick");
    const std::vector<Json> rows = {
        Row("info", "Unproper PE Extension", game, "1,536", "Perhatian : Waspadai sedikit file ini !", 0),
        Row("malware", "Velnor.TestSample", sample, "1,024", "Virus file", 0),
    };
    // With ":removable" after the path, E: is a removable drive. The .scr program gets an info
    // row, counted as suspicious, before the sample's row.
    const JsonScan removable = ScanJson({"--drive", "E=" + stick + ":removable", stick});
    EXPECT_EQ(removable.rows, rows);
    EXPECT_EQ(removable.report, Report("Finished", 2, 2, 0, 1, 1, 0));
    // The same folder as a fixed drive: an unusual extension is nobody's business there.
    const JsonScan fixed = ScanJson({"--drive", "E=" + stick, stick});
    EXPECT_EQ(fixed.rows, (std::vector<Json>{rows[1]}));
}

// A stick as USB worms leave it: an autorun file naming the worm, a shortcut that starts the script
// host on a script of the stick, the user's folder hidden; then a copy of the worm elsewhere.
TEST_F(CliScan, RemovableDriveTracesAndHiddenObjects) {
    // One worm body is written both to the stick's run.exe and to elsewhere/copy.exe, so the copy
    // can only be found through what the stick's check learns. Its size string comes from
    // worm.size().
    const std::string worm = "a worm's body, whatever it holds";
    const std::string script = "CreateObject(\"WScript.Shell\")\n";
    const std::string autorunText = "[autorun]\r\nopen=data\\run.exe\r\n";
    const std::string autorun = Put("stick/autorun.inf", autorunText);
    const std::string run = Put("stick/data/run.exe", worm);
    const std::string link = Put("stick/Photos.lnk", test_support::ShortcutFile("C:\\WINDOWS\\system32\\wscript.exe",
                                                                               "//e:vbscript E:\\x.vbs"));
    const std::string vbs = Put("stick/x.vbs", script);
    Put("stick/Secret/letter.txt", "the user's own file");
    const std::string copy = Put("elsewhere/copy.exe", worm);
    const std::string secret = temp.NativePath("stick/Secret");
    for (const std::string& hidden : {autorun, secret}) {
        // Writes the 3-byte value "0x2" (no terminator) into user.DOSATTRIB of autorun.inf and of
        // the Secret folder. A file system that refuses user attributes skips the test, since
        // nothing could be hidden there.
        if (setxattr(hidden.c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0) GTEST_SKIP() << "no user attributes here";
    }
    const std::string stick = temp.NativePath("stick");
    const std::string drive = "E=" + stick + ":removable";
    const std::string size = std::to_string(worm.size());

    // The stick root and the unrelated folder are given in one run, stick first, so the sample
    // learned on the stick is in place when the copy is reached.
    const JsonScan scan = ScanJson({"--drive", drive, stick, temp.NativePath("elsewhere")});
    // The stick named by its root: the root's files have the drive-root phase, the hidden
    // autorun file its own row.
    EXPECT_EQ(scan.rows, (std::vector<Json>{
                             Row("malware", "Detect With FSD", autorun, std::to_string(autorunText.size()), "Malware Runner", 1),
                             Row("malware", "Detect With FSD", run, size, "Malware File", 1),
                             Row("malware", "Detect With FSD1", link, "N/A", "Malware Runner", 1),
                             Row("malware", "Detect With FSD", vbs, std::to_string(script.size()), "Suspected", 1),
                             Row("hidden", "Secret", secret, "N/A", "Hidden Folder", 1),
                             // x.vbs, reached again by the walk as a copy of itself, has its row.
                             Row("malware", "Detect With FSD", copy, size, "Virus file", 0),
                         }));
    // Six files are found: autorun.inf, run.exe, the shortcut, x.vbs, letter.txt and copy.exe.
    // Five of them have malware rows, and one hidden-folder row gives hidden 1.
    EXPECT_EQ(scan.report, Report("Finished", 6, 6, 0, 5, 0, 1));
    EXPECT_EQ(scan.exit, 1);

    // --no-hidden drops the hidden row and its counter only. Just the stick is scanned, so its
    // four malware rows remain.
    const JsonScan shown = ScanJson({"--no-hidden", "--drive", drive, stick});
    for (const Json& row : shown.rows) EXPECT_NE(row["list"], "hidden") << row;
    EXPECT_EQ(shown.report["report"]["hidden"], 0);
    EXPECT_EQ(shown.report["report"]["viruses"], 4) << "a hidden autorun file is reported whatever the option says";

    // A folder of the stick is no drive root: its files have no drive-root phase.
    const JsonScan inside = ScanJson({"--drive", drive, temp.NativePath("stick/data")});
    EXPECT_EQ(inside.rows, (std::vector<Json>{Row("malware", "Detect With FSD", run, size, "Malware File", 1)}));
}

// The stick of the shortcut worms, checked alone: the user's folder hidden and made a system
// folder, a shortcut in its place that runs the script host on a hidden script, and a hidden
// autorun file that runs the same. Every file of the root is checked once, the autorun file first.
TEST_F(CliScan, AWormsStickNamedByItsRootIsCheckedAsTheDesktopProgramChecksItsDrive) {
    const std::string letter = Put("stick/Documents/letter.txt", "the user's own file");
    const std::string documents = temp.NativePath("stick/Documents");
    const std::string link = Put("stick/Documents.lnk", test_support::ShortcutFile("C:\\WINDOWS\\system32\\wscript.exe",
                                                                                   "//E:VBSCRIPT x.vbs"));
    const std::string script = "CreateObject(\"WScript.Shell\").Run \"cmd\"\r\n";
    const std::string vbs = Put("stick/x.vbs", script);
    const std::string autorunText = "[autorun]\r\nopen=wscript.exe x.vbs\r\n";
    const std::string autorun = Put("stick/autorun.inf", autorunText);
    // Documents gets "0x6" while x.vbs and autorun.inf get "0x2", each written as 3 bytes. A
    // refusal skips the test as above.
    for (const auto& [path, bits] : {std::pair{documents, "0x6"}, std::pair{vbs, "0x2"}, std::pair{autorun, "0x2"}}) {
        if (setxattr(path.c_str(), "user.DOSATTRIB", bits, 3, 0) != 0) GTEST_SKIP() << "no user attributes here";
    }
    const std::string stick = temp.NativePath("stick");
    const std::vector<Json> rows = {
        Row("malware", "Detect With FSD", autorun, std::to_string(autorunText.size()), "Malware Runner", 1),
        Row("hidden", "Documents", documents, "N/A", "Hidden Folder", 1),
        Row("malware", "Detect With FSD1", link, "N/A", "Malware Runner", 1),
        Row("malware", "Detect With FSD", vbs, std::to_string(script.size()), "Suspected", 1),
    };
    // A scan without --fix changes nothing, so two runs in a row must give the same four rows and
    // counters. Four files are found, and the three malware rows plus one hidden folder make the
    // counters.
    for (int run = 0; run < 2; ++run) {
        const JsonScan scan = ScanJson({"--drive", "E=" + stick + ":removable", stick});
        EXPECT_EQ(scan.rows, rows) << "run " << run;
        EXPECT_EQ(scan.report, Report("Finished", 4, 4, 0, 3, 0, 1)) << "each file checked and reported once";
        EXPECT_EQ(scan.exit, 1);
    }
    // A quick scan checks every file of the root all the same, as the drive-root phase does.
    Put("stick/readme.md", "a file of no listed type");
    Put("stick/Documents/notes.md", "a file of no listed type");
    const JsonScan quick = ScanJson({"--quick", "--drive", "E=" + stick + ":removable", stick});
    EXPECT_EQ(quick.rows, rows);
    // The two new files make 6 found. readme.md sits in the root and is checked anyway, so the
    // single ignored file is notes.md below the root. Neither is a finding, so the rows do not
    // change.
    EXPECT_EQ(quick.report, Report("Finished", 6, 5, 1, 3, 0, 1));
}

TEST_F(CliScan, SamplesAddedBeforeTheRun) {
    // suspect.bin and copy.dat are both 604 bytes (600 'q' plus "tail"), hence "604" in the row.
    // suspect.bin lies outside the scanned tree and other.dat differs, so copy.dat is the one row.
    const std::string suspect = Put("mine/suspect.bin", std::string(600, 'q') + "tail");
    const std::string copy = Put("tree/a/copy.dat", std::string(600, 'q') + "tail");
    Put("tree/b/other.dat", std::string(600, 'r'));
    const JsonScan scan = ScanJson({"--sample", suspect + "=W32\\MyTest1", temp.NativePath("tree")});
    EXPECT_EQ(scan.rows, (std::vector<Json>{Row("malware", "W32\\MyTest1", copy, "604", "Virus file", 0)}));
    EXPECT_EQ(scan.exit, 1);

    // A refused sample ends velnor before the run, with the program's message.
    const std::string empty = Put("mine/empty.bin", "");
    struct Case {
        std::string option, message;
    };
    // The first three name files velnor cannot add (empty, missing, a folder) and get the
    // program's two-line message. The last two are malformed options, rejected by velnor's own
    // argument check. Every case must exit 2 with nothing on stdout.
    const Case refused[] = {
        {empty + "=Empty", "File [ " + empty + " ]\nFail added as new temporary malware !\n"},
        {temp.NativePath("mine/missing") + "=Missing", "File [ " + temp.NativePath("mine/missing") + " ]\nFail added as new temporary malware !\n"},
        {temp.NativePath("mine") + "=Folder", "File [ " + temp.NativePath("mine") + " ]\nFail added as new temporary malware !\n"},
        {"no-name-given", "velnor: --sample no-name-given: give FILE=NAME\n"},
        {suspect + "=", "velnor: --sample " + suspect + "=: the NAME is empty; give FILE=NAME\n"},
    };
    for (const Case& c : refused) {
        const Outcome outcome = Velnor({"scan", "--data", kData, "--sample", c.option, temp.NativePath("tree")});
        EXPECT_EQ(outcome.exit, 2) << c.option;
        EXPECT_EQ(outcome.err, c.message);
        EXPECT_EQ(outcome.out, "");
    }
}

// The quarantine store of a velnor started by the test: $XDG_DATA_HOME points into the test's folder.
class ScopedDataHome {
public:
    // Remembers any earlier XDG_DATA_HOME and points the variable at folder. velnor processes
    // started while this object lives inherit the changed environment, so their quarantine store
    // lands in the test's folder.
    explicit ScopedDataHome(const std::string& folder) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    // Puts the earlier value back, or removes the variable when there was none, so later tests see
    // the environment as it was.
    ~ScopedDataHome() {
        if (old_) {
            setenv("XDG_DATA_HOME", old_->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }

private:
    // Empty when XDG_DATA_HOME was unset at construction.
    std::optional<std::string> old_;
};

TEST_F(CliScan, FixDeletesAndQuarantinesOnlyWithYes) {
    const std::string sample = Put("tree/b/sample.exe", Sample());
    const std::string host = Put("tree/a/host.exe", InfectedImage(kSality));
    // Made before any --fix run, so the quarantined host goes under the test's own data folder;
    // the bare "quarantine list" below reads the same store.
    const ScopedDataHome home(temp.NativePath("data"));
    const std::string size = std::to_string(InfectedImage(kSality).size());
    // Same comma formatting as the first test, but without its length check, so the size must have
    // at least four digits: "1536" becomes "1,536".
    const std::string sizeText = size.substr(0, size.size() - 3) + "," + size.substr(size.size() - 3);

    // Without --yes the questions are answered No: the rows stay as the run left them.
    const JsonScan asked = ScanJson({"--fix", "--no-heuristic", temp.NativePath("tree")});
    EXPECT_EQ(asked.rows, (std::vector<Json>{Row("malware", "Win32/Sality.A", host, sizeText, "Infected file", 2),
                                             Row("malware", "Velnor.TestSample", sample, "1,024", "Virus file", 0)}));
    EXPECT_NE(asked.err.find("Are you sure to fixed all item ?\nall item will be fixed : 2\nall item has been fixed : 0 "
                             "[No; --yes answers Yes]\n"),
              std::string::npos)
        << asked.err;
    EXPECT_NE(asked.err.find("nothing was changed"), std::string::npos) << asked.err;
    EXPECT_TRUE(fs::exists(sample) && fs::exists(host));

    // With --yes: the program is deleted, the infected host (the user's own program) quarantined.
    const JsonScan fixed = ScanJson({"--fix", "--yes", "--no-heuristic", temp.NativePath("tree")});
    EXPECT_EQ(fixed.rows,
              (std::vector<Json>{Row("malware", "\u221A - Win32/Sality.A", host, sizeText, "Sent to jail !", 6),
                                 Row("malware", "\u221A - Velnor.TestSample", sample, "1,024", "Has been deleted !", 5)}));
    EXPECT_EQ(fixed.exit, 1) << "rows were found";
    EXPECT_FALSE(fs::exists(sample) || fs::exists(host));
    // Without --folder the listing reads the store under XDG_DATA_HOME. Each line holds the
    // record, the name, the unformatted size and the original path, separated by tabs.
    const Outcome listed = Velnor({"quarantine", "list"});
    EXPECT_EQ(listed.out, "\u0100.\u06BC\u0695\u06BE\tWin32/Sality.A\t" + size + "\t" + host + "\n");

    // Both files are gone, so a second fix finds nothing and exits 0.
    const JsonScan again = ScanJson({"--fix", "--yes", temp.NativePath("tree")});
    EXPECT_TRUE(again.rows.empty());
    EXPECT_EQ(again.exit, 0);
}

// A stick whose autorun file starts a program of its root: the drive-root phase reports the
// program, and the walk of the stick reaches it again as a copy of itself. One file, one row; and
// its fix is a plain delete, with nothing left to fail.
TEST_F(CliScan, AFileReachedByTheDrivePhaseAndTheWalkHasOneRow) {
    const std::string setup = Put("stick/setup.exe", "the worm's installer, whatever it holds");
    Put("stick/autorun.inf", "[autorun]\r\nopen=setup.exe\r\n");
    const std::string stick = temp.NativePath("stick");
    const std::string drive = "E=" + stick + ":removable";
    // The byte count of setup.exe's content, "the worm's installer, whatever it holds".
    const std::string size = "39";
    const JsonScan scan = ScanJson({"--drive", drive, stick});
    EXPECT_EQ(scan.rows, (std::vector<Json>{Row("malware", "Detect With FSD", setup, size, "Malware File", 1)}));
    EXPECT_EQ(scan.report["report"]["viruses"], 1);

    const ScopedDataHome home(temp.NativePath("data"));
    const JsonScan fixed = ScanJson({"--fix", "--yes", "--drive", drive, stick});
    EXPECT_EQ(fixed.rows,
              (std::vector<Json>{Row("malware", "\u221A - Detect With FSD", setup, size, "Has been deleted !", 5)}));
    // The file is deleted once; stderr must not report a second attempt failing on the file that
    // is already gone.
    EXPECT_EQ(fixed.err.find("Can't be deleted"), std::string::npos) << fixed.err;
    EXPECT_FALSE(fs::exists(setup));
}

TEST_F(CliScan, AShortcutOnAStickCannotLeadTheFixOutOfTheStick) {
    // The script argument of a shortcut in the stick's root climbs out of it with "..".
    const std::string thesis = Put("home/ana/thesis.odt", "the user's thesis");
    // Twenty "..\" steps, then the thesis path without its leading '/' and with '\' as separator.
    // For example "/tmp/a/home/ana/thesis.odt" becomes "..\...\tmp\a\home\ana\thesis.odt", which
    // reaches the real thesis by way of the stick root.
    std::string climb;
    for (int i = 0; i < 20; ++i) climb += "..\\";
    std::string below = thesis.substr(1);
    std::replace(below.begin(), below.end(), '/', '\\');
    Put("stick/Photos.lnk",
        test_support::ShortcutFile("C:\\WINDOWS\\system32\\wscript.exe", "//E:VBSCRIPT " + climb + below));
    const ScopedDataHome home(temp.NativePath("data"));
    const std::string stick = temp.NativePath("stick");

    const JsonScan fixed = ScanJson({"--fix", "--yes", "--drive", "E=" + stick + ":removable", stick});
    // The thesis must keep its content, and the fix must still produce rows, none of which names
    // the thesis.
    EXPECT_EQ(ReadAll(thesis), "the user's thesis");
    ASSERT_FALSE(fixed.rows.empty()) << fixed.err;
    for (const Json& row : fixed.rows) EXPECT_EQ(row["path"].get<std::string>().find("thesis"), std::string::npos) << row;
}

TEST_F(CliScan, UsageAndRuntimeErrorsExitTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string here = temp.MakeFolder("x");
    // Each case must exit 2 with its message on stderr and print nothing. frobnicate's empty
    // message is found at offset 0 of any stderr, so that case checks only the exit code and
    // stdout.
    const std::vector<Case> cases = {
        {{"scan"}, "PATH"},
        {{"scan", here + "/missing"}, "no such file or folder"},
        {{"scan", "--drive", "E/x", here}, "--drive"},
        {{"scan", "--data", here + "/nodata", here}, "--data"},
        {{"frobnicate"}, ""},
        {{"quarantine", "release", "\u0100.x", here, "--folder", here + "/none"}, "no such folder"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Velnor(c.args);
        EXPECT_EQ(outcome.exit, 2) << c.args.back() << " " << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.args.back() << " " << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
}

// The system phases belong to velnor.exe; the Linux build refuses them before it scans anything.
TEST_F(CliScan, SystemPhasesAreRefusedOnLinux) {
    const std::string here = temp.MakeFolder("x");
    // Each system-phase option is tried alone and with a path. Both forms must be refused with
    // exit 2, must name velnor.exe, and must print nothing.
    for (const char* phase : {"--registry", "--startup", "--services", "--processes", "--modules", "--system"}) {
        for (const bool withPath : {false, true}) {
            std::vector<std::string> args = {"scan", "--json", phase};
            if (withPath) args.push_back(here);
            const Outcome outcome = Velnor(args);
            EXPECT_EQ(outcome.exit, 2) << phase;
            EXPECT_NE(outcome.err.find("velnor.exe"), std::string::npos) << phase << ": " << outcome.err;
            EXPECT_EQ(outcome.out, "") << phase;
        }
    }
}

TEST(CliVersion, NamesTheProgramAndItsVersion) {
    const Outcome outcome = Velnor({"--version"});
    EXPECT_EQ(outcome.exit, 0);
    // VELNOR_PROGRAM_VERSION comes from the build, so this checks that the binary and the test
    // were built from the same definition.
    EXPECT_EQ(outcome.out, std::string("velnor ") + VELNOR_PROGRAM_VERSION + "\n");
    EXPECT_EQ(outcome.err, "");
}

// Without --data, a Data folder beside the program (a build folder) wins; an installed program
// (PREFIX/bin/velnor) finds the one its package puts into PREFIX/share/velnor/Data; with neither,
// the complaint names the folder beside the program.
TEST(CliDataFolder, BesideTheProgramOrWhereThePackageKeepsIt) {
    TempFolder temp;
    // Writes a one-entry list (a header line, then the entry) and builds it into the given folder
    // under temp. list.lst is overwritten on every call.
    const auto database = [&](const std::string& folder, const std::string& entry) {
        const std::string list = temp.Write("list.lst", "header\n" + entry + "\n");
        ASSERT_EQ(Velnor({"db", "build", "--out", temp.NativePath(folder), list}).exit, 0);
    };
    struct Case {
        const char* prefix;
        bool beside, shared;
        int exit;
        std::string out;
    };
    // "both" has a Data folder beside the program and a shared one, and the one beside wins.
    // "installed" has only the shared one. "bare" has neither and must exit 2.
    const Case cases[] = {
        {"both", true, true, 0, "A1=Beside\ntotal: 1\n"},
        {"installed", false, true, 0, "B2=Shared\ntotal: 1\n"},
        {"bare", false, false, 2, ""},
    };
    for (const Case& c : cases) {
        const std::string bin = temp.MakeFolder(std::string(c.prefix) + "/bin");
        const std::string program = bin + "/velnor";
        // A copy of the built program at PREFIX/bin/velnor, so its own location decides where the
        // Data folder is looked for.
        fs::copy_file(VELNOR_CLI_PATH, program);
        if (c.beside) database(std::string(c.prefix) + "/bin/Data", "A1=Beside");
        if (c.shared) database(std::string(c.prefix) + "/share/velnor/Data", "B2=Shared");
        // Start.program runs the copy instead of VELNOR_CLI_PATH. No --data is given, so the
        // lookup alone picks the database.
        const Outcome listed = Velnor({"db", "list"}, Start{.program = program});
        EXPECT_EQ(listed.exit, c.exit) << c.prefix << ": " << listed.err;
        EXPECT_EQ(listed.out, c.out) << c.prefix;
        if (c.exit == 2) {
            EXPECT_NE(listed.err.find(bin + "/Data"), std::string::npos) << listed.err;
        }
    }
}

TEST(CliTools, ChecksumOfTheSampleAndOfASmallText) {
    TempFolder temp;
    const std::string text = temp.Write("t.txt", std::string(25, 'A'));
    // Each output line is a checksum, one digit and the path, one line per file in argument order.
    // A missing file makes the exit 2.
    const Outcome outcome = Velnor({"checksum", kSample, text});
    EXPECT_EQ(outcome.out, "0000101000000000109602273757C690900000D4 0 " + kSample + "\n141414 1 " + text + "\n");
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(Velnor({"checksum", temp.NativePath("missing")}).exit, 2);
}

TEST(CliTools, DatabaseBuiltFromAListIsWhatListShows) {
    TempFolder temp;
    // The header "my list" is skipped, and CRLF and LF line ends are mixed. The listing comes back
    // sorted as text: "3C" < "7" < "A1B2", then the total.
    const std::string list = temp.Write("list.lst", "my list\r\nA1B2=Worm.One\r\n3C=Trojan.Two\n7=Three\n");
    const Outcome built = Velnor({"db", "build", "--out", temp.NativePath("Data"), list});
    ASSERT_EQ(built.exit, 0) << built.err;
    const Outcome listed = Velnor({"db", "list", "--data", temp.NativePath("Data")});
    EXPECT_EQ(listed.out, "3C=Trojan.Two\n7=Three\nA1B2=Worm.One\ntotal: 3\n");
    EXPECT_EQ(listed.exit, 0);

    // A name holding "=" and an overfull bucket are refused, and nothing is written.
    std::string overfull = "header\n";
    // 401 entries, "10=N" through "1400=N", all of them starting with "1".
    for (int i = 0; i < 401; ++i) overfull += "1" + std::to_string(i) + "=N\n";
    for (const std::string& bad : {std::string("h\nAB=na=me\n"), overfull}) {
        const std::string file = temp.Write("bad.lst", bad);
        const Outcome refused = Velnor({"db", "build", "--out", temp.NativePath("Refused"), file});
        EXPECT_EQ(refused.exit, 2);
        EXPECT_FALSE(refused.err.empty());
        // A refused build leaves the Refused folder absent or empty: nothing is written.
        EXPECT_TRUE(!fs::exists(temp.NativePath("Refused")) || fs::is_empty(temp.NativePath("Refused")));
    }
    // A missing database file is named on stderr and fails the listing.
    fs::remove(temp.NativePath("Data/5x.vdf"));
    const Outcome broken = Velnor({"db", "list", "--data", temp.NativePath("Data")});
    EXPECT_EQ(broken.err, "External Database fail to load ( 5x.vdf )\n");
    EXPECT_EQ(broken.exit, 2);
}

TEST(CliTools, DatabaseBuildReadsEveryLineEndAndRefusesWhatItCannotStore) {
    TempFolder temp;
    const std::string data = temp.NativePath("Data");
    // Only CR line ends: the header line, then two entries.
    const std::string crOnly = temp.Write("cr.lst", "made on an old Mac\r1F=One\r2E=Two\r");
    ASSERT_EQ(Velnor({"db", "build", "--out", data, crOnly}).exit, 0);
    EXPECT_EQ(Velnor({"db", "list", "--data", data}).out, "1F=One\n2E=Two\ntotal: 2\n");

    // Records every file of Data by name and content. Each refused build below must leave this map
    // unchanged, byte for byte.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(data)) before[e.path().filename()] = ReadAll(e.path());
    struct Case {
        const char* what;
        std::string list;
        const char* message;
    };
    // The first two lists have no entry after a header (the empty file has not even a header). The
    // third has a name the code page cannot hold. Each message fragment must appear on stderr.
    const Case cases[] = {
        {"no entry", "just a header\r\n\r\n", "no entry"},
        {"an empty file", "", "no entry"},
        {"a name outside the code page", "h\nAB=W\xC5\x8Drm\n", "code page"},
    };
    for (const Case& c : cases) {
        const Outcome refused = Velnor({"db", "build", "--out", data, temp.Write("bad.lst", c.list)});
        EXPECT_EQ(refused.exit, 2) << c.what;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << c.what << ": " << refused.err;
        std::map<std::string, std::string> after;
        for (const auto& e : fs::directory_iterator(data)) after[e.path().filename()] = ReadAll(e.path());
        EXPECT_EQ(after, before) << c.what;
    }
}

// Output that cannot be written is a failure of the command, whatever it found.
TEST(CliTools, OutputThatCannotBeWrittenIsExitTwoWithAMessage) {
    TempFolder temp;
    const std::string tree = temp.NativePath("tree");
    temp.Write("tree/eicar.com", kEicar);
    temp.Write("clean/a.txt", "nothing");
    const std::string store = temp.NativePath("store");
    // A store with one record, so that "quarantine list" has a line to write.
    ASSERT_EQ(Velnor({"quarantine", "add", temp.Write("q.exe", ReadAll(kSample)), "--name", "N", "--folder", store}).exit, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"scan", "--data", kData, tree},
        {"scan", "--json", "--data", kData, tree},
        {"scan", "--data", kData, temp.NativePath("clean")},
        {"db", "list", "--data", kData},
        {"checksum", kSample},
        {"quarantine", "list", "--folder", store},
        {"--version"},
        {"scan", "--help"},
    };
    // Every write to /dev/full fails with "No space left on device". Each command must then exit
    // 2, even those that would have exited 1 because they found rows.
    for (const auto& args : commands) {
        Start start;
        start.output = "/dev/full";
        const Outcome outcome = Velnor(args, start);
        EXPECT_EQ(outcome.exit, 2) << args[0] << " " << args.back() << "\n" << outcome.err;
        // The reason is named where velnor saw the write fail (the argument parser writes alone).
        const bool own = args[0] != "--version" && args.back() != "--help";
        EXPECT_NE(outcome.err.find(own ? "velnor: the output could not be written (No space left on device)\n"
                                       : "velnor: the output could not be written"),
                  std::string::npos)
            << args[0] << " " << args.back() << "\n" << outcome.err;
    }
}

TEST(CliTools, ADatabaseThatCannotBeWrittenIsNamedAsTheUserGaveIt) {
    TempFolder temp;
    const std::string list = temp.Write("list.lst", "my list\nA1B2=Worm.One\n");
    temp.Write("file", "a file, not a folder");
    // The out path lies below a regular file, so no folder can be made there and writing the first
    // database file fails.
    const std::string out = temp.NativePath("file") + "/Data";
    const Outcome refused = Velnor({"db", "build", "--out", out, list});
    EXPECT_EQ(refused.exit, 2);
    // rfind with position 0 tests for a prefix: stderr must begin with the path exactly as given,
    // followed by the file that could not be written.
    EXPECT_EQ(refused.err.rfind("velnor: " + out + ": cannot write 0x.vdf", 0), 0u) << refused.err;
    EXPECT_EQ(refused.err.find("Z:"), std::string::npos) << refused.err;
}

TEST(CliTools, He3RoundTripAndACorruptStreamLeavesTheOutputAlone) {
    TempFolder temp;
    std::string data;
    // The bytes are mostly 60..72 from (i*7)%13 + 60, with 200..212 at every 101st index. For
    // example i=0 gives 200, i=1 gives 67 and i=2 gives 61.
    for (int i = 0; i < 20000; ++i) data += static_cast<char>((i * 7) % 13 + (i % 101 == 0 ? 200 : 60));
    // Compressed, then stored (one repeated byte does not shrink).
    std::string stream;
    // Each content is encoded, decoded and compared with the original. stream keeps the encoded
    // form of the last content, data, for the corruption test.
    for (const std::string& content : {std::string(5000, 'x'), data}) {
        const std::string in = temp.Write("in.bin", content);
        ASSERT_EQ(Velnor({"he3", "encode", in, temp.NativePath("s.he3")}).exit, 0);
        ASSERT_EQ(Velnor({"he3", "decode", temp.NativePath("s.he3"), temp.NativePath("out.bin")}).exit, 0);
        EXPECT_EQ(temp.Read("out.bin"), content);
        stream = temp.Read("s.he3");
    }
    ASSERT_EQ(stream.substr(0, 3), "HE3");
    // The first half of a valid stream serves as a corrupt input. Decoding it onto kept.bin must
    // exit 2 with a message and leave kept.bin as it was.
    temp.Write("cut.he3", stream.substr(0, stream.size() / 2));
    temp.Write("kept.bin", "keep me");
    const Outcome corrupt = Velnor({"he3", "decode", temp.NativePath("cut.he3"), temp.NativePath("kept.bin")});
    EXPECT_EQ(corrupt.exit, 2);
    EXPECT_FALSE(corrupt.err.empty());
    EXPECT_EQ(temp.Read("kept.bin"), "keep me");
}

TEST(CliTools, QuarantineAddListReleaseAndDelete) {
    TempFolder temp;
    const std::string content = ReadAll(kSample);
    const std::string file = temp.Write("work/sample.exe", content);
    const std::string store = temp.NativePath("store");
    // add moves the file into the store: the original disappears, the record name goes to stdout
    // and "Sent to jail !" to stderr.
    const Outcome added = Velnor({"quarantine", "add", file, "--name", "Velnor.TestSample", "--folder", store});
    ASSERT_EQ(added.exit, 0) << added.err;
    EXPECT_EQ(added.err, "Sent to jail !\n");
    // The record name is written as velnor prints it and compared as given, not built by the test.
    const std::string record = "\u0100.\u06BC\u0695\u06BE";
    EXPECT_EQ(added.out, record + "\n");
    EXPECT_FALSE(fs::exists(file));

    const Outcome listed = Velnor({"quarantine", "list", "--folder", store});
    EXPECT_EQ(listed.out, record + "\tVelnor.TestSample\t1024\t" + file + "\n");

    // Onto an existing file: the question is answered No without --yes.
    temp.Write("work/sample.exe", "other");
    const Outcome refused = Velnor({"quarantine", "release", record, file, "--folder", store});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_EQ(temp.Read("work/sample.exe"), "other");
    // --yes before the subcommand still answers the overwrite question. stderr holds the question
    // and the folder released to, and the store is empty afterwards.
    const Outcome released = Velnor({"--yes", "quarantine", "release", record, file, "--folder", store});
    EXPECT_EQ(released.exit, 0) << released.err;
    EXPECT_EQ(released.err, "File is already exist. Do you want to over write? [Yes: --yes]\nFile released to ( " +
                                temp.NativePath("work") + " )\n");
    EXPECT_EQ(temp.Read("work/sample.exe"), content);
    EXPECT_EQ(Velnor({"quarantine", "list", "--folder", store}).out, "");

    // Into a folder: the original name; delete asks too.
    ASSERT_EQ(Velnor({"quarantine", "add", file, "--name", "N", "--folder", store}).exit, 0);
    const std::string elsewhere = temp.MakeFolder("elsewhere");
    ASSERT_EQ(Velnor({"quarantine", "release", record, elsewhere, "--folder", store}).exit, 0);
    EXPECT_EQ(temp.Read("elsewhere/sample.exe"), content);
    ASSERT_EQ(Velnor({"quarantine", "add", temp.NativePath("elsewhere/sample.exe"), "--name", "N", "--folder", store}).exit, 0);
    // delete without --yes is answered No, exits 2 and keeps the record; with --yes the record
    // file goes.
    EXPECT_EQ(Velnor({"quarantine", "delete", record, "--folder", store}).exit, 2);
    EXPECT_TRUE(fs::exists(store + "/" + record));
    EXPECT_EQ(Velnor({"quarantine", "delete", record, "--folder", store, "--yes"}).exit, 0);
    EXPECT_FALSE(fs::exists(store + "/" + record));
}

// ------------------------------------------------------------------------ hostile trees

// Writes a file by its native name inside a folder of the temporary tree (the fixture's own paths
// take "\" for a separator, so names that hold one are written here); its native path.
std::string PutNamed(TempFolder& temp, const std::string& folder, const std::string& name, std::string_view content) {
    // Writes with ofstream directly, so the name reaches the file system as its bytes, with no
    // separator translation. The content is written in binary and any existing file is truncated.
    fs::create_directories(temp.NativePath(folder));
    const std::string path = temp.NativePath(folder) + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

std::string MakeFifo(TempFolder& temp, const std::string& relative) {
    // Creates the parent folders, then the FIFO with mode 0644. A failed mkfifo is recorded as a
    // test failure, but the path is returned anyway.
    const std::string path = temp.NativePath(relative);
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    return path;
}

// A file of `size` bytes whose blocks are never written (but the first bytes, `head`).
std::string MakeSparse(TempFolder& temp, const std::string& relative, std::uint64_t size, std::string_view head,
                       std::uint64_t headAt = 0) {
    // Creates an empty file through temp. ftruncate then extends it to size without writing any
    // block, and pwrite puts head at headAt, so files of several GiB are made from a few written
    // bytes.
    const std::string path = temp.Write(relative, "");
    const int fd = open(path.c_str(), O_WRONLY);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    EXPECT_EQ(pwrite(fd, head.data(), head.size(), static_cast<off_t>(headAt)), static_cast<ssize_t>(head.size()));
    close(fd);
    return path;
}

// `count` nested folders of `length`-character names under `relative`, made one at a time relative
// to the one above (no path is ever given whole), the last holding a file; the file's path.
std::string MakeDeepFile(TempFolder& temp, const std::string& relative, int count, std::size_t length,
                         std::string_view content) {
    // Each folder is made with mkdirat and opened with openat from the one above, after which the
    // upper descriptor is closed. At most two descriptors are open, and below the top no call gets
    // more than one name. Name i is padded with 'd' up to length: i=7, length 10 gives
    // "7ddddddddd". 1200 such names add 13,200 path bytes.
    const std::string top = temp.MakeFolder(relative);
    int current = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = top;
    for (int i = 0; i < count; ++i) {
        std::string name = std::to_string(i);
        name.resize(length, 'd');
        mkdirat(current, name.c_str(), 0755);
        const int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(current);
        current = next;
        path += "/" + name;
    }
    // The test file is created in the last folder. The returned path is built by concatenation; no
    // call here ever opens it whole.
    const int file = openat(current, "deep.com", O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(file);
    close(current);
    return path + "/deep.com";
}

// The "path" texts of JSON row lines as they are written: a name that is not UTF-8 keeps its
// bytes as \udcXX escapes, which a JSON library need not read back.
std::set<std::string> JsonPathTexts(const std::string& out) {
    // Takes the first "path":" of each line (8 characters, hence at + 8) and scans to the first
    // quote not preceded by a backslash, keeping the escaped text as written. Lines without a
    // path, such as the report, are skipped, and the set drops order and duplicates.
    std::set<std::string> paths;
    for (const std::string& line : Lines(out)) {
        const auto at = line.find("\"path\":\"");
        if (at == std::string::npos) continue;
        std::size_t end = at + 8;
        while (end < line.size() && !(line[end] == '"' && line[end - 1] != '\\')) ++end;
        paths.insert(line.substr(at + 8, end - at - 8));
    }
    return paths;
}

// The paths one per line, the long ones cut in their middle.
std::string Shortened(const std::set<std::string>& paths) {
    // Paths over 160 characters shrink to their first 80, "...", and their last 80, so a failure
    // message about the 13,000-byte deep path stays readable.
    std::string text;
    for (const std::string& path : paths) {
        text += (path.size() > 160 ? path.substr(0, 80) + "..." + path.substr(path.size() - 80) : path) + "\n";
    }
    return text;
}

std::string JsonEscaped(std::string_view text) {
    // Escapes only backslash and quote, which is all the plain test names need. Control characters
    // and non-UTF-8 bytes are spelled out by hand where the tests use them.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// The Data folder copied where a test may spoil it.
std::string CopyOfData(TempFolder& temp) {
    // Recursive copy into temp's Data. The target must not hold those files already, so callers
    // rename or remove an earlier copy first.
    const std::string data = temp.NativePath("Data");
    fs::copy(kData, data, fs::copy_options::recursive);
    return data;
}

class CliHostile : public ::testing::Test {
protected:
    // Folders and files that "nobody" may read: the temporary folder itself is only root's.
    CliHostile() { fs::permissions(temp.Native(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec); }
    // A Start that runs velnor unprivileged, so files and folders with no permissions really
    // cannot be read by it.
    Start AsNobody() const {
        Start start;
        start.unprivileged = true;
        return start;
    }
    TempFolder temp;
};

TEST_F(CliHostile, NamesWindowsCannotHoldAreScannedAndShownAsThemselves) {
    const std::string tree = temp.NativePath("tree");
    // A harmless file at the real path sub/evil.com, beside a file whose single name is
    // "sub\evil.com" and holds the test string. Only the latter may be reported.
    PutNamed(temp, "tree/sub", "evil.com", "harmless");
    const std::vector<std::string> names = {"back\\slash.com", "sub\\evil.com", "pipe|star*?.com", "quote\"<a:b>.com",
                                            "esc\x1B[2J\x1B]0;title\x07.com", "bad\xFF\xFE.com"};
    for (const std::string& name : names) PutNamed(temp, "tree", name, kEicar);

    const Outcome json = Velnor({"scan", "--json", "--data", kData, tree});
    EXPECT_EQ(json.exit, 1) << json.err;
    std::set<std::string> expected;
    for (const std::string& name : names) expected.insert(JsonEscaped(tree + "/") + (
        name == "esc\x1B[2J\x1B]0;title\x07.com" ? "esc\\u001b[2J\\u001b]0;title\\u0007.com"
        : name == "bad\xFF\xFE.com"              ? "bad\\udcff\\udcfe.com"
                                                 : JsonEscaped(name)));
    EXPECT_EQ(JsonPathTexts(json.out), expected) << json.out;
    // The six odd names hold the test string, hence viruses 6.
    EXPECT_NE(json.out.find("\"viruses\":6"), std::string::npos) << "the harmless sub/evil.com stays clean";

    // Text for a terminal: no byte of an escape sequence, no byte that is not UTF-8.
    const Outcome text = Velnor({"scan", "--data", kData, tree});
    EXPECT_EQ(text.exit, 1);
    EXPECT_EQ(text.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(text.out.find('\x07'), std::string::npos);
    EXPECT_EQ(text.out.find('\xFF'), std::string::npos);
    EXPECT_NE(text.out.find(tree + "/esc\\x1B[2J\\x1B]0;title\\x07.com: EICAR Test AV"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(tree + "/bad\\xFF\\xFE.com: EICAR Test AV"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(tree + "/sub\\evil.com: EICAR Test AV"), std::string::npos) << text.out;
}

TEST_F(CliHostile, OddNamesAreQuarantinedAndReleasedAsThemselvesAndNothingElseIsTouched) {
    const std::string content = ReadAll(kSample);
    temp.Write("victim.txt", "keep me");
    temp.MakeFolder("esc/sub");
    const std::string store = temp.NativePath("store");
    struct Case {
        std::string folder, name, listed;
    };
    // The names are a literal name holding "..\..", a name with a pipe, and one with a non-UTF-8
    // byte. Each is added, listed and released back to the same path, and victim.txt, two folders
    // above esc/sub, must keep its content throughout.
    const std::vector<Case> cases = {
        {"esc/sub", "..\\..\\victim.txt", "..\\..\\victim.txt"},
        {"work", "a|b.exe", "a|b.exe"},
        {"work", "bad\xFF.exe", "bad\\xFF.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        const std::string file = PutNamed(temp, c.folder, c.name, content);
        const Outcome added = Velnor({"quarantine", "add", file, "--name", "N", "--folder", store});
        ASSERT_EQ(added.exit, 0) << added.err;
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(temp.Read("victim.txt"), "keep me");
        // The record name is the first stdout line of the add. The release empties the store, so
        // each listing holds just that record.
        const std::string record = Lines(added.out).at(0);
        const Outcome listed = Velnor({"quarantine", "list", "--folder", store});
        // The listing shows the odd name as text: "bad\xFF.exe" appears with a literal backslash-x
        // and the two hex digits.
        EXPECT_EQ(listed.out, record + "\tN\t1024\t" + temp.NativePath(c.folder) + "/" + c.listed + "\n");
        const Outcome released = Velnor({"quarantine", "release", record, file, "--folder", store});
        ASSERT_EQ(released.exit, 0) << released.err;
        EXPECT_EQ(ReadAll(file), content);
        EXPECT_EQ(temp.Read("victim.txt"), "keep me");
    }
}

TEST_F(CliHostile, WhatIsNoFileIsRefusedOrSkippedAndNothingWaits) {
    const std::string eicar = temp.Write("tree/eicar.com", kEicar);
    const std::string treeFifo = MakeFifo(temp, "tree/fifo.com");
    const std::string fifo = MakeFifo(temp, "fifo.bin");
    // The first copy of Data is renamed to DataVdf before the second CopyOfData, which writes Data
    // again. In DataVdf the file 3x.vdf becomes a FIFO; in Data, file.db does.
    const std::string vdfData = CopyOfData(temp);
    fs::rename(vdfData, temp.NativePath("DataVdf"));
    fs::remove(temp.NativePath("DataVdf/3x.vdf"));
    MakeFifo(temp, "DataVdf/3x.vdf");
    const std::string trustData = CopyOfData(temp);
    MakeFifo(temp, "Data/file.db");
    const std::string store = temp.NativePath("store");
    // A store with one real record, then a FIFO beside it under another record name.
    ASSERT_EQ(Velnor({"quarantine", "add", temp.Write("q.exe", ReadAll(kSample)), "--name", "N", "--folder", store}).exit, 0);
    MakeFifo(temp, "store/\u0101.\u06BC\u0695\u06BE");

    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string message;
    };
    // A FIFO named on the command line is an error with exit 2. One met inside the walked tree is
    // skipped, and eicar still gives exit 1. A FIFO as database file stops the scan, and the store
    // listing skips its FIFO yet succeeds. The empty message of the last case checks only its exit
    // code.
    const std::vector<Case> cases = {
        {{"scan", "--data", kData, fifo}, 2, fifo + ": not a regular file or folder"},
        {{"scan", "--data", kData, temp.NativePath("tree")}, 1, treeFifo + ": skipped, not a regular file"},
        {{"scan", "--data", temp.NativePath("DataVdf"), eicar}, 2, "External Database fail to load ( 3x.vdf )"},
        {{"scan", "--data", trustData, eicar}, 2, trustData + "/file.db: not a regular file"},
        {{"checksum", fifo}, 2, fifo + ": cannot be opened (not a regular file)"},
        {{"he3", "encode", fifo, temp.NativePath("out.he3")}, 2, fifo + ": a FIFO, not a regular file"},
        {{"he3", "decode", fifo, temp.NativePath("out.bin")}, 2, fifo + ": a FIFO, not a regular file"},
        {{"quarantine", "add", fifo, "--name", "N", "--folder", store}, 2, fifo + ": not a regular file"},
        {{"quarantine", "list", "--folder", store}, 0, store + "/\u0101.\u06BC\u0695\u06BE: skipped, not a regular file"},
        {{"quarantine", "release", "\u0101.\u06BC\u0695\u06BE", temp.NativePath("out.exe"), "--folder", store}, 2, ""},
    };
    for (const Case& c : cases) {
        Start start;
        // A 20-second limit per run, so a run that blocks on opening a FIFO is stopped and shows
        // exit -1 instead of hanging the test.
        start.seconds = 20;
        const Outcome outcome = Velnor(c.args, start);
        EXPECT_EQ(outcome.exit, c.exit) << c.args[0] << " " << c.args.back() << " (-1: it waited)\n" << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.args[0] << " " << c.args.back() << "\n" << outcome.err;
    }
    // The refused add leaves the FIFO where it was.
    EXPECT_TRUE(fs::exists(fifo));
}

TEST_F(CliHostile, LinksInTheTreeAreNotFollowedLinksNamedOnTheCommandLineAre) {
    const std::string outside = temp.Write("outside/eicar.com", kEicar);
    temp.Write("outside/folder/eicar.com", kEicar);
    temp.Write("tree/clean.txt", "nothing");
    // link.com points at a file and linked at a folder outside the tree, both holding the test
    // string. The walk must follow neither, so only clean.txt is found and the exit is 0.
    ASSERT_EQ(symlink(outside.c_str(), temp.NativePath("tree/link.com").c_str()), 0);
    ASSERT_EQ(symlink(temp.NativePath("outside/folder").c_str(), temp.NativePath("tree/linked").c_str()), 0);
    const JsonScan tree = ScanJson({temp.NativePath("tree")});
    EXPECT_TRUE(tree.rows.empty()) << tree.rows.size();
    EXPECT_EQ(tree.report, Report("Finished", 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(tree.exit, 0);
    // A link named on the command line is followed, and its row shows the target's path, not the
    // link's.
    const JsonScan named = ScanJson({temp.NativePath("tree/link.com")});
    ASSERT_EQ(named.rows.size(), 1u);
    EXPECT_EQ(named.rows[0]["path"], outside);
}

TEST_F(CliHostile, TreesDeeperThanPathsAndDescriptorsAllowAreWalkedWhole) {
    // 1,200 folders inside each other, over 13,000 bytes of path, with 1,024 descriptors at most.
    const std::string deep = MakeDeepFile(temp, "tree", 1200, 10, kEicar);
    ASSERT_GT(deep.size(), 13000u);
    Start start;
    // An open-file limit of 1024, below the 1200 levels, so a walk holding one descriptor per
    // level could not reach the file.
    start.openFiles = 1024;
    const Outcome outcome = Velnor({"scan", "--json", "--data", kData, temp.NativePath("tree")}, start);
    EXPECT_EQ(outcome.exit, 1) << outcome.err;
    // The single row must be the deep file, the report must show found 1, and stderr must stay
    // empty.
    EXPECT_TRUE(JsonPathTexts(outcome.out) == std::set<std::string>{deep}) << Shortened(JsonPathTexts(outcome.out));
    EXPECT_NE(outcome.out.find("\"status\":\"Finished\",\"found\":1,"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, "");
}

TEST_F(CliHostile, WhatCannotBeReadIsWarnedAboutCountedAndDecidesTheExitCode) {
    const std::string readable = temp.Write("tree/open/eicar.com", kEicar);
    const std::string secret = temp.Write("tree/secret.com", kEicar);
    const std::string locked = temp.Write("tree/locked/eicar.com", kEicar);
    fs::permissions(secret, fs::perms::none);
    fs::permissions(temp.NativePath("tree/locked"), fs::perms::none);
    // stderr must hold exactly these lines in this order: the locked folder, the secret file, then
    // the count of 2.
    const std::vector<std::string> warnings = {
        "velnor: warning: " + temp.NativePath("tree/locked") + ": folder could not be read (Permission denied)",
        "velnor: warning: " + secret + ": file could not be read (Permission denied)",
        "velnor: 2 file(s) or folder(s) could not be read",
    };

    // Run as nobody: the readable copy is found, so the exit is 1 despite the warnings.
    const Outcome found = Velnor({"scan", "--json", "--data", kData, temp.NativePath("tree")}, AsNobody());
    EXPECT_EQ(found.exit, 1) << "something was found";
    EXPECT_EQ(JsonPathTexts(found.out), (std::set<std::string>{readable}));
    EXPECT_EQ(Lines(found.err), warnings);

    // With the only readable finding removed, the unread file and folder decide the exit, which is
    // 2, and the warnings stay the same.
    fs::remove(readable);
    const Outcome none = Velnor({"scan", "--json", "--data", kData, temp.NativePath("tree")}, AsNobody());
    EXPECT_EQ(none.exit, 2) << "nothing found, but not everything was read";
    EXPECT_TRUE(JsonPathTexts(none.out).empty());
    EXPECT_EQ(Lines(none.err), warnings);
    fs::permissions(temp.NativePath("tree/locked"), fs::perms::owner_all);
}

TEST_F(CliHostile, ADatabaseThatDoesNotLoadWholeStopsTheScanBeforeItStarts) {
    temp.Write("tree/eicar.com", kEicar);
    const std::string data = CopyOfData(temp);
    struct Case {
        std::string file;
        std::function<void(const std::string&)> spoil;
    };
    // One case removes 5x.vdf; the other shortens Bx.vdf by one byte. Each starts from a fresh
    // copy of the Data folder.
    const std::vector<Case> cases = {
        {"5x.vdf", [](const std::string& path) { fs::remove(path); }},
        {"Bx.vdf", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) - 1); }},
    };
    for (const Case& c : cases) {
        fs::remove_all(data);
        fs::copy(kData, data, fs::copy_options::recursive);
        c.spoil(data + "/" + c.file);
        const Outcome outcome = Velnor({"scan", "--data", data, temp.NativePath("tree")});
        EXPECT_EQ(outcome.exit, 2) << c.file;
        // stdout is empty: the database check comes before the first row or report.
        EXPECT_EQ(outcome.out, "") << "no row and no report: nothing was scanned";
        EXPECT_EQ(outcome.err, "External Database fail to load ( " + c.file + " )\n");
    }
}

TEST_F(CliHostile, FilesOfTwoGigabytesAndMoreAreJudgedByTheirWholeSize) {
    // The same 300 sampled bytes at offset 3,999 of a small file and of a 3 GiB one.
    std::string window;
    // 300 printable bytes cycling from 0x21 up to 0x7A, since i % 90 is added to 0x21.
    for (int i = 0; i < 300; ++i) window += static_cast<char>(0x21 + i % 90);
    std::string small(5000, 'x');
    small.replace(3999, 300, window);
    const std::string smallFile = temp.Write("small.bin", small);
    // A 3 GiB sparse file with the same 300 bytes at the same offset, 3999, and zeros elsewhere;
    // the small file has 'x' there instead. Equal checksums are required, so only the sampled
    // bytes may count.
    const std::string big = MakeSparse(temp, "big.bin", 3ull << 30, window, 3999);
    const Outcome sums = Velnor({"checksum", smallFile, big});
    ASSERT_EQ(sums.exit, 0) << sums.err;
    const std::vector<std::string> lines = Lines(sums.out);
    ASSERT_EQ(lines.size(), 2u);
    const std::string checksum = lines[0].substr(0, lines[0].find(' '));
    EXPECT_FALSE(checksum.empty());
    // The middle field must be the checksum's first character read as a hex digit: '0'-'9' give
    // 0-9 and 'A' onward give 10 onward, as "141414 1" in the checksum test shows.
    EXPECT_EQ(lines[1], checksum + " " + std::to_string(checksum[0] >= 'A' ? checksum[0] - 'A' + 10 : checksum[0] - '0') + " " + big);

    // Only a small file can be the test file: 4 GiB + 68 bytes is no test file, whatever its start.
    const std::string eicar = temp.Write("tree/eicar.com", kEicar);
    // 4 GiB + 68 bytes has low 32 bits of exactly 68, the test file's size, and it starts with the
    // test string. large.com, at 2 GiB + 100, is past the largest signed 32-bit value. Only the
    // real 68-byte file may be reported, out of 3 found.
    MakeSparse(temp, "tree/huge.com", (4ull << 30) + kEicar.size(), kEicar);
    MakeSparse(temp, "tree/large.com", (2ull << 30) + 100, kEicar);
    const JsonScan scan = ScanJson({temp.NativePath("tree")});
    EXPECT_EQ(scan.rows, (std::vector<Json>{Row("malware", "EICAR Test AV", eicar, "68", "Malware File", 3)}));
    EXPECT_EQ(scan.report, Report("Finished", 3, 3, 0, 1, 0, 0));
}

// Starts a scan whose stdout is a pipe, sends `signal` once the first row has come, and reads
// the rest.
Outcome InterruptedScan(const std::vector<std::string>& args, int signal) {
    // One scratch folder for all calls, whose stderr file is truncated by each child.
    static TempFolder scratch;
    const std::string err = scratch.NativePath("stderr");
    int pipeEnds[2];
    // A failed pipe returns a default Outcome, which the caller's checks then fail.
    if (pipe(pipeEnds) != 0) return {};
    std::vector<std::string> all = {VELNOR_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = Argv(all);
    const pid_t pid = fork();
    // Child: stdin is /dev/null, so no question can wait for input, stdout is the pipe's write end
    // and stderr the scratch file. Both pipe ends are closed after dup2, so the child's stdout is
    // the only write end left in the child; 127 if exec fails.
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(pipeEnds[1], 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execve(VELNOR_CLI_PATH, argv.data(), environ);
        _exit(127);
    }
    // The parent closes its write end, so read returns 0 once the child's stdout closes.
    close(pipeEnds[1]);
    Outcome outcome;
    bool sent = false;
    char buffer[4096];
    // Reading continues after the signal, so rows and the report printed on the way out are
    // captured. The signal is sent once, as soon as a complete line has arrived.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        outcome.out.append(buffer, static_cast<std::size_t>(got));
        if (!sent && outcome.out.find('\n') != std::string::npos) {
            kill(pid, signal);
            sent = true;
        }
    }
    close(pipeEnds[0]);
    // Waits at most 60 seconds for the child's exit code.
    outcome.exit = WaitAtMost(pid, 60);
    outcome.err = ReadAll(err);
    return outcome;
}

TEST_F(CliHostile, AnInterruptedScanHasPrintedItsRowsAndEndsWithTheAbortedReport) {
    // 3000 copies, so the scan is still running when its first row arrives.
    constexpr int kCopies = 3000;
    for (int i = 0; i < kCopies; ++i) temp.Write("tree/e" + std::to_string(i) + ".com", kEicar);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const Outcome outcome = InterruptedScan({"scan", "--json", "--data", kData, temp.NativePath("tree")}, signal);
        EXPECT_EQ(outcome.exit, 1) << "rows were found before the stop\n" << outcome.err;
        const std::vector<std::string> lines = Lines(outcome.out);
        ASSERT_FALSE(lines.empty());
        const Json report = Json::parse(lines.back(), nullptr, false);
        ASSERT_TRUE(report.contains("report")) << lines.back();
        EXPECT_EQ(report["report"]["status"], "Aborted") << "aborted after the count was skipped";
        const int viruses = report["report"]["viruses"].get<int>();
        // Every line before the report is a row, and their number must equal the viruses counter:
        // nothing found is lost by the stop.
        EXPECT_EQ(static_cast<int>(lines.size()) - 1, viruses) << "every row found is printed";
        EXPECT_GE(viruses, 1);
        EXPECT_LT(viruses, kCopies) << "the run stopped early";
    }
}

// Starts `velnor scan --fix --yes --json` on a folder and sends `signal` as soon as the first file
// of that folder is deleted; reads everything it prints.
Outcome FixInterruptedAtFirstDelete(const std::string& folder, int signal) {
    static TempFolder scratch;
    const std::string out = scratch.NativePath("stdout");
    const std::string err = scratch.NativePath("stderr");
    // A watch for deletions in folder. IN_CLOEXEC keeps it out of the child. A failed setup
    // returns a default Outcome.
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_DELETE) < 0) return {};
    std::vector<std::string> all = {VELNOR_CLI_PATH, "scan", "--fix", "--yes", "--json", "--data", kData, folder};
    std::vector<char*> argv = Argv(all);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        // stdout goes to a file rather than a pipe, so the child never blocks on a full pipe while
        // the parent waits on the watch.
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        execve(VELNOR_CLI_PATH, argv.data(), environ);
        _exit(127);
    }
    // The scan of the tree comes first; the first delete is the fix phase at work.
    pollfd event{watch, POLLIN, 0};
    // Waits up to 120 seconds for the first delete. On a timeout no signal is sent and the run
    // ends by itself.
    if (poll(&event, 1, 120'000) == 1) kill(pid, signal);
    close(watch);
    Outcome outcome;
    outcome.exit = WaitAtMost(pid, 60);
    outcome.out = ReadAll(out);
    outcome.err = ReadAll(err);
    return outcome;
}

TEST_F(CliHostile, CtrlCDuringTheFixesTouchesNoFurtherFile) {
    // 10,000 copies, so most are still untouched when the first delete stops the run.
    constexpr int kCopies = 10'000;
    for (int i = 0; i < kCopies; ++i) temp.Write("tree/e" + std::to_string(i) + ".com", kEicar);
    const Outcome outcome = FixInterruptedAtFirstDelete(temp.NativePath("tree"), SIGINT);
    // The exit is 1 even when stopped, since rows were found.
    ASSERT_EQ(outcome.exit, 1) << "it ended by itself, rows found\n" << outcome.err;
    int left = 0;
    // Counts the regular files still in the tree after the run.
    for (const auto& entry : std::filesystem::directory_iterator(temp.NativePath("tree"))) left += entry.is_regular_file();
    EXPECT_GT(left, kCopies / 2) << "most files are still there";

    const std::vector<std::string> lines = Lines(outcome.out);
    // All 10,000 rows are printed, then the report, even though the fixes stopped early.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCopies) + 1) << "every row, then the report";
    const Json report = Json::parse(lines.back(), nullptr, false);
    ASSERT_TRUE(report.contains("report")) << lines.back();
    EXPECT_EQ(report["report"]["status"], "Aborted");
    // The rows stand as the fixes left them: one deleted row per file gone, the rest untouched.
    int deletedRows = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const Json row = Json::parse(lines[i], nullptr, false);
        const std::string info = row.value("info", "");
        if (info == "Has been deleted !") {
            ++deletedRows;
        } else {
            EXPECT_EQ(info, "Malware File") << lines[i];
        }
    }
    // The deleted rows must match the files gone, one for one.
    EXPECT_EQ(deletedRows, kCopies - left);
}

// One tree holding every case above: the scan ends, reports each readable copy of the test file,
// warns about each unreadable one and exits 1.
TEST_F(CliHostile, OneTreeHoldingEverythingHostile) {
    // The expected path texts: four plainly escaped names, the escape and 0xFF names in their
    // escaped forms, and the deep file. That makes seven, one row each.
    std::set<std::string> readable;
    for (const std::string& name : {std::string("back\\slash.com"), std::string("sub\\evil.com"),
                                    std::string("pipe|star.com"), std::string("plain.com")}) {
        readable.insert(JsonEscaped(PutNamed(temp, "tree", name, kEicar)));
    }
    PutNamed(temp, "tree/sub", "evil.com", "harmless");
    PutNamed(temp, "tree", "esc\x1B[2J.com", kEicar);
    PutNamed(temp, "tree", "bad\xFF.com", kEicar);
    readable.insert(temp.NativePath("tree") + "/esc\\u001b[2J.com");
    readable.insert(temp.NativePath("tree") + "/bad\\udcff.com");
    readable.insert(MakeDeepFile(temp, "tree/deep", 1200, 10, kEicar));
    MakeFifo(temp, "tree/fifo.com");
    // A Unix socket bound inside the tree is the second non-regular file beside the FIFO, hence "2
    // skipped, not regular files".
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = temp.NativePath("tree/s.com");
    // strncpy copies at most sizeof sun_path - 1 bytes, so the zeroed last byte stays the
    // terminator.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // outside.com lies outside the tree and is reachable only through link.com, which the walk
    // does not follow.
    const std::string outside = temp.Write("outside.com", kEicar);
    ASSERT_EQ(symlink(outside.c_str(), temp.NativePath("tree/link.com").c_str()), 0);
    const std::string secret = temp.Write("tree/secret.com", kEicar);
    fs::permissions(secret, fs::perms::none);
    temp.Write("tree/locked/eicar.com", kEicar);
    fs::permissions(temp.NativePath("tree/locked"), fs::perms::none);
    // huge.com starts with the test string, but its size rules it out, so it adds no row.
    MakeSparse(temp, "tree/huge.com", (4ull << 30) + kEicar.size(), kEicar);

    // Unprivileged, and limited to 1024 descriptors for the 1200-level deep folder.
    Start start = AsNobody();
    start.openFiles = 1024;
    const Outcome outcome = Velnor({"scan", "--json", "--data", kData, temp.NativePath("tree")}, start);
    EXPECT_EQ(outcome.exit, 1) << outcome.err;
    const std::set<std::string> rows = JsonPathTexts(outcome.out);
    EXPECT_TRUE(rows == readable) << Shortened(rows) << "\nexpected\n" << Shortened(readable);
    EXPECT_NE(outcome.out.find("\"status\":\"Finished\""), std::string::npos);
    EXPECT_NE(outcome.err.find(secret + ": file could not be read"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(temp.NativePath("tree/locked") + ": folder could not be read"), std::string::npos);
    EXPECT_NE(outcome.err.find("velnor: 2 file(s) or folder(s) could not be read"), std::string::npos);
    EXPECT_NE(outcome.err.find("velnor: 2 skipped, not regular files"), std::string::npos);
    // The socket stays bound until after the scan, so its file is present throughout the walk.
    close(sock);
    fs::permissions(temp.NativePath("tree/locked"), fs::perms::owner_all);
}

// A tree for `scan --jobs`: a bulk of ordinary folders with a finding of each kind among them, a
// worm's stick whose autorun file names the worm (its check adds a sample, and the shortcut's
// program is held), then a folder holding a copy of the worm that only that sample finds. Files
// and folders "nobody" cannot read, hidden ones. Made anew (at the same paths) for every run.
class JobsTree {
public:
    // Keeps a reference to temp, which must outlive this object.
    explicit JobsTree(TempFolder& temp) : temp_(temp) {}

    // False when the file system keeps no user attributes (nothing can be hidden).
    bool Make() {
        // Removes the whole jobs folder, then rebuilds it at the same paths, so every run starts
        // from the same files.
        fs::remove_all(temp_.NativePath("jobs"));
        for (int d = 0; d < 30; ++d) {
            for (int f = 0; f < 12; ++f) {
                // 30 folders of 12 files make 360 ordinary files. File f holds f*37 + 1 bytes of
                // one letter per folder: d=3, f=11 gives 408 bytes of 'd'.
                Put("jobs/tree/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                    std::string(static_cast<std::size_t>(f) * 37 + 1, static_cast<char>('a' + d % 26)));
            }
        }
        Put("jobs/tree/d3/eicar.com", kEicar);
        Put("jobs/tree/d5/sample.exe", ReadAll(kSample));
        Put("jobs/tree/d7/host.exe", InfectedImage(kSality));
        Put("jobs/tree/d9/dirty.exe", ProgramWithOverlay(60'000, 200'000));
        Put("jobs/tree/d11/holiday.JPG.exe", "not a picture");
        Put("jobs/tree/d13/page.htm", "<!DOCTYPE html><script>DropFileName = \"svchost.exe\"</script>");
        Hide(Put("jobs/tree/d15/hidden.txt", "hidden"), "0x2");
        Put("jobs/tree/d17/Hidden/inside.txt", "inside");
        Hide(temp_.NativePath("jobs/tree/d17/Hidden"), "0x2");
        // secret.com loses all rights right after it is written; the locked folder loses them
        // below.
        fs::permissions(Put("jobs/tree/d19/secret.com", kEicar), fs::perms::none);
        Put("jobs/tree/d21/locked/eicar.com", kEicar);
        fs::permissions(temp_.NativePath("jobs/tree/d21/locked"), fs::perms::none);

        // The stick as in the removable-drive test: a hidden autorun file naming run.exe, a
        // shortcut to the script host, a script and a hidden user folder.
        Hide(Put("jobs/stick/autorun.inf", "[autorun]\r\nopen=data\\run.exe\r\n"), "0x2");
        Put("jobs/stick/data/run.exe", kWorm);
        Put("jobs/stick/Photos.lnk", test_support::ShortcutFile("C:\\WINDOWS\\system32\\wscript.exe", "//e:vbscript E:\\x.vbs"));
        Put("jobs/stick/x.vbs", "CreateObject(\"WScript.Shell\")\n");
        Put("jobs/stick/Secret/letter.txt", "the user's own file");
        Hide(temp_.NativePath("jobs/stick/Secret"), "0x2");

        // 40 ordinary files, then deep/copy.exe holding the worm. Only the sample added by the
        // stick's check finds it.
        for (int f = 0; f < 40; ++f) Put("jobs/later/f" + std::to_string(f) + ".txt", std::string(64, 'z'));
        Put("jobs/later/deep/copy.exe", kWorm);
        // hidable_ is never set back to true, so once a Hide has failed, every later Make returns
        // false.
        return hidable_;
    }
    // The arguments that scan the three parts in order, the stick as drive E: (removable).
    std::vector<std::string> Targets() const {
        // The tree a second time: its files were reported already, and are not again.
        return {"--drive", "E=" + temp_.NativePath("jobs/stick") + ":removable", temp_.NativePath("jobs/tree"),
                temp_.NativePath("jobs/stick"), temp_.NativePath("jobs/later"), temp_.NativePath("jobs/tree")};
    }
    // Every file and folder left below the tree, relative.
    std::set<std::string> Left() const {
        // Every file and folder under jobs, relative to it, so two runs' leftovers compare as
        // plain sets of names.
        std::set<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(temp_.NativePath("jobs"))) {
            left.insert(fs::relative(entry.path(), temp_.NativePath("jobs")).string());
        }
        return left;
    }
    // Called after each run, before the locked folder is removed or scanned again.
    void Unlock() { fs::permissions(temp_.NativePath("jobs/tree/d21/locked"), fs::perms::owner_all); }

    // The worm body, written both to the stick's run.exe and to later/deep/copy.exe.
    static constexpr std::string_view kWorm = "a worm's body, whatever it holds";

private:
    std::string Put(const std::string& relative, std::string_view content) { return temp_.Write(relative, content); }
    std::string Put(const std::string& relative, const Bytes& content) { return temp_.Write(relative, content); }
    void Hide(const std::string& path, const char* bits) {
        // strlen(bits) gives 3 for "0x2", the same value length the other tests write.
        if (setxattr(path.c_str(), "user.DOSATTRIB", bits, std::strlen(bits), 0) != 0) hidable_ = false;
    }
    TempFolder& temp_;
    bool hidable_ = true;
};

// The text report's clock line: two runs may end in different seconds.
std::string WithoutEndTime(const std::string& out) {
    std::string kept;
    for (const std::string& line : Lines(out)) {
        // Drops only the clock lines and keeps every other line, each with its '\n'.
        if (!line.starts_with("End Time :: ")) kept += line + "\n";
    }
    return kept;
}

// Whatever a run shows (rows, their order, warnings, counters, the exit code) is the same with
// four jobs as with one, for every set of options; and --fix then acts on the same objects.
TEST_F(CliHostile, ScanWithFourJobsShowsWhatOneJobShows) {
    JobsTree tree(temp);
    struct Case {
        std::vector<std::string> options;
        bool copyFound;  // the stick's check adds the sample that finds the worm's copy
    };
    const std::vector<Case> cases = {
        {{"--json"}, true},
        {{"--json", "--quick"}, true},
        {{"--json", "--no-heuristic", "--no-hidden"}, false},
        {{"--no-info"}, true},
    };
    // For each option set, the tree is made fresh and scanned as nobody with 1 job and then with
    // 4. Exit code, stdout without the clock line, and stderr must match exactly.
    for (const auto& [options, copyFound] : cases) {
        SCOPED_TRACE(::testing::PrintToString(options));
        std::vector<Outcome> outcomes;
        for (const char* jobs : {"1", "4"}) {
            // GTEST_SKIP here ends the whole test when the file system keeps no user attributes.
            if (!tree.Make()) GTEST_SKIP() << "no user attributes here";
            std::vector<std::string> args = {"scan", "--data", kData, "--jobs", jobs};
            args.insert(args.end(), options.begin(), options.end());
            const std::vector<std::string> targets = tree.Targets();
            args.insert(args.end(), targets.begin(), targets.end());
            outcomes.push_back(Velnor(args, AsNobody()));
            tree.Unlock();
        }
        EXPECT_EQ(outcomes[0].exit, 1) << outcomes[0].err;
        EXPECT_EQ(outcomes[1].exit, outcomes[0].exit);
        EXPECT_EQ(WithoutEndTime(outcomes[1].out), WithoutEndTime(outcomes[0].out));
        EXPECT_EQ(outcomes[1].err, outcomes[0].err);
        // The worm's copy is reported only when the stick's sample was added, as each case's flag
        // states.
        const bool copyReported = outcomes[0].out.find(temp.NativePath("jobs/later/deep/copy.exe")) != std::string::npos;
        EXPECT_EQ(copyReported, copyFound) << outcomes[0].out;
        EXPECT_NE(outcomes[0].err.find("could not be read"), std::string::npos) << outcomes[0].err;
    }

    // Fix runs: the data home is cleared and the tree remade and unlocked before each one, so both
    // start from the same state. JSON stdout has no clock line and is compared whole.
    const ScopedDataHome home(temp.NativePath("data"));
    std::vector<Outcome> fixed;
    std::vector<std::set<std::string>> left;
    std::vector<std::string> jail;
    for (const char* jobs : {"1", "4"}) {
        fs::remove_all(temp.NativePath("data"));
        tree.Make();
        tree.Unlock();
        std::vector<std::string> args = {"scan", "--yes", "--data", kData, "--json", "--fix", "--jobs", jobs};
        const std::vector<std::string> targets = tree.Targets();
        args.insert(args.end(), targets.begin(), targets.end());
        fixed.push_back(Velnor(args));
        left.push_back(tree.Left());
        // Each run's quarantine listing, read from the store under the data home.
        jail.push_back(Velnor({"quarantine", "list"}).out);
    }
    EXPECT_EQ(fixed[1].exit, fixed[0].exit);
    EXPECT_EQ(fixed[1].out, fixed[0].out);
    EXPECT_EQ(fixed[1].err, fixed[0].err);
    EXPECT_EQ(left[1], left[0]);
    EXPECT_EQ(jail[1], jail[0]);
    // The test file in d3 is gone: the fixes really ran.
    EXPECT_EQ(left[0].count("tree/d3/eicar.com"), 0u) << "the fixes ran";
}

TEST(CliTools, QuarantineReleaseIntoAFolderStaysInsideItAndDeleteLeavesLinksTargetsAlone) {
    TempFolder temp;
    const std::string store = temp.MakeFolder("deep/er/store");
    const std::string out = temp.MakeFolder("deep/er/out");
    // A record whose header names a path that climbs out of any folder it is joined to.
    std::string body = "HE0\r" + std::string(100, static_cast<char>('p' ^ 0x5C));
    // The header's path climbs with "/../../../". Released into out, only its last name, PWNED,
    // may appear there, and nothing may appear one or two folders above.
    temp.Write("deep/er/store/evil", Le(u"VDQ!Z:\\tmp\\x/../../../PWNED|100|Evil|") + "*****|" + body);
    const Outcome released = Velnor({"quarantine", "release", "evil", out, "--folder", store});
    EXPECT_EQ(released.exit, 0) << released.err;
    EXPECT_EQ(temp.Read("deep/er/out/PWNED"), std::string(100, 'p'));
    EXPECT_FALSE(fs::exists(temp.NativePath("PWNED")));
    EXPECT_FALSE(fs::exists(temp.NativePath("deep/PWNED")));

    // A path ending in ".." has no last name: the release is refused and the record stays.
    temp.Write("deep/er/store/dots", Le(u"VDQ!C:\\x\\..|100|Evil|") + "*****|" + body);
    const Outcome refused = Velnor({"quarantine", "release", "dots", out, "--folder", store});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_TRUE(fs::exists(temp.NativePath("deep/er/store/dots")));

    // A link in the store goes itself; its target keeps its mode.
    const std::string target = temp.Write("precious.doc", "mine");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    ASSERT_EQ(symlink(target.c_str(), (store + "/link").c_str()), 0);
    EXPECT_EQ(Velnor({"quarantine", "list", "--folder", store}).out.find("link"), std::string::npos);
    EXPECT_EQ(Velnor({"--yes", "quarantine", "delete", "link", "--folder", store}).exit, 0);
    EXPECT_FALSE(fs::is_symlink(store + "/link"));
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(temp.Read("precious.doc"), "mine");
}

}  // namespace
}  // namespace velnor

#endif  // VELNOR_CLI_PATH
