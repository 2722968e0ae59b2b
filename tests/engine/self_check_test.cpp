/*
 * Tests the PE image checksum and the self-check that compares it with the value stored in the
 * header. Stamped writes the computed value into a built image so it matches from the start. The
 * self-check test writes that image at the program's own path, alters one byte and counts the
 * warning dialogs.
 */
#include "engine/self_check.h"

#include <gtest/gtest.h>

#include "model/context.h"
#include "tests/support/pe_builder.h"
#include "tests/support/test_app.h"

namespace velnor {
namespace {

// Writes the image checksum into the header, as the build does after linking.
Bytes Stamped(Bytes image) {
    // Reads the PE signature offset from 0x3C as a little-endian value; only its low two bytes are
    // used.
    const std::uint32_t peOffset = image[0x3C] | (image[0x3D] << 8);
    const std::uint32_t checksum = PeImageChecksum(image, nullptr);
    // Offset 88 past the signature is the optional header's CheckSum field (4 signature + 20 file
    // header + 64 bytes). It is written little-endian, one byte per pass.
    for (int i = 0; i < 4; ++i) image[peOffset + 88 + i] = static_cast<std::uint8_t>(checksum >> (8 * i));
    return image;
}

TEST(SelfCheck, ChecksumCoversTheWholeImageButItsOwnField) {
    const Bytes image = Stamped(test_support::BuildPe(test_support::TestSampleImage()));
    std::uint32_t stored = 0;
    // The computed value equals the stored one only because the sum skips its own field.
    EXPECT_EQ(PeImageChecksum(image, &stored), stored);
    EXPECT_NE(stored, 0u);

    Bytes patched = image;
    patched[patched.size() - 1] ^= 0x01;
    EXPECT_NE(PeImageChecksum(patched, &stored), stored);
    Bytes longer = image;
    longer.push_back(0);  // a byte appended changes the length term
    EXPECT_NE(PeImageChecksum(longer, &stored), stored);
    // A two-byte buffer has no PE header, so the result is zero.
    EXPECT_EQ(PeImageChecksum(Bytes{'M', 'Z'}, &stored), 0u) << "no PE image";
}

TEST(SelfCheck, WarnsOnlyWhenTheOwnImageWasAltered) {
    test_support::TestApp app;
    app.system.sectionName = app.DrivePath("Program\\DurereDI.exe");
    app.ctx->verifyOwnImage = true;
    Bytes image = Stamped(test_support::BuildPe(test_support::TestSampleImage()));
    app.temp.Write("Program/DurereDI.exe", image);
    RunSelfCheck(*app.ctx);
    EXPECT_TRUE(app.dialogs.shown.empty());

    // Byte 600 lies inside the image, so the new sum no longer matches the stored one.
    image[600] ^= 0xFF;
    app.temp.Write("Program/DurereDI.exe", image);
    RunSelfCheck(*app.ctx);
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_NE(app.dialogs.shown[0].text.find("altered"), std::string::npos);
}

}  // namespace
}  // namespace velnor
