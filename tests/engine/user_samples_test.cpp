// Temporary samples: what "Add as Malware" accepts and refuses, the "Add Suspected" page as a
// user drives it, and the files a following scan reports.
#include "engine/user_samples.h"

#include <gtest/gtest.h>

#include "engine/checksum.h"
#include "engine/scan_file.h"
#include "model/context.h"
#include "model/frmMain.h"
#include "platform/dialogs.h"
#include "scan/walker.h"
#include "tests/support/pe_builder.h"
#include "tests/support/result_rows.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

using headless::HeadlessListBox;
using test_support::Row;
using test_support::Rows;
using test_support::TestApp;

// 1,000 bytes of text: its checksum samples every tenth byte of the first 300.
std::string Suspect(char fill = 'v') {
    std::string text(1000, fill);
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

class UserSamplesTest : public ::testing::Test {
protected:
    std::string Put(std::string_view relative, std::string_view content) {
        app.temp.Write(relative, content);
        return app.DrivePath(relative);
    }
    // "Browse" answered by the open-file dialog with `path` (empty: cancelled).
    void Browse(const std::string& path) {
        app.dialogs.fileAnswers.push_back(path);
        app.Button(f.cmdBrowse).Click();
    }
    void AddAsMalware() { app.Button(f.cmdAddVirus).Click(); }
    const std::string& LastMessage() const { return app.dialogs.shown.back().text; }

    TestApp app;
    Context& ctx = *app.ctx;
    frmMain& f = *app.form;
};

TEST_F(UserSamplesTest, RefusedFilesAndAFullList) {
    app.temp.MakeFolder("folder");
    const struct {
        const char* what;
        std::string path;
    } refused[] = {
        {"missing", app.DrivePath("missing.exe")},
        {"a folder", app.DrivePath("folder")},
        {"empty", Put("empty.exe", "")},
        {"all zeros", Put("zeros.bin", std::string(5000, '\0'))},
    };
    for (const auto& r : refused) EXPECT_FALSE(AddUserSample(ctx, r.path, "N")) << r.what;
    EXPECT_TRUE(ctx.userSamples.entries.empty());

    const std::string suspect = Put("suspect.exe", Suspect());
    for (std::size_t i = 0; i < kMaxUserSamples; ++i) ASSERT_TRUE(AddUserSample(ctx, suspect, "N" + std::to_string(i)));
    EXPECT_FALSE(AddUserSample(ctx, suspect, "one too many"));
    EXPECT_EQ(ctx.userSamples.entries.size(), kMaxUserSamples);
}

// A program: its sample matches by checksum, so that a copy changed outside the sampled bytes
// is found too.
std::string Program(std::uint8_t fill) {
    test_support::PeImage shape;
    shape.dosStub = Bytes(64, fill);  // in the sampled window: programs of two fills differ there
    test_support::PeSection text;
    text.data = Bytes(1500, fill);
    shape.sections.push_back(text);
    const Bytes image = test_support::BuildPe(shape);
    return std::string(image.begin(), image.end());
}

TEST_F(UserSamplesTest, AProgramsCopiesAreReportedUnderTheLatestNameUntilANamelessSampleHidesIt) {
    const std::string nameless = Put("x/nameless.exe", Program(0x11));
    ASSERT_TRUE(AddUserSample(ctx, nameless, ""));
    EXPECT_FALSE(ScanFile(ctx, nameless));

    const std::string original = Program(0x90);
    ASSERT_EQ(original.size(), 2048u);
    const std::string suspect = Put("x/a.exe", original);
    std::string changed = original;
    changed[5] = '#';      // not a sampled byte
    changed[0x700] = '#';  // beyond the sampled window
    Put("scan/copy.exe", original);
    Put("scan/changed.exe", changed);
    Put("scan/other.exe", Program(0x91));

    ASSERT_TRUE(AddUserSample(ctx, suspect, "W32\\MyTest1"));
    ASSERT_TRUE(AddUserSample(ctx, suspect, "W32\\MyTest2"));
    WalkFolder(ctx, app.DrivePath("scan"), *f.lbObject, false, true);
    EXPECT_EQ(Rows(*f.lvMalware), (std::vector<Row>{{"W32\\MyTest2", app.DrivePath("scan\\changed.exe"), "2,048", "Virus file", 0},
                                                    {"W32\\MyTest2", app.DrivePath("scan\\copy.exe"), "2,048", "Virus file", 0}}));
    EXPECT_EQ(ctx.counters.VirusesFound, 2);

    // A later sample of the same file without a name: the file counts as no sample any more.
    ASSERT_TRUE(AddUserSample(ctx, suspect, ""));
    f.lvMalware->Clear();
    EXPECT_FALSE(ScanFile(ctx, app.DrivePath("scan\\copy.exe")));
    EXPECT_EQ(f.lvMalware->RowCount(), 0);
    // A sample named again after it: reported under that name.
    ASSERT_TRUE(AddUserSample(ctx, suspect, "W32\\MyTest3"));
    EXPECT_TRUE(ScanFile(ctx, app.DrivePath("scan\\copy.exe")));
    EXPECT_EQ(f.lvMalware->Text(0, 0), "W32\\MyTest3");
}

// A file that is no program is sampled at a few bytes only (a 23-byte text at bytes 0, 10 and
// 20): its sample matches a file only when its size and whole content are the same too.
TEST_F(UserSamplesTest, ASampleOfATextMatchesOnlyTheSameTextNotOthersSharingItsSampledBytes) {
    const std::string text = "A sample, 23 bytes long";
    ASSERT_EQ(text.size(), 23u);
    const std::string suspect = Put("x/note.txt", text);
    ASSERT_TRUE(AddUserSample(ctx, suspect, "W32\\MyTest1"));
    struct Case {
        const char* name;
        std::string content;
        bool reported;
    };
    const Case cases[] = {
        {"copy.txt", text, true},
        {"longer.txt", text + "!", false},                    // 24 bytes, bytes 0, 10 and 20 alike
        {"same-size.txt", "A letter, 23 words long", false},  // 23 bytes, bytes 0, 10 and 20 alike
    };
    for (const Case& c : cases) {
        const std::string path = Put(std::string("scan/") + c.name, c.content);
        {
            const platform::UniqueFile file = ctx.files.OpenForRead(path);
            FileBytes probe(ctx.files.Handles(), file.Get());
            ASSERT_EQ(FileChecksum(probe), ctx.userSamples.entries[0].checksum) << c.name << ": the checksum is the same";
        }
        EXPECT_EQ(ScanFile(ctx, path), c.reported) << c.name;
    }
    EXPECT_EQ(Rows(*f.lvMalware), (std::vector<Row>{{"W32\\MyTest1", app.DrivePath("scan\\copy.txt"), "23", "Virus file", 0}}));
}

TEST_F(UserSamplesTest, TheAddSuspectedPageAsAUserDrivesIt) {
    const std::string first = Put("x/first.exe", Suspect('1'));
    const std::string second = Put("x/second.exe", Suspect('2'));

    // Nothing chosen: the selection message, nothing added.
    AddAsMalware();
    EXPECT_EQ(LastMessage(), "Select a file to be signed as your malware !");
    EXPECT_EQ(app.dialogs.shown.back().style, platform::mb::kIconWarning);
    EXPECT_TRUE(ctx.userSamples.entries.empty());

    // A cancelled dialog leaves the boxes as they were.
    Browse("");
    EXPECT_EQ(f.txtVirusPath->Text(), "");
    EXPECT_EQ(f.ChosenFile, "");

    Browse(first);
    EXPECT_EQ(f.txtVirusPath->Text(), first);
    EXPECT_EQ(f.txtVirusName->Text(), "My-Virus1");
    f.txtVirusName->SetText("W32\\MyTest1");
    AddAsMalware();
    EXPECT_EQ(LastMessage(), "File [ " + first + " ]\rsuccess added as new temporary malware sample !\r"
                             "Your new malware name : W32\\MyTest1\r\rScan computer to view the result !");
    EXPECT_EQ(f.lblVirTemp->Caption(), "List of Temporary ( 1 ) !");
    EXPECT_EQ(f.txtVirusPath->Text(), "");
    EXPECT_EQ(f.txtVirusName->Text(), "");
    EXPECT_TRUE(f.picMenu[kPanelHome]->Visible());
    EXPECT_TRUE(f.cmdaksi[kPanelHome]->Pressed());

    Browse(second);
    EXPECT_EQ(f.txtVirusName->Text(), "My-Virus2");
    AddAsMalware();
    Browse(first);
    EXPECT_EQ(f.txtVirusName->Text(), "My-Virus3") << "the default name counts the samples added";

    // Cancel empties the choice; the list shows path and name, and a click shows the row whole.
    app.Button(f.cmdCancel).Click();
    EXPECT_EQ(f.ChosenFile, "");
    EXPECT_EQ(f.txtVirusPath->Text(), "");
    EXPECT_EQ(f.txtVirusName->Text(), "");
    auto& list = dynamic_cast<HeadlessListBox&>(*f.lstVirTemp);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(1), second + " - My-Virus2");
    list.ClickItem(0);
    EXPECT_EQ(list.Tooltip(), first + " - W32\\MyTest1");

    // A refused file: the failure message, the boxes emptied, nothing counted.
    const std::string empty = Put("x/empty.exe", "");
    Browse(empty);
    AddAsMalware();
    EXPECT_EQ(LastMessage(), "File [ " + empty + " ]\rFail added as new temporary malware !");
    EXPECT_EQ(f.txtVirusPath->Text(), "");
    EXPECT_EQ(ctx.userSamples.UserAddedCount, 2);
    EXPECT_EQ(list.Count(), 2);

    // A following scan reports a copy of the first under the name it was given.
    Put("scan/copy.exe", Suspect('1'));
    WalkFolder(ctx, app.DrivePath("scan"), *f.lbObject, false, true);
    EXPECT_EQ(Rows(*f.lvMalware), (std::vector<Row>{{"W32\\MyTest1", app.DrivePath("scan\\copy.exe"), "1,000", "Virus file", 0}}));
}

}  // namespace
}  // namespace velnor
