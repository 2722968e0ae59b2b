// A small, deterministic builder of Windows PE images for tests: sections with their raw data,
// entry point, e_lfanew, header flags, PE32 or PE32+, an overlay, and header values that lie
// (counts, sizes and offsets that do not match what the file holds).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/text.h"

namespace velnor::test_support {

namespace sect {
inline constexpr std::uint32_t kCode = 0x00000020;
inline constexpr std::uint32_t kData = 0x00000040;
inline constexpr std::uint32_t kExecute = 0x20000000;
inline constexpr std::uint32_t kRead = 0x40000000;
inline constexpr std::uint32_t kWrite = 0x80000000;
}  // namespace sect

struct PeSection {
    std::string name = ".text";  // up to 8 bytes; 8 bytes leave no NUL
    Bytes data;                  // raw data at the start of the section
    std::optional<std::uint32_t> virtualAddress;  // default: after the previous section
    std::optional<std::uint32_t> virtualSize;     // default: the data's size (at least 1)
    std::optional<std::uint32_t> rawPointer;      // default: the next file-aligned free offset
    std::optional<std::uint32_t> rawSize;         // default: the data's size, file-aligned
    // Bytes the file really holds for the section (data, then zeros); default: the raw size, or
    // only the data when the raw size is beyond 64 MiB. Set it below the raw size for a header
    // that claims more than the file has.
    std::optional<std::uint32_t> storedSize;
    std::uint32_t characteristics = sect::kCode | sect::kExecute | sect::kRead;
};

struct PeImage {
    std::uint32_t e_lfanew = 0x80;
    Bytes dosStub;  // bytes from offset 64 up to e_lfanew (cut there)
    std::array<std::uint8_t, 4> signature = {'P', 'E', 0, 0};
    bool pe32plus = false;  // 240-byte optional header, magic 0x20B
    std::uint16_t machine = 0x014C;
    // relocations stripped, executable image, 32-bit machine
    std::uint16_t characteristics = 0x0103;
    std::optional<std::uint16_t> numberOfSections;  // default: the sections given
    std::uint32_t imageBase = 0x00400000;
    std::uint32_t sectionAlignment = 0x1000;
    std::uint32_t fileAlignment = 0x200;
    std::uint16_t subsystem = 2;  // Windows GUI
    // The entry point as an address; by default `entryOffset` bytes into section `entrySection`.
    std::optional<std::uint32_t> entryPoint;
    int entrySection = 0;
    std::uint32_t entryOffset = 0;
    std::array<std::pair<std::uint32_t, std::uint32_t>, 16> dataDirectories{};  // address, size
    std::vector<PeSection> sections;
    Bytes overlay;                         // appended after everything else
    std::optional<std::size_t> truncateTo;  // the finished file cut to this length
};

// Where the builder put things (after defaults were applied).
struct PeLayout {
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t entryPoint = 0;
    std::vector<std::uint32_t> virtualAddress, rawPointer, rawSize;
    std::size_t imageDataEnd = 0;  // highest raw pointer's end, earlier section on ties
};

Bytes BuildPe(const PeImage& shape, PeLayout* layout = nullptr);

// The project's harmless test sample: a 32-bit Windows program that imports ExitProcess and
// calls it with 0, nothing else. Shipped as resources/samples/velnor-test-sample.exe.
PeImage TestSampleImage();
inline constexpr const char* kTestSampleName = "Velnor.TestSample";

}  // namespace velnor::test_support
