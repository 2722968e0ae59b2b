// Replays a fuzz target without libFuzzer: every file given on the command line, then
// --runs=N deterministic pseudo-random inputs (mutations of those files and of nothing),
// so each target also runs in the ordinary native test suite.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> ReadWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> input, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i) {
        const auto choice = rng() % 4;
        if (input.empty() || choice == 0) {
            input.insert(input.begin() + (input.empty() ? 0 : rng() % input.size()),
                         static_cast<std::uint8_t>(rng()));
        } else if (choice == 1) {
            input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
        } else if (choice == 2) {
            input.erase(input.begin() + rng() % input.size());
        } else {
            // Plant a little-endian 32-bit extreme value: length and offset fields love those.
            static const std::uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 64, 248};
            const std::uint32_t v = extremes[rng() % std::size(extremes)];
            const std::size_t at = rng() % input.size();
            for (int b = 0; b < 4 && at + b < input.size(); ++b) input[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 10000;
    std::vector<std::vector<std::uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::strtol(argv[i] + 7, nullptr, 10);
        } else {
            seeds.push_back(ReadWhole(argv[i]));
        }
    }
    for (const auto& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());

    std::mt19937 rng(12345);
    std::vector<std::uint8_t> current;
    for (long run = 0; run < runs; ++run) {
        if (!seeds.empty() && rng() % 2 == 0) {
            current = seeds[rng() % seeds.size()];
        } else if (rng() % 16 == 0) {
            current.clear();
        }
        current = Mutate(std::move(current), rng);
        if (current.size() > 1 << 16) current.resize(1 << 16);
        LLVMFuzzerTestOneInput(current.data(), current.size());
    }
    return 0;
}
