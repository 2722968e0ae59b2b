// velnor as a process: generated trees scanned and compared row by row and counter by counter,
// exit codes, and the round trips of the database, codec and quarantine commands.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/pe_builder.h"
#include "tests/support/shortcut_file.h"
#include "tests/support/temp_folder.h"

#ifdef VELNOR_CLI_PATH

extern char** environ;

namespace velnor {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::TempFolder;
using test_support::BuildPe;
using test_support::PeImage;
using test_support::PeSection;

const std::string kData = std::string(VELNOR_SOURCE_DIR) + "/resources/Data";
const std::string kSample = std::string(VELNOR_SOURCE_DIR) + "/resources/samples/velnor-test-sample.exe";

struct Outcome {
    int exit = -1;
    std::string out, err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs velnor with the arguments, stdin empty, stdout and stderr caught in files.
Outcome Velnor(const std::vector<std::string>& args) {
    static TempFolder scratch;
    const std::string out = scratch.NativePath("stdout"), err = scratch.NativePath("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {VELNOR_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome outcome;
    if (posix_spawn(&pid, VELNOR_CLI_PATH, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = ReadAll(out);
    outcome.err = ReadAll(err);
    return outcome;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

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
    int exit = -1;
    std::vector<Json> rows;
    Json report;
    std::string err;
};

JsonScan ScanJson(std::vector<std::string> args) {
    args.insert(args.begin(), {"scan", "--json", "--data", kData});
    const Outcome outcome = Velnor(args);
    JsonScan scan;
    scan.exit = outcome.exit;
    scan.err = outcome.err;
    for (const std::string& line : Lines(outcome.out)) {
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

constexpr std::string_view kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const std::string kDirty = "140000B.Contain too much additonal bytes - Potensial Dropper/Installer";

class CliScan : public ::testing::Test {
protected:
    std::string Put(const std::string& relative, const Bytes& content) { return temp.Write(relative, content); }
    std::string Put(const std::string& relative, std::string_view content) { return temp.Write(relative, content); }
    std::string Sample() { return ReadAll(kSample); }
    TempFolder temp;
};

TEST_F(CliScan, DatabaseAndInfectorRowsInTheOrderTheyWereAdded) {
    const std::string sample = Put("tree/b/sample.exe", Sample());
    const std::string sality = Put("tree/a/host.exe", InfectedImage(kSality));
    const std::string body = Put("tree/c/body.exe", InfectedImage(kMabezatA));
    Put("tree/c/readme.txt", "nothing to see");
    const std::string single = Put("single.exe", Sample());

    // The folder first, then a single file: the walk's order, then the file's own row.
    const JsonScan scan = ScanJson({"--no-heuristic", "--no-info", temp.NativePath("tree"), single});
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

TEST_F(CliScan, TextOutputIsRowsThenTheReport) {
    const std::string sample = Put("s/sample.exe", Sample());
    const Outcome outcome = Velnor({"scan", "--data", kData, temp.NativePath("s")});
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 15u) << outcome.out;
    EXPECT_EQ(lines[0], sample + ": Velnor.TestSample (Virus file)");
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
    const JsonScan all = ScanJson({tree});
    std::vector<Json> expected = {dirtyRow};
    expected.insert(expected.end(), malware.begin(), malware.end());
    EXPECT_EQ(all.rows, expected);
    EXPECT_EQ(all.report, Report("Finished", 4, 4, 0, 3, 1, 0));

    const JsonScan infoOnly = ScanJson({"--no-heuristic", tree});
    EXPECT_EQ(infoOnly.rows, (std::vector<Json>{dirtyRow}));
    EXPECT_EQ(infoOnly.report, Report("Finished", 4, 4, 0, 0, 1, 0));
    EXPECT_EQ(infoOnly.exit, 1);

    const JsonScan none = ScanJson({"--no-heuristic", "--no-info", tree});
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.exit, 0);
}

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

TEST_F(CliScan, RemovableDriveGivenByOption) {
    const std::string sample = Put("stick/Tools/sample.exe", Sample());
    const std::string game = Put("stick/game.scr", ProgramWithOverlay(0x600, 0x600));
    const std::string stick = temp.NativePath("stick");
    const std::vector<Json> rows = {
        Row("info", "Unproper PE Extension", game, "1,536", "Perhatian : Waspadai sedikit file ini !", 0),
        Row("malware", "Velnor.TestSample", sample, "1,024", "Virus file", 0),
    };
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
        if (setxattr(hidden.c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0) GTEST_SKIP() << "no user attributes here";
    }
    const std::string stick = temp.NativePath("stick");
    const std::string drive = "E=" + stick + ":removable";
    const std::string size = std::to_string(worm.size());

    const JsonScan scan = ScanJson({"--drive", drive, stick, temp.NativePath("elsewhere")});
    EXPECT_EQ(scan.rows, (std::vector<Json>{
                             Row("hidden", "autorun.inf", autorun, std::to_string(autorunText.size()), "Hidden File", 0),
                             Row("malware", "Detect With FSD", run, size, "Malware File", 1),
                             Row("malware", "Detect With FSD1", link, "N/A", "Malware Runner", 1),
                             Row("malware", "Detect With FSD", vbs, std::to_string(script.size()), "Suspected", 1),
                             Row("hidden", "Secret", secret, "N/A", "Hidden Folder", 1),
                             Row("malware", "Detect With FSD", vbs, std::to_string(script.size()), "Virus file", 0),
                             Row("malware", "Detect With FSD", copy, size, "Virus file", 0),
                         }));
    EXPECT_EQ(scan.report, Report("Finished", 6, 6, 0, 5, 0, 2));
    EXPECT_EQ(scan.exit, 1);

    const JsonScan shown = ScanJson({"--no-hidden", "--drive", drive, stick});
    for (const Json& row : shown.rows) EXPECT_NE(row["list"], "hidden") << row;
    EXPECT_EQ(shown.report["report"]["hidden"], 0);
    EXPECT_EQ(shown.report["report"]["viruses"], 4);
}

TEST_F(CliScan, SamplesAddedBeforeTheRun) {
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
    const Case refused[] = {
        {empty + "=Empty", "File [ " + empty + " ]\nFail added as new temporary malware !\n"},
        {temp.NativePath("mine/missing") + "=Missing", "File [ " + temp.NativePath("mine/missing") + " ]\nFail added as new temporary malware !\n"},
        {temp.NativePath("mine") + "=Folder", "File [ " + temp.NativePath("mine") + " ]\nFail added as new temporary malware !\n"},
        {"no-name-given", "velnor: --sample no-name-given: give FILE=NAME\n"},
    };
    for (const Case& c : refused) {
        const Outcome outcome = Velnor({"scan", "--data", kData, "--sample", c.option, temp.NativePath("tree")});
        EXPECT_EQ(outcome.exit, 2) << c.option;
        EXPECT_EQ(outcome.err, c.message);
        EXPECT_EQ(outcome.out, "");
    }
}

TEST_F(CliScan, UsageAndRuntimeErrorsExitTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string here = temp.MakeFolder("x");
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
    EXPECT_EQ(outcome.out, std::string("velnor ") + VELNOR_PROGRAM_VERSION + "\n");
    EXPECT_EQ(outcome.err, "");
}

TEST(CliTools, ChecksumOfTheSampleAndOfASmallText) {
    TempFolder temp;
    const std::string text = temp.Write("t.txt", std::string(25, 'A'));
    const Outcome outcome = Velnor({"checksum", kSample, text});
    EXPECT_EQ(outcome.out, "0000101000000000109602273757C690900000D4 0 " + kSample + "\n141414 1 " + text + "\n");
    EXPECT_EQ(outcome.exit, 0);
    EXPECT_EQ(Velnor({"checksum", temp.NativePath("missing")}).exit, 2);
}

TEST(CliTools, DatabaseBuiltFromAListIsWhatListShows) {
    TempFolder temp;
    const std::string list = temp.Write("list.lst", "my list\r\nA1B2=Worm.One\r\n3C=Trojan.Two\n7=Three\n");
    const Outcome built = Velnor({"db", "build", "--out", temp.NativePath("Data"), list});
    ASSERT_EQ(built.exit, 0) << built.err;
    const Outcome listed = Velnor({"db", "list", "--data", temp.NativePath("Data")});
    EXPECT_EQ(listed.out, "3C=Trojan.Two\n7=Three\nA1B2=Worm.One\ntotal: 3\n");
    EXPECT_EQ(listed.exit, 0);

    // A name holding "=" and an overfull bucket are refused, and nothing is written.
    std::string overfull = "header\n";
    for (int i = 0; i < 401; ++i) overfull += "1" + std::to_string(i) + "=N\n";
    for (const std::string& bad : {std::string("h\nAB=na=me\n"), overfull}) {
        const std::string file = temp.Write("bad.lst", bad);
        const Outcome refused = Velnor({"db", "build", "--out", temp.NativePath("Refused"), file});
        EXPECT_EQ(refused.exit, 2);
        EXPECT_FALSE(refused.err.empty());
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
    const std::string crOnly = temp.Write("cr.lst", "made on an old Mac\r1F=One\r2E=Two\r");
    ASSERT_EQ(Velnor({"db", "build", "--out", data, crOnly}).exit, 0);
    EXPECT_EQ(Velnor({"db", "list", "--data", data}).out, "1F=One\n2E=Two\ntotal: 2\n");

    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(data)) before[e.path().filename()] = ReadAll(e.path());
    struct Case {
        const char* what;
        std::string list;
        const char* message;
    };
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

TEST(CliTools, He3RoundTripAndACorruptStreamLeavesTheOutputAlone) {
    TempFolder temp;
    std::string data;
    for (int i = 0; i < 20000; ++i) data += static_cast<char>((i * 7) % 13 + (i % 101 == 0 ? 200 : 60));
    // Compressed, then stored (one repeated byte does not shrink).
    std::string stream;
    for (const std::string& content : {std::string(5000, 'x'), data}) {
        const std::string in = temp.Write("in.bin", content);
        ASSERT_EQ(Velnor({"he3", "encode", in, temp.NativePath("s.he3")}).exit, 0);
        ASSERT_EQ(Velnor({"he3", "decode", temp.NativePath("s.he3"), temp.NativePath("out.bin")}).exit, 0);
        EXPECT_EQ(temp.Read("out.bin"), content);
        stream = temp.Read("s.he3");
    }
    ASSERT_EQ(stream.substr(0, 3), "HE3");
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
    const Outcome added = Velnor({"quarantine", "add", file, "--name", "Velnor.TestSample", "--folder", store});
    ASSERT_EQ(added.exit, 0) << added.err;
    EXPECT_EQ(added.err, "Sent to jail !\n");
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
    EXPECT_EQ(Velnor({"quarantine", "delete", record, "--folder", store}).exit, 2);
    EXPECT_TRUE(fs::exists(store + "/" + record));
    EXPECT_EQ(Velnor({"quarantine", "delete", record, "--folder", store, "--yes"}).exit, 0);
    EXPECT_FALSE(fs::exists(store + "/" + record));
}

// UTF-16LE by hand, for headers written by someone else.
std::string Le(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

TEST(CliTools, QuarantineReleaseIntoAFolderStaysInsideItAndDeleteLeavesLinksTargetsAlone) {
    TempFolder temp;
    const std::string store = temp.MakeFolder("deep/er/store");
    const std::string out = temp.MakeFolder("deep/er/out");
    // A record whose header names a path that climbs out of any folder it is joined to.
    std::string body = "HE0\r" + std::string(100, static_cast<char>('p' ^ 0x5C));
    temp.Write("deep/er/store/evil", Le(u"VDQ!Z:\\tmp\\x/../../../PWNED|100|Evil|") + "*****|" + body);
    const Outcome released = Velnor({"quarantine", "release", "evil", out, "--folder", store});
    EXPECT_EQ(released.exit, 0) << released.err;
    EXPECT_EQ(temp.Read("deep/er/out/PWNED"), std::string(100, 'p'));
    EXPECT_FALSE(fs::exists(temp.NativePath("PWNED")));
    EXPECT_FALSE(fs::exists(temp.NativePath("deep/PWNED")));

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
