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

using namespace testsupport;

TEST(EngineOnWindows, IconFingerprintOfAKnownIconMatchesTheHandComputedValue) {
    // The picture of the native test: top eight rows blue, below the left half transparent
    // black and the right half green.
    IconPicture icon;
    icon.width = 16, icon.height = 16, icon.bits = 4;
    icon.palette = {0x000000, 0x0000FF, 0x00FF00};
    icon.pixels.assign(256, 1);
    icon.mask.assign(256, 0);
    for (int y = 8; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const auto i = static_cast<std::size_t>(y * 16 + x);
            icon.pixels[i] = x < 8 ? 0 : 2;
            icon.mask[i] = x < 8 ? 1 : 0;
        }
    }
    PeImage shape;
    PeSection text;
    text.data = Bytes(64, 0xC3);
    shape.sections.push_back(text);
    const Bytes image = BuildPe(WithIcons(shape, {{EntryOf(icon)}}));

    testing::TempFolder folder;
    ASSERT_TRUE(testing::WriteBytes(folder / "icon.exe", std::string(image.begin(), image.end())));
    platform::win32::Win32FileSystem fs;
    classFile files(fs);
    FileCheckContext check;
    FileCheckScope scope(files, check, folder / "icon.exe");
    ASSERT_TRUE(scope.IsOpen());
    PeHeaderOffset(scope.Bytes(), check);
    EXPECT_EQ(IconFingerprint(scope.Bytes(), check.peOffset), "15EF25019BBF0D");
}

}  // namespace
}  // namespace velnor
