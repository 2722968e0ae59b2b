// An autorun file's text read in pieces: a name found however the text is cut, the pieces of a
// file converted one by one into the whole text's characters, and names across the end of a
// piece found as in the whole text.
#include "engine/autorun_text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>

#include "tests/engine/engine_fixture.h"

namespace velnor {
namespace {

using test_support::EngineTest;

// Whether the finder, fed `text` cut at the given places, finds `name`.
bool FoundInPieces(std::string_view text, std::string_view name, bool standAlone, const std::vector<std::size_t>& cuts) {
    NameInText finder(name, standAlone);
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        finder.Feed(text.substr(from, cut - from));
        from = cut;
    }
    finder.Feed(text.substr(from));
    return finder.Finish();
}

TEST(NameInText, EveryCutOfTheTextGivesTheAnswerOfTheWholeText) {
    const char* const texts[] = {
        "[AUTORUN]\r\nOPEN=.\\RUN.EXE;X\r\nICON=E:\\RUN.EXE,0\r\n",
        "OPEN=XRUN.EXE RUN.EXEX \"\\RUN.EXE\"",
        "RUN.EXE",
        "RUN.EXERUN.EXE",
        "OPEN=DATA\\RUN.EXE=1",
        "SHELL\\OPEN\\COMMAND=WSCRIPT.EXE X.VBS",
    };
    const char* const names[] = {"RUN.EXE", "A", "X.VBS", "WSCRIPT.EXE", "DATA\\RUN.EXE", "E", "\\"};
    for (const std::string_view text : texts) {
        for (const std::string_view name : names) {
            for (const bool standAlone : {true, false}) {
                const bool whole = standAlone ? AutorunTextNames(text, name) : text.find(name) != std::string_view::npos;
                for (std::size_t cut = 0; cut <= text.size(); ++cut) {
                    ASSERT_EQ(FoundInPieces(text, name, standAlone, {cut}), whole)
                        << text << " / " << name << " cut at " << cut << (standAlone ? " alone" : "");
                }
                std::vector<std::size_t> bytes;
                for (std::size_t at = 1; at < text.size(); ++at) bytes.push_back(at);
                EXPECT_EQ(FoundInPieces(text, name, standAlone, bytes), whole) << text << " / " << name << " byte by byte";
            }
        }
    }
}

// The table of name beginnings never denies a name the text holds, however the text arrives,
// and denies what a padded text lacks.
TEST(NameBeginnings, NeverDeniesANameTheTextHoldsAndDeniesWhatAPaddedTextLacks) {
    const std::string texts[] = {
        "[AUTORUN]\r\nOPEN=.\\RUN.EXE;X\r\nICON=E:\\RUN.EXE,0\r\nLABEL=A B\r\n",
        "OPEN=\"\\DATA\\SETUP FILES\\SETUP.EXE\" /S\r\nSHELLEXECUTE=X.VBS",
        "A",
        "OPEN=ABCDEFGHIJKLMNOP",
    };
    for (const std::string& text : texts) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, text.size()}) {
            std::vector<std::uint64_t> bits;
            NameBeginnings beginnings(bits);
            for (std::size_t from = 0; from < text.size(); from += piece) beginnings.Feed(text.substr(from, piece));
            beginnings.Finish();
            for (std::size_t at = 0; at < text.size(); ++at) {
                for (std::size_t length = 1; at + length <= text.size() && length <= 20; ++length) {
                    const std::string name = text.substr(at, length);
                    if (AutorunTextNames(text, name)) {
                        EXPECT_TRUE(NameBeginnings::MayHold(bits, name)) << text << " / " << name << " in pieces of " << piece;
                    }
                }
            }
        }
    }
    std::vector<std::uint64_t> bits;
    NameBeginnings padded(bits);
    padded.Feed("[AUTORUN]\r\nOPEN=RUN.EXE\r\n" + std::string(100'000, 'X'));
    padded.Finish();
    EXPECT_TRUE(NameBeginnings::MayHold(bits, "RUN.EXE"));
    for (const char* absent : {"OTHER.EXE", "DATA\\RUN.EXE", "SETUP.EXE", "X.VBS", "RUN.EX"}) {
        EXPECT_FALSE(NameBeginnings::MayHold(bits, absent)) << absent;
    }
}

class AutorunFileTest : public EngineTest {
protected:
    std::string Pieces(const std::string& path) {
        AutorunTextReader reader(files, path);
        std::string all;
        count = 0;
        for (std::string piece; reader.Next(piece); ++count) {
            EXPECT_FALSE(piece.empty());
            all += piece;
        }
        return all;
    }
    std::size_t count = 0;
};

// Bytes of every kind (NULs, bytes above 0x7F, line breaks) and a stretch longer than a piece
// without any byte that may end one.
TEST_F(AutorunFileTest, PiecesConvertedOneByOneAreTheWholeTextConverted) {
    std::mt19937 random(36);
    std::string bytes;
    for (int i = 0; i < 150'000; ++i) {
        const unsigned roll = random() % 100;
        bytes += roll < 5    ? '\0'
                 : roll < 15 ? static_cast<char>(0x80 + random() % 0x80)
                 : roll < 18 ? '\n'
                 : roll < 22 ? ' '
                             : static_cast<char>('a' + random() % 26);
    }
    for (std::size_t i = 0; i < kAutorunPieceBytes + 5000; ++i) bytes += static_cast<char>(0x40 + random() % 0xC0);
    bytes += "tail\r\n";
    const std::string path = Write("autorun.inf", bytes);
    EXPECT_EQ(Pieces(path), AutorunText(bytes));
    EXPECT_GT(count, 3u);
    EXPECT_LE(fs.largestRead, kAutorunPieceBytes);

    EXPECT_EQ(Pieces(Write("nuls.inf", std::string(3 * kAutorunPieceBytes, '\0'))), "");
    EXPECT_EQ(count, 0u);
}

TEST_F(AutorunFileTest, AFileBeyondTheWholeFileReadLimitReadsAsEmpty) {
    const std::string path = Write("big.inf", "open=wscript.exe x.vbs\r\n");
    ASSERT_EQ(truncate(NativeOf("big.inf").c_str(), kMaxTextFileSize + 1), 0);
    EXPECT_EQ(Pieces(path), "");
    EXPECT_FALSE(AutorunFileContains(files, path, "WSCRIPT.EXE"));
    EXPECT_FALSE(AutorunFileNames(files, path, "X.VBS"));
}

// A name that begins a few characters before the end of the first piece read, and the script
// host named the same way.
TEST_F(AutorunFileTest, ANameAcrossTheEndOfAPieceIsFoundAsInTheWholeText) {
    for (std::size_t back = 1; back <= 16; ++back) {
        SCOPED_TRACE(back);
        const std::string head = "[autorun]\r\n";
        std::string text = head + std::string(kAutorunPieceBytes - back - head.size() - 7, 'x') + "\r\nopen=";
        ASSERT_EQ(text.size(), kAutorunPieceBytes - back);
        text += ".\\run.exe wscript.exe;\r\nlabel=stick\r\n";
        const std::string path = Write("autorun.inf", text);
        const std::string naming = AutorunText(text.substr(text.find("open")));
        for (const char* name : {"RUN.EXE", "UN.EXE", "RUN.EX", "WSCRIPT.EXE", "STICK", "LABEL"}) {
            EXPECT_EQ(AutorunFileNames(files, path, name), AutorunTextNames(naming, name)) << name;
        }
        EXPECT_TRUE(AutorunFileNames(files, path, "RUN.EXE"));
        EXPECT_TRUE(AutorunFileContains(files, path, "WSCRIPT.EXE"));
        EXPECT_FALSE(AutorunFileContains(files, path, "CSCRIPT.EXE"));
    }
}

}  // namespace
}  // namespace velnor
