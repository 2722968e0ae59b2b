/*
 * Builds the infected-program fixtures. A clean three-section program is first laid out with
 * BuildPe, which gives the last section's raw size and the host's entry point. The virus code,
 * carrying that entry point, is then appended to the last section, and the entry point is moved
 * onto it.
 */
#include "tests/support/infected_images.h"

namespace velnor::test_support {

namespace {

// Writes v little-endian into b[at] to b[at + 3]; b must already hold those four bytes.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

PeImage CleanThreeSectionProgram() {
    PeImage shape = TestSampleImage();
    PeSection data;
    data.name = ".data";
    data.data = Bytes(0x300, 0x11);
    data.characteristics = sect::kData | sect::kRead | sect::kWrite;
    PeSection resources;
    resources.name = ".rsrc";
    for (int i = 0; i < 0x280; ++i) resources.data.push_back(static_cast<std::uint8_t>(i * 7));
    resources.characteristics = sect::kData | sect::kRead;
    shape.sections.push_back(data);
    shape.sections.push_back(resources);
    return shape;
}

Bytes EntryPointVirusCode(EntryPointVirus virus, std::uint32_t hostEntry, std::uint32_t imageBase) {
    Bytes code;
    if (virus == EntryPointVirus::Gaelicum) {
        code = {0x52, 0x60, 0xB9, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0x5F, 0x4F, 0x66, 0x31, 0xFF, 0x66, 0x81, 0xEF};
        // The host entry is stored here exactly as the layout gives it, without the image base.
        Put32(code, 3, hostEntry);
    } else {
        code = {0x60, 0xE8, 0xE6, 0x19, 0, 0, 0x8B, 0x74, 0x24, 0x20, 0xE8, 1, 2, 3, 4, 0x61, 0x68, 0, 0, 0, 0, 0xC3};
        // This body stores the host entry as an absolute address, image base added.
        Put32(code, 17, imageBase + hostEntry);
    }
    // Both bodies come out the same length, so the appended size does not depend on the virus.
    code.resize(0x1A0, 0xCC);  // the rest of the virus body
    return code;
}

PeImage InfectedProgram(EntryPointVirus virus, PeLayout& clean) {
    PeImage shape = CleanThreeSectionProgram();
    BuildPe(shape, &clean);
    PeSection& last = shape.sections.back();
    const std::uint32_t oldRaw = clean.rawSize.back();
    // Padding to the clean raw size puts the code at the file-aligned end of the old raw data:
    // 0x280 bytes of resources become 0x400 at alignment 0x200.
    last.data.resize(oldRaw, 0);
    const Bytes code = EntryPointVirusCode(virus, clean.entryPoint, shape.imageBase);
    last.data.insert(last.data.end(), code.begin(), code.end());
    // The raw size is left to BuildPe's default, which aligns the grown data again.
    last.virtualSize = static_cast<std::uint32_t>(last.data.size());
    last.characteristics |= sect::kCode | sect::kExecute;
    // The new entry is where the code was appended; `clean.entryPoint` keeps the host's entry.
    shape.entryPoint = clean.virtualAddress.back() + oldRaw;
    return shape;
}

}  // namespace velnor::test_support
