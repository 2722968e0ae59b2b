// The shipped database and test sample are generated files kept in the repository; these tests
// rebuild them and compare, so neither can drift from the code. After an intended change, run
// the tests once with VELNOR_REGENERATE_RESOURCES=1 to rewrite them, and commit the result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/checksum.h"
#include "engine/database_writer.h"
#include "engine/infector.h"
#include "engine/pe_reader.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/pe_builder.h"

namespace velnor {
namespace {

using test_support::EngineTest;

// Paths into the repository's resources directory, which the tests compare with freshly built
// output.
const std::filesystem::path kResources = std::filesystem::path(VELNOR_SOURCE_DIR) / "resources";
const std::filesystem::path kSample = kResources / "samples" / "velnor-test-sample.exe";
const std::filesystem::path kList = kResources / "signatures.lst";

// Any value counts, even an empty one, since only the variable's presence is tested.
bool Regenerating() { return std::getenv("VELNOR_REGENERATE_RESOURCES") != nullptr; }

// A missing file reads as empty and then fails the comparison that follows, instead of throwing.
Bytes ReadNative(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The directories are created first so that regenerating also works in a fresh checkout.
void WriteNative(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

class ShippedDatabaseTest : public EngineTest {
protected:
    // Maps drive R to the resources directory so that engine paths such as R:\samples\... reach
    // the repository files.
    ShippedDatabaseTest() { fs.Drives().Set('R', {kResources.string(), platform::DriveType::Fixed, ""}); }
};

TEST_F(ShippedDatabaseTest, SampleIsTheBuildersHarmlessImage) {
    const Bytes built = test_support::BuildPe(test_support::TestSampleImage());
    // When regenerating, the file is written before it is read back, so the assertion passes and
    // checks the write.
    if (Regenerating()) WriteNative(kSample, built);
    ASSERT_EQ(ReadNative(kSample), built) << kSample;

    FileCheckContext context;
    FileCheckScope scope(files, context, "R:\\samples\\velnor-test-sample.exe");
    ASSERT_TRUE(scope.IsOpen());
    // The PE header must lie past the first 64 bytes, not inside the DOS header.
    EXPECT_GE(PeHeaderOffset(scope.Bytes(), context), 65);
    EXPECT_TRUE(context.IsExecutableImage);
    // The sample must pass the infector pass and both heuristics without any finding, so that it
    // can ship as a harmless test file.
    EXPECT_EQ(RunInfectorPass(scope.Bytes(), context), "");
    EXPECT_EQ(context.PeHeurSuspicion, "");
    EXPECT_EQ(context.TanatosSuspicion, "");
    EXPECT_FALSE(IsZeroChecksum(FileChecksum(scope.Bytes())));
}

TEST_F(ShippedDatabaseTest, ListHoldsTheSamplesChecksum) {
    std::string checksum;
    {
        FileCheckContext context;
        FileCheckScope scope(files, context, "R:\\samples\\velnor-test-sample.exe");
        // The scope sits in its own block so the file is closed before the list is rewritten or
        // read.
        checksum = FileChecksumOrFallback(scope.Bytes());
    }
    if (Regenerating()) {
        // The parser skips the first line as a header, so the single entry goes on the second
        // line.
        const std::string text = "Velnor DireDuvuz signature list: checksum=name, one entry per line\n" + checksum + "=" +
                                 test_support::kTestSampleName + "\n";
        WriteNative(kList, Bytes(text.begin(), text.end()));
    }
    std::vector<SignatureListEntry> entries;
    std::string error;
    ASSERT_TRUE(ParseSignatureList(bas.ReadFileText("R:\\signatures.lst"), entries, error)) << error;
    const auto sample = std::find_if(entries.begin(), entries.end(),
                                     [](const SignatureListEntry& e) { return e.name == test_support::kTestSampleName; });
    ASSERT_NE(sample, entries.end());
    EXPECT_EQ(sample->checksum, checksum);
}

TEST_F(ShippedDatabaseTest, DataFilesAreTheWritersOutputForTheList) {
    std::vector<SignatureListEntry> entries;
    std::string error;
    ASSERT_TRUE(ParseSignatureList(bas.ReadFileText("R:\\signatures.lst"), entries, error)) << error;
    std::array<Bytes, kBucketCount> images;
    // Builds every bucket image in memory from the parsed list, so the files on disk can be
    // compared byte for byte.
    ASSERT_TRUE(BuildDatabaseFiles(entries, images, error)) << error;
    for (int bucket = 0; bucket < kBucketCount; ++bucket) {
        const auto path = kResources / "Data" / DatabaseFileName(bucket);
        if (Regenerating()) WriteNative(path, images[static_cast<std::size_t>(bucket)]);
        EXPECT_EQ(ReadNative(path), images[static_cast<std::size_t>(bucket)]) << path;
    }

    // And the program loads them and knows the sample.
    SignatureDatabase database;
    headless::HeadlessLabel lbWorm("lbWorm", ": -");
    ASSERT_TRUE(LoadSignatureDatabase(database, bas, dialogs, nullptr, lbWorm, "R:\\"));
    EXPECT_EQ(database.DatabaseTotal, static_cast<std::int32_t>(entries.size()));
    EXPECT_EQ(lbWorm.Caption(), ": " + std::to_string(entries.size()));
    FileCheckContext context;
    FileCheckScope scope(files, context, "R:\\samples\\velnor-test-sample.exe");
    // The sample's own checksum must find its entry, which ties the sample, the list and the data
    // files together.
    const SignatureEntry* found = database.Find(FileChecksumOrFallback(scope.Bytes()));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, test_support::kTestSampleName);
}

}  // namespace
}  // namespace velnor
