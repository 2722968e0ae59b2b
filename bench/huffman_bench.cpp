// Encode and decode speed of the quarantine codec on the two kinds of content it mostly meets:
// executables and text. Both are generated from a fixed seed, so figures compare across runs.
#include <benchmark/benchmark.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "jail/huffman.h"

namespace velnor {
namespace {

// 4 << 20 is 4 MiB, or 4,194,304 bytes per sample.
constexpr std::size_t kSampleSize = 4 << 20;

// Writes the low size bytes of v in little-endian order without a bounds check, so callers keep at
// + size within b.
void PutLe(Bytes& b, std::size_t at, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A portable-executable-shaped image: headers, a code section built from common instruction
// bytes, read-only data with strings and pointer tables, a zero-filled data section and a
// resource area of UTF-16 texts.
Bytes PeLikeImage() {
    std::mt19937 rng(1);
    Bytes b(kSampleSize, 0);
    b[0] = 'M';
    b[1] = 'Z';
    PutLe(b, 0x3C, 0x80, 4);
    b[0x80] = 'P';
    b[0x81] = 'E';
    PutLe(b, 0x84, 0x14C, 2);
    PutLe(b, 0x86, 4, 2);

    // The boundaries of 4 MiB fall at 1,887,436 (code, from 0x400), 2,936,012 (read-only data) and
    // 3,565,158 (data). The resource texts fill the rest.
    const std::size_t codeEnd = kSampleSize * 45 / 100, rdataEnd = kSampleSize * 70 / 100,
                      dataEnd = kSampleSize * 85 / 100;
    static const std::uint8_t opcodes[] = {0x8B, 0x89, 0xE8, 0xFF, 0x83, 0x85, 0x74, 0x75, 0x50, 0x51, 0x52, 0x53,
                                           0x55, 0x56, 0x57, 0x5D, 0x5E, 0x5F, 0xC3, 0x33, 0xC0, 0x0F, 0x84, 0x8D,
                                           0x45, 0xEC, 0x6A, 0x00, 0xCC, 0x90, 0xEB, 0x3B};
    // With p = 0.12, index 0 is drawn 12% of the time and later opcodes less often. A draw of 32
    // or more, past the end of the table, has a probability of 0.88^32, about 1.7%, and yields a
    // call-form instruction instead.
    std::geometric_distribution<int> pick(0.12);
    std::size_t i = 0x400;
    while (i < codeEnd) {
        const int op = pick(rng);
        if (op < static_cast<int>(sizeof opcodes)) {
            b[i++] = opcodes[op];
        } else if (i + 5 <= codeEnd) {  // a call or jump with a near displacement
            b[i++] = 0xE8;
            PutLe(b, i, 0x401000 + rng() % 0x40000, 4);
            i += 4;
        } else {
            b[i++] = 0x90;
        }
    }
    static const char* strings[] = {"GetProcAddress", "LoadLibraryA", "kernel32.dll", "user32.dll", "MessageBoxW",
                                    "CreateFileW", "ReadFile", "CloseHandle", "%s\\%s", "Software\\Microsoft\\Windows",
                                    "RegOpenKeyExW", "VirtualAlloc", "ExitProcess", "GetModuleHandleA"};
    while (i < rdataEnd) {
        if (rng() % 3 == 0) {
            // One time in three this writes a run of up to eight four-byte values, each a multiple
            // of 4 from 0x402000 to 0x409FFC. The other times it writes one string, cut short at
            // rdataEnd and followed by a zero byte when that fits.
            for (int k = 0; k < 8 && i + 4 <= rdataEnd; ++k, i += 4) PutLe(b, i, 0x00402000 + (rng() % 0x2000) * 4, 4);
        } else {
            const std::string s = strings[rng() % std::size(strings)];
            for (char c : s) {
                if (i < rdataEnd) b[i++] = static_cast<std::uint8_t>(c);
            }
            if (i < rdataEnd) b[i++] = 0;
        }
    }
    // About one byte in 50 gets a random value; the rest keep the zero from construction.
    for (; i < dataEnd; ++i) {
        if (rng() % 50 == 0) b[i] = static_cast<std::uint8_t>(rng());
    }
    static const char16_t* texts[] = {u"Setup Wizard", u"Version", u"Cancel", u"&Next >", u"Copyright (C)",
                                      u"Please wait while the files are copied."};
    // The loop runs while two bytes still fit. The strings are written back to back as UTF-16 code
    // units without their terminators.
    while (i + 1 < kSampleSize) {
        for (const char16_t* t = texts[rng() % std::size(texts)]; *t != 0 && i + 1 < kSampleSize; ++t, i += 2) {
            PutLe(b, i, *t, 2);
        }
    }
    return b;
}

// Running prose: words of a small vocabulary in Zipf-like frequencies, punctuation and lines.
Bytes ProseText() {
    static const char* words[] = {"the", "of", "and", "to", "a", "in", "is", "that", "for", "it", "as", "was",
                                  "with", "be", "by", "on", "not", "he", "this", "are", "or", "his", "from", "at",
                                  "which", "but", "have", "an", "had", "they", "you", "were", "their", "one", "all",
                                  "we", "can", "her", "has", "there", "been", "if", "more", "when", "will", "would",
                                  "who", "so", "no", "scanner", "quarantine", "registry", "Windows", "process"};
    std::mt19937 rng(2);
    std::vector<double> weights;
    // Word k gets weight 1/k, so "the" is drawn twice as often as "of" and three times as often as
    // "and".
    for (std::size_t k = 1; k <= std::size(words); ++k) weights.push_back(1.0 / static_cast<double>(k));
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    Bytes b;
    b.reserve(kSampleSize);
    std::size_t lineLength = 0;
    bool capital = true;
    while (b.size() < kSampleSize) {
        std::string w = words[zipf(rng)];
        if (capital) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        capital = false;
        b.insert(b.end(), w.begin(), w.end());
        // The count includes one separator per word. Once it passes 72, the word is followed by
        // CRLF instead of a space.
        lineLength += w.size() + 1;
        // One draw in 20 adds a full stop, which also capitalises the next word. Another one in 20
        // adds a comma.
        const auto r = rng() % 20;
        if (r == 0) {
            b.push_back('.');
            capital = true;
        } else if (r == 1) {
            b.push_back(',');
        }
        if (lineLength > 72) {
            b.push_back('\r');
            b.push_back('\n');
            lineLength = 0;
        } else {
            b.push_back(' ');
        }
    }
    // The last word can overshoot the size, so the sample is cut back to exactly 4 MiB.
    b.resize(kSampleSize);
    return b;
}

// The function-local statics build each sample once, on first use, so generation stays outside
// every timing. Kind 0 selects the image; any other value selects the prose.
const Bytes& Sample(int kind) {
    static const Bytes pe = PeLikeImage();
    static const Bytes text = ProseText();
    return kind == 0 ? pe : text;
}

void BM_Encode(benchmark::State& state) {
    const Bytes& input = Sample(static_cast<int>(state.range(0)));
    classHuffman codec;
    std::size_t streamSize = 0;
    for (auto _ : state) {
        // EncodeByte replaces the buffer's contents with the stream, so each timed iteration
        // starts from a fresh copy of the input.
        Bytes buffer = input;
        codec.EncodeByte(buffer);
        streamSize = buffer.size();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    // The ratio is stream size over input size. For example, 2,516,582 bytes out of 4,194,304
    // reports 0.6.
    state.counters["ratio"] = static_cast<double>(streamSize) / static_cast<double>(input.size());
    state.SetLabel(state.range(0) == 0 ? "pe" : "text");
}

void BM_Decode(benchmark::State& state) {
    const Bytes& input = Sample(static_cast<int>(state.range(0)));
    classHuffman codec;
    // The stream is encoded once before the loop, so only decoding of a copy is timed.
    Bytes stream = input;
    codec.EncodeByte(stream);
    for (auto _ : state) {
        Bytes buffer = stream;
        // A failed decode marks the run as an error rather than reporting a time for it.
        if (!codec.DecodeByte(buffer)) state.SkipWithError("stream did not decode");
        benchmark::DoNotOptimize(buffer.data());
    }
    // Throughput in plain bytes produced, the figure that matters when releasing a record.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.SetLabel(state.range(0) == 0 ? "pe" : "text");
}

// Argument 0 runs the executable-like sample and argument 1 the prose.
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velnor
