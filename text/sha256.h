// SHA-256 of a byte sequence given in pieces of any size: what tells two files apart by their
// whole content where a few sampled bytes cannot.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace velnor {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void Add(std::span<const std::uint8_t> piece);
    // The digest of everything added; the object is used up afterwards.
    Sha256Digest Finish();

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockLength_ = 0;
    std::uint64_t totalLength_ = 0;
};

}  // namespace velnor
