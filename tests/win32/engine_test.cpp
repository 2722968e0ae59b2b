// The engine over the real Windows file binding: the same fingerprint as on Linux, and the
// shipped sample found through the real files.
#include "tests/win32/win32_test_support.h"

#include <gtest/gtest.h>

#include "engine/file_check_context.h"
#include "engine/icon_fingerprint.h"
#include "engine/pe_reader.h"
#include "tests/support/icon_builder.h"
#include "tests/support/pe_builder.h"

namespace velnor {
namespace {

using namespace test_support;

// The fingerprint of a program carrying `picture`, read through the real files.
std::string FingerprintThroughWindowsFiles(const IconPicture& picture) {
    PeImage shape;
    PeSection text;
    text.data = Bytes(64, 0xC3);
    shape.sections.push_back(text);
    const Bytes image = BuildPe(WithIcons(shape, {{EntryOf(picture)}}));

    test_support::TempFolder folder;
    EXPECT_TRUE(test_support::WriteBytes(folder / "icon.exe", std::string(image.begin(), image.end())));
    platform::win32::Win32FileSystem fs;
    classFile files(fs);
    FileCheckContext check;
    FileCheckScope scope(files, check, folder / "icon.exe");
    EXPECT_TRUE(scope.IsOpen());
    PeHeaderOffset(scope.Bytes(), check);
    return IconFingerprint(scope.Bytes(), check.peOffset);
}

TEST(EngineOnWindows, IconFingerprintOfAKnownIconMatchesTheHandComputedValue) {
    EXPECT_EQ(FingerprintThroughWindowsFiles(HandCheckedIcon()), kHandCheckedFingerprint);
}

TEST(EngineOnWindows, AnIconDrawnToAMarkedFingerprintIsMarked) {
    const auto picture = IconWithFingerprint("1888F08178DF96");
    ASSERT_TRUE(picture.has_value());
    const std::string fingerprint = FingerprintThroughWindowsFiles(*picture);
    EXPECT_EQ(fingerprint, "1888F08178DF96");
    EXPECT_TRUE(IsIconSignature(fingerprint));
}

}  // namespace
}  // namespace velnor
