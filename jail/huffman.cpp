#include "jail/huffman.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "files/bas_file.h"
#include "files/pending_file.h"
#include "platform/text.h"

namespace velnor {

namespace {

// ---------------------------------------------------------------- stream layout and limits

constexpr std::uint8_t kId0 = 0x48;  // 'H'
constexpr std::uint8_t kId1 = 0x45;  // 'E'
constexpr std::uint8_t kIdStored = 0x30;      // '0'
constexpr std::uint8_t kIdCompressed = 0x33;  // '3'
constexpr std::uint8_t kIdEnd = 0x0D;
constexpr std::size_t kIdSize = 4;
constexpr std::size_t kChecksumAt = 4;
constexpr std::size_t kLengthAt = 5;
constexpr std::size_t kCountAt = 9;
constexpr std::size_t kTableAt = 11;

constexpr int kSymbols = 256;
// Decoding tree nodes, root included: a complete code over 256 values needs 511, so a table
// that needs more cannot have come from an encoder.
constexpr int kMaxTreeNodes = 512;
// Codes up to this length decode with one table look-up; longer ones walk the tree.
constexpr int kLookupBits = 12;
// A window of 64 bits yields at most 64 bytes; with this much room left in the output the
// decoding loop needs no end check inside a window (two bytes are stored per look-up).
constexpr std::size_t kWindowRoom = 66;

constexpr std::size_t kCountStep = 1000;
constexpr std::size_t kPassStep = 10000;

// ---------------------------------------------------------------- little helpers

std::uint64_t LoadLe64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i) r |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        v = r;
    }
    return v;
}

void StoreLe64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint8_t XorAll(const std::uint8_t* p, std::size_t n) {
    std::uint64_t wide = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, sizeof v);
        wide ^= v;
    }
    std::uint8_t x = 0;
    for (int b = 0; b < 8; ++b) x ^= static_cast<std::uint8_t>(wide >> (8 * b));
    for (; i < n; ++i) x ^= p[i];
    return x;
}

// Rounds as the progress values always have: to the nearest integer, halves to even.
std::int16_t RoundHalfEven(double x) {
    const double down = std::floor(x);
    const double rest = x - down;
    double r = down;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(down, 2.0) != 0.0)) r = down + 1.0;
    return static_cast<std::int16_t>(r);
}

// Raises Progress only when the rounded value moves; a call starts from 0.
class ProgressMeter {
public:
    explicit ProgressMeter(std::function<void(std::int16_t)> listener) : listener_(std::move(listener)) {}
    bool Active() const { return static_cast<bool>(listener_); }
    void Report(double value) {
        if (!listener_) return;
        const std::int16_t rounded = RoundHalfEven(value);
        if (rounded == last_) return;
        last_ = rounded;
        listener_(rounded);
    }
    void Finish() {
        if (listener_ && last_ != 100) {
            last_ = 100;
            listener_(100);
        }
    }

private:
    // A copy, so a listener that replaces the event cannot pull the function from under us.
    std::function<void(std::int16_t)> listener_;
    std::int16_t last_ = 0;
};

double Share(std::size_t part, std::size_t whole) { return static_cast<double>(part) / static_cast<double>(whole); }

// ---------------------------------------------------------------- encoding

using Counts = std::array<std::uint32_t, kSymbols>;

// Four tables so that runs of one byte value do not serialise on a single counter.
void CountInto(const std::uint8_t* p, std::size_t n, std::uint32_t (&lanes)[4][kSymbols]) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++lanes[0][p[i]];
        ++lanes[1][p[i + 1]];
        ++lanes[2][p[i + 2]];
        ++lanes[3][p[i + 3]];
    }
    for (; i < n; ++i) ++lanes[0][p[i]];
}

Counts SumLanes(const std::uint32_t (&lanes)[4][kSymbols]) {
    Counts counts{};
    for (int v = 0; v < kSymbols; ++v) counts[v] = lanes[0][v] + lanes[1][v] + lanes[2][v] + lanes[3][v];
    return counts;
}

Counts CountBytes(const std::uint8_t* p, std::size_t n, ProgressMeter& progress) {
    std::uint32_t lanes[4][kSymbols] = {};
    if (progress.Active()) {
        for (std::size_t i = 0; i < n; i += kCountStep) {
            progress.Report(Share(i, n) * 7);
            CountInto(p + i, std::min(kCountStep, n - i), lanes);
        }
    } else {
        CountInto(p, n, lanes);
    }
    return SumLanes(lanes);
}

// A code of up to 255 bits; bit j of the code is bit j % 64 of word j / 64.
struct Code {
    std::array<std::uint64_t, 4> words{};
    int length = 0;
};

struct CodeBook {
    std::array<Code, kSymbols> codes;
    int maxLength = 0;
};

struct EncodeNode {
    std::int64_t weight = 0;
    std::int16_t parent = -1;
    std::int16_t first = -1;
    std::int16_t second = -1;
    std::int16_t value = -1;
};

void AssignCodes(const std::array<EncodeNode, 2 * kSymbols - 1>& nodes, int node, Code path, CodeBook& book) {
    const EncodeNode& n = nodes[node];
    if (n.value >= 0) {
        book.codes[n.value] = path;
        book.maxLength = std::max(book.maxLength, path.length);
        return;
    }
    Code next = path;
    ++next.length;
    AssignCodes(nodes, n.first, next, book);
    next.words[path.length / 64] |= std::uint64_t{1} << (path.length % 64);
    AssignCodes(nodes, n.second, next, book);
}

// The tree shape (and so every code) is part of the format: the candidate rules below decide
// which of several equal weights merge first, and the decoder of an old record expects exactly
// the codes they produce.
CodeBook BuildCodes(const Counts& counts) {
    std::array<EncodeNode, 2 * kSymbols - 1> nodes{};
    int created = 0;
    for (int v = 0; v < kSymbols; ++v) {
        if (counts[v] == 0) continue;
        nodes[created].weight = counts[v];
        nodes[created].value = static_cast<std::int16_t>(v);
        ++created;
    }
    for (int roots = created; roots > 1; --roots) {
        int a = -1, b = -1;
        for (int i = 0; i < created; ++i) {
            if (nodes[i].parent != -1) continue;
            if (a < 0) {
                a = i;
            } else if (b < 0) {
                b = i;
            } else {
                const std::int64_t w = nodes[i].weight, wa = nodes[a].weight, wb = nodes[b].weight;
                if (w < wa) {
                    if (w < wb && wa < wb) {
                        b = i;
                    } else {
                        a = i;
                    }
                } else if (w < wb) {
                    b = i;
                }
            }
        }
        EncodeNode& inner = nodes[created];
        inner.weight = nodes[a].weight + nodes[b].weight;
        inner.first = static_cast<std::int16_t>(a);
        inner.second = static_cast<std::int16_t>(b);
        nodes[a].parent = nodes[b].parent = static_cast<std::int16_t>(created);
        ++created;
    }
    CodeBook book;
    if (created > 0) AssignCodes(nodes, created - 1, Code{}, book);
    return book;
}

// Packs bits from the least significant bit of each byte upwards. Every Put stores eight bytes
// from the byte being filled on (bits not yet written are zero), so the buffer needs
// kSinkSlack bytes beyond the last section; a branch per flush would cost more than the store.
constexpr std::size_t kSinkSlack = 8;

class BitSink {
public:
    explicit BitSink(std::uint8_t* out) : out_(out) {}

    void Put(std::uint32_t bits, int length) {  // length <= 32, bits above it zero
        acc_ |= static_cast<std::uint64_t>(bits) << fill_;
        fill_ += length;
        StoreLe64(out_, acc_);
        out_ += fill_ >> 3;
        acc_ >>= fill_ & ~7;
        fill_ &= 7;
    }
    void PutCode(const Code& code) {
        for (int at = 0; at < code.length; at += 32) {
            const int piece = std::min(32, code.length - at);
            const std::uint64_t word = code.words[at / 64] >> (at % 64);
            const std::uint32_t mask = piece == 32 ? 0xFFFFFFFFu : ((1u << piece) - 1u);
            Put(static_cast<std::uint32_t>(word) & mask, piece);
        }
    }

    // Where the next whole byte goes; the bytes before it are complete.
    std::uint8_t* Position() const { return out_; }
    // Moves the byte being filled to `base` (its bits are kept), after the complete bytes have
    // been taken away.
    void Rebase(std::uint8_t* base) { out_ = base; }
    // The byte being filled, with its unwritten bits zero, and whether it holds any bit.
    std::uint8_t PartialByte() const { return static_cast<std::uint8_t>(acc_); }
    bool HasPartialByte() const { return fill_ != 0; }

private:
    std::uint8_t* out_;
    std::uint64_t acc_ = 0;
    int fill_ = 0;  // bits of the byte at out_ already taken, 0 to 7
};

void WriteData(const std::uint8_t* in, std::size_t n, const CodeBook& book, BitSink& out) {
    // A copy the compiler can keep in registers: the sink's stores could alias the original.
    BitSink sink = out;
    std::array<std::uint32_t, kSymbols> low{};
    std::array<std::uint8_t, kSymbols> length{};
    for (int v = 0; v < kSymbols; ++v) {
        low[v] = static_cast<std::uint32_t>(book.codes[v].words[0]);
        length[v] = static_cast<std::uint8_t>(book.codes[v].length);
    }
    if (book.maxLength <= 32) {
        for (std::size_t i = 0; i < n; ++i) sink.Put(low[in[i]], length[in[i]]);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t v = in[i];
            if (length[v] <= 32) {
                sink.Put(low[v], length[v]);
            } else {
                sink.PutCode(book.codes[v]);
            }
        }
    }
    out = sink;
}

// What encoding n bytes with these counts comes to: the codes, and the size of each part of a
// compressed stream, or that the data is stored as it is.
struct Plan {
    CodeBook book;
    int entries = 0;             // N, the values that have a code
    std::size_t codesAt = 0;     // offset of the code section
    std::size_t dataAt = 0;      // offset of the data section
    std::uint64_t dataBytes = 0;  // D
    bool stored = false;
};

Plan MakePlan(const Counts& counts, std::size_t n) {
    Plan plan;
    plan.book = BuildCodes(counts);
    std::uint64_t dataBits = 0, codeBits = 0;
    for (int v = 0; v < kSymbols; ++v) {
        if (plan.book.codes[v].length == 0) continue;
        dataBits += static_cast<std::uint64_t>(counts[v]) * static_cast<std::uint64_t>(plan.book.codes[v].length);
        codeBits += static_cast<std::uint64_t>(plan.book.codes[v].length);
        ++plan.entries;
    }
    plan.dataBytes = (dataBits + 7) / 8;
    plan.stored = plan.dataBytes == 0 || plan.dataBytes > n;
    plan.codesAt = kTableAt + 2 * static_cast<std::size_t>(plan.entries);
    plan.dataAt = plan.codesAt + static_cast<std::size_t>((codeBits + 7) / 8);
    return plan;
}

// Everything of a compressed stream before its data section, at `s` (plan.dataAt bytes and
// kSinkSlack more of room).
void WriteHead(std::uint8_t* s, const Plan& plan, std::uint8_t checksum, std::size_t n) {
    s[0] = kId0;
    s[1] = kId1;
    s[2] = kIdCompressed;
    s[3] = kIdEnd;
    s[kChecksumAt] = checksum;
    const std::uint32_t m = static_cast<std::uint32_t>(n);
    for (int i = 0; i < 4; ++i) s[kLengthAt + i] = static_cast<std::uint8_t>(m >> (8 * i));
    s[kCountAt] = static_cast<std::uint8_t>(plan.entries);
    s[kCountAt + 1] = static_cast<std::uint8_t>(plan.entries >> 8);
    std::size_t at = kTableAt;
    const CodeBook& book = plan.book;
    for (int v = 0; v < kSymbols; ++v) {
        if (book.codes[v].length == 0) continue;
        s[at++] = static_cast<std::uint8_t>(v);
        s[at++] = static_cast<std::uint8_t>(book.codes[v].length);
    }
    BitSink codes(s + plan.codesAt);
    for (int v = 0; v < kSymbols; ++v) {
        if (book.codes[v].length != 0) codes.PutCode(book.codes[v]);
    }
}

constexpr std::uint8_t kStoredId[kIdSize] = {kId0, kId1, kIdStored, kIdEnd};

void PutStored(Bytes& buffer, std::size_t n) {
    buffer.resize(n);
    buffer.insert(buffer.begin(), std::begin(kStoredId), std::end(kStoredId));
}

// ---------------------------------------------------------------- decoding

struct DecodeTree {
    std::int16_t child[kMaxTreeNodes][2];
    std::int16_t value[kMaxTreeNodes];
    int used = 1;
};

// One look-up decodes the next one or two codes when they fit into `bits` bits. An entry holds
// the length of all codes taken (bits 0-5, where a shift count can use it as it stands), their
// count (6-7), the first byte (8-15), the second (16-23) and the first code's length (24-27);
// 0 where the bits start a longer code or lead nowhere, which the tree walk then settles.
constexpr std::uint32_t MakeEntry(std::uint32_t count, std::uint32_t taken, std::uint32_t first, std::uint32_t second,
                                  std::uint32_t firstLength) {
    return taken | count << 6 | first << 8 | second << 16 | firstLength << 24;
}
constexpr int TakenBits(std::uint32_t e) { return static_cast<int>(e & 63); }
constexpr std::uint32_t TakenCount(std::uint32_t e) { return (e >> 6) & 3; }
constexpr std::uint8_t FirstByte(std::uint32_t e) { return static_cast<std::uint8_t>(e >> 8); }
constexpr std::uint8_t SecondByte(std::uint32_t e) { return static_cast<std::uint8_t>(e >> 16); }
constexpr int FirstLength(std::uint32_t e) { return static_cast<int>(e >> 24); }

struct LookupTable {
    std::array<std::uint32_t, std::size_t{1} << kLookupBits> entry{};
    int bits = 0;
};

void FillSingle(const DecodeTree& tree, int node, int depth, std::uint32_t code, LookupTable& table) {
    if (tree.value[node] >= 0) {
        const auto d = static_cast<std::uint32_t>(depth);
        const std::uint32_t e = MakeEntry(1, d, static_cast<std::uint32_t>(tree.value[node]), 0, d);
        for (std::uint32_t i = code; i < (std::uint32_t{1} << table.bits); i += std::uint32_t{1} << depth) {
            table.entry[i] = e;
        }
        return;
    }
    if (depth == table.bits) return;
    for (int bit = 0; bit < 2; ++bit) {
        const int c = tree.child[node][bit];
        if (c >= 0) FillSingle(tree, c, depth + 1, code | (static_cast<std::uint32_t>(bit) << depth), table);
    }
}

void BuildLookup(const DecodeTree& tree, int maxLength, LookupTable& table) {
    table.bits = std::min(kLookupBits, 2 * maxLength);
    FillSingle(tree, 0, 0, 0, table);
    // Pair each code with the one after it when both fit. The second look-up sees zeros above
    // the bits that remain, so only a second code no longer than those bits is taken. Downwards,
    // so that entry i >> length still holds a single code when entry i is paired.
    for (std::uint32_t i = (std::uint32_t{1} << table.bits); i-- > 0;) {
        const std::uint32_t first = table.entry[i];
        if (first == 0) continue;
        const int length = FirstLength(first);
        const std::uint32_t second = table.entry[i >> length];
        if (second == 0) continue;
        const int both = length + FirstLength(second);
        if (both > table.bits) continue;
        table.entry[i] = MakeEntry(2, static_cast<std::uint32_t>(both), FirstByte(first), FirstByte(second),
                                   static_cast<std::uint32_t>(length));
    }
}

class DataReader {
public:
    // `size` bytes of the data section are at `data`, and decoding goes on from bit `startBit`
    // of them, into `wanted` bytes at `out`.
    DataReader(const std::uint8_t* data, std::size_t size, const DecodeTree& tree, const LookupTable& table,
               std::uint8_t* out, std::size_t wanted, std::uint64_t startBit = 0)
        : data_(data), size_(size), totalBits_(static_cast<std::uint64_t>(size) * 8), tree_(tree), table_(table),
          out_(out), wanted_(wanted), pos_(startBit) {}

    std::size_t Produced() const { return produced_; }
    std::uint64_t BitPosition() const { return pos_; }

    // Decodes until all bytes are produced or the position has reached `stopBit` (it may run a
    // little past it). False when the bits lead to a missing child or the section ends inside
    // a code.
    bool Run(std::uint64_t stopBit) {
        // Locals, not members: the byte stores below may alias anything, and would otherwise
        // force every counter back to memory on each output byte.
        const int k = table_.bits;
        const std::uint64_t mask = (std::uint64_t{1} << k) - 1;
        const std::uint32_t* entry = table_.entry.data();
        const std::uint8_t* const data = data_;
        std::uint8_t* const out = out_;
        const std::size_t wanted = wanted_;
        std::size_t produced = produced_;
        std::uint64_t pos = pos_;
        bool ok = true;
        while (produced < wanted && pos < stopBit) {
            std::uint32_t e = 0;
            if ((pos >> 3) + 8 <= size_) {
                // At least 57 bits of the section are in the window; every look-up below uses
                // only bits that are really there.
                std::uint64_t window = LoadLe64(data + (pos >> 3)) >> (pos & 7);
                int available = 64 - static_cast<int>(pos & 7);
                if (wanted - produced >= kWindowRoom) {
                    while ((e = entry[window & mask]) != 0) {
                        out[produced] = FirstByte(e);
                        out[produced + 1] = SecondByte(e);
                        produced += TakenCount(e);
                        const int length = TakenBits(e);
                        window >>= length;
                        pos += static_cast<unsigned>(length);
                        available -= length;
                        if (available < k) break;
                    }
                } else {
                    while ((e = entry[window & mask]) != 0) {
                        out[produced++] = FirstByte(e);
                        const int length = FirstLength(e);
                        window >>= length;
                        pos += static_cast<unsigned>(length);
                        available -= length;
                        if (available < k || produced == wanted) break;
                    }
                }
            }
            if (e != 0) continue;
            if (!WalkOne(pos, produced)) {
                ok = false;
                break;
            }
        }
        produced_ = produced;
        pos_ = pos;
        return ok;
    }

private:
    bool WalkOne(std::uint64_t& pos, std::size_t& produced) {
        int node = 0;
        for (;;) {
            if (pos >= totalBits_) return false;
            const int bit = (data_[pos >> 3] >> (pos & 7)) & 1;
            ++pos;
            node = tree_.child[node][bit];
            if (node < 0) return false;
            if (tree_.value[node] >= 0) {
                out_[produced++] = static_cast<std::uint8_t>(tree_.value[node]);
                return true;
            }
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t totalBits_;
    const DecodeTree& tree_;
    const LookupTable& table_;
    std::uint8_t* out_;
    std::size_t wanted_;
    std::size_t produced_ = 0;
    std::uint64_t pos_;
};

// Outcome of parsing and checking the header and code table of a compressed stream.
struct Layout {
    std::uint8_t checksum = 0;
    std::size_t length = 0;     // M
    std::size_t dataStart = 0;  // offset of the data section
};

// Everything about a compressed stream of `size` bytes that can be checked before a byte is
// produced; the tree is built on the way. Reads nothing beyond the first `have` bytes at `s`,
// which must hold the whole code table and code section (kMaxHeadSize, or the whole stream).
bool ReadLayout(const std::uint8_t* s, std::size_t have, std::uint64_t size, Layout& layout, DecodeTree& tree,
                LookupTable& table) {
    if (have < kTableAt) return false;
    const std::int32_t m = static_cast<std::int32_t>(static_cast<std::uint32_t>(s[kLengthAt]) |
                                                     static_cast<std::uint32_t>(s[kLengthAt + 1]) << 8 |
                                                     static_cast<std::uint32_t>(s[kLengthAt + 2]) << 16 |
                                                     static_cast<std::uint32_t>(s[kLengthAt + 3]) << 24);
    const std::int16_t n = static_cast<std::int16_t>(s[kCountAt] | s[kCountAt + 1] << 8);
    if (m <= 0 || n < 1 || n > kSymbols) return false;
    const std::size_t codesAt = kTableAt + 2 * static_cast<std::size_t>(n);
    if (codesAt > have) return false;

    std::array<std::uint8_t, kSymbols> lengths{};
    for (int i = 0; i < n; ++i) lengths[s[kTableAt + 2 * i]] = s[kTableAt + 2 * i + 1];
    std::uint64_t codeBits = 0;
    int maxLength = 0;
    for (const std::uint8_t l : lengths) {
        codeBits += l;
        maxLength = std::max<int>(maxLength, l);
    }
    if (codeBits == 0) return false;
    const std::size_t dataStart = codesAt + static_cast<std::size_t>((codeBits + 7) / 8);
    if (dataStart > have) return false;
    // Every produced byte costs at least one bit: refuse before anything is sized by M.
    if (static_cast<std::uint64_t>(m) > (size - dataStart) * 8) return false;

    std::memset(tree.child, -1, sizeof tree.child);
    std::memset(tree.value, -1, sizeof tree.value);
    tree.used = 1;
    std::uint64_t bit = static_cast<std::uint64_t>(codesAt) * 8;
    for (int v = 0; v < kSymbols; ++v) {
        int node = 0;
        for (int j = 0; j < lengths[v]; ++j, ++bit) {
            if (tree.value[node] >= 0) return false;  // an earlier code is a prefix of this one
            const int b = (s[bit >> 3] >> (bit & 7)) & 1;
            if (tree.child[node][b] < 0) {
                if (tree.used == kMaxTreeNodes) return false;
                tree.child[node][b] = static_cast<std::int16_t>(tree.used++);
            }
            node = tree.child[node][b];
        }
        if (lengths[v] == 0) continue;
        if (tree.value[node] >= 0 || tree.child[node][0] >= 0 || tree.child[node][1] >= 0) return false;
        tree.value[node] = static_cast<std::int16_t>(v);
    }

    BuildLookup(tree, maxLength, table);

    layout.checksum = s[kChecksumAt];
    layout.length = static_cast<std::size_t>(m);
    layout.dataStart = dataStart;
    return true;
}

// ---------------------------------------------------------------- streams

// Reads exactly out.size() bytes at `offset`: Changed when the input ends before them.
StreamResult ReadPiece(const StreamReader& read, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.empty()) return StreamResult::Ok;
    const std::int64_t got = read(offset, out);
    if (got < 0) return StreamResult::ReadFailed;
    return static_cast<std::size_t>(got) == out.size() ? StreamResult::Ok : StreamResult::Changed;
}

// A data section is decoded a piece at a time; this many bytes are kept beyond the point where a
// piece stops, so that the longest code (255 bits) and a look-up window (8 bytes) that start
// before it end inside the piece.
constexpr std::size_t kStraddle = 40;
// The smallest piece a stream call works with.
constexpr std::size_t kMinPiece = 2 * kStraddle;

// One pass of the encoder over the input: the counts and checksum of what it read, each piece
// handed to `use` on the way.
struct Pass {
    Counts counts{};
    std::uint8_t checksum = 0;
};

template <class Use>
StreamResult ReadPass(const StreamReader& read, std::size_t n, Bytes& buffer, Pass& pass, Use use) {
    std::uint32_t lanes[4][kSymbols] = {};
    for (std::size_t at = 0; at < n;) {
        const std::span<std::uint8_t> part = std::span(buffer).first(std::min(buffer.size(), n - at));
        if (const StreamResult r = ReadPiece(read, at, part); r != StreamResult::Ok) return r;
        CountInto(part.data(), part.size(), lanes);
        pass.checksum ^= XorAll(part.data(), part.size());
        if (const StreamResult r = use(std::span<const std::uint8_t>(part)); r != StreamResult::Ok) return r;
        at += part.size();
    }
    pass.counts = SumLanes(lanes);
    return StreamResult::Ok;
}

// ---------------------------------------------------------------- files

// A file the codec reads, open for the length of a call. The codec's notion of an existing file
// is one whose length can be queried.
class InputFile {
public:
    enum class State { Ok, Missing, Empty, TooLarge };

    InputFile(basFile& files, std::string_view path) : files_(files), file_(files.OpenForRead(path)) {
        const std::int64_t length = !file_ ? -1 : files.FileSystem().Size(file_.Get());
        size_ = length < 0 ? 0 : static_cast<std::uint64_t>(length);
        state_ = length < 0 ? State::Missing
                 : length == 0 ? State::Empty
                 : length > INT32_MAX ? State::TooLarge
                                      : State::Ok;
    }

    State state() const { return state_; }
    std::uint64_t size() const { return size_; }
    StreamReader Reader() const {
        return [this](std::uint64_t offset, std::span<std::uint8_t> out) {
            return files_.Handles().ReadAt(file_.Get(), offset, out);
        };
    }

private:
    basFile& files_;
    platform::UniqueFile file_;
    std::uint64_t size_ = 0;
    State state_ = State::Missing;
};

StreamWriter WriterOf(PendingFile& file) {
    return [&file](std::span<const std::uint8_t> piece) { return file.Append(piece); };
}

bool Fail(HuffmanError* error, const HuffmanError& reason) {
    if (error != nullptr) *error = reason;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- classHuffman

bool classHuffman::EncodeByte(Bytes& ByteArray, std::int32_t ByteLen) {
    if (ByteLen < 0 || static_cast<std::size_t>(ByteLen) > ByteArray.size()) return false;
    const std::size_t n = static_cast<std::size_t>(ByteLen);
    if (n == 0) {
        PutStored(ByteArray, 0);
        return true;
    }
    ProgressMeter progress(Progress);
    const std::uint8_t* in = ByteArray.data();

    const Counts counts = CountBytes(in, n, progress);
    const Plan plan = MakePlan(counts, n);
    if (plan.stored) {
        PutStored(ByteArray, n);
        return true;
    }

    std::uint8_t checksum = 0;
    if (progress.Active()) {
        for (std::size_t i = 0; i < n; i += kPassStep) {
            progress.Report(Share(i, n) * 5 + 7);
            checksum ^= XorAll(in + i, std::min(kPassStep, n - i));
        }
    } else {
        checksum = XorAll(in, n);
    }

    const std::size_t streamSize = plan.dataAt + static_cast<std::size_t>(plan.dataBytes);
    Bytes stream(streamSize + kSinkSlack);
    std::uint8_t* s = stream.data();
    WriteHead(s, plan, checksum, n);
    const CodeBook& book = plan.book;

    BitSink data(s + plan.dataAt);
    if (progress.Active()) {
        for (std::size_t i = 0; i < n; i += kPassStep) {
            progress.Report(Share(i, n) * 88 + 12);
            WriteData(in + i, std::min(kPassStep, n - i), book, data);
        }
    } else {
        WriteData(in, n, book, data);
    }
    stream.resize(streamSize);
    progress.Finish();

    ByteArray.swap(stream);
    return true;
}

bool classHuffman::DecodeByte(Bytes& ByteArray, std::int32_t ByteLen, HuffmanError* error) {
    if (ByteLen < 0 || static_cast<std::size_t>(ByteLen) > ByteArray.size()) return Fail(error, kHuffmanCorrupt);
    const std::size_t size = static_cast<std::size_t>(ByteLen);
    const std::uint8_t* s = ByteArray.data();
    if (size < kIdSize || s[0] != kId0 || s[1] != kId1 || s[3] != kIdEnd ||
        (s[2] != kIdStored && s[2] != kIdCompressed)) {
        return Fail(error, kHuffmanNotHe3);
    }
    if (s[2] == kIdStored) {
        ByteArray.resize(size);
        ByteArray.erase(ByteArray.begin(), ByteArray.begin() + kIdSize);
        return true;
    }

    Layout layout;
    DecodeTree tree;
    LookupTable table;
    if (!ReadLayout(s, size, size, layout, tree, table)) return Fail(error, kHuffmanCorrupt);

    ProgressMeter progress(Progress);
    Bytes out(layout.length);
    DataReader reader(s + layout.dataStart, size - layout.dataStart, tree, table, out.data(), layout.length);
    if (progress.Active()) {
        // Progress follows the stream position of each data byte completed before the end.
        for (std::size_t p = (layout.dataStart / kPassStep + 1) * kPassStep; p <= size; p += kPassStep) {
            const std::uint64_t stopBit = static_cast<std::uint64_t>(p - layout.dataStart) * 8;
            if (!reader.Run(stopBit)) return Fail(error, kHuffmanCorrupt);
            if (reader.Produced() < layout.length || reader.BitPosition() > stopBit) {
                progress.Report(Share(p, size) * 89);
            }
            if (reader.Produced() == layout.length) break;
        }
    }
    if (!reader.Run(UINT64_MAX) || reader.Produced() != layout.length) return Fail(error, kHuffmanCorrupt);

    std::uint8_t checksum = 0;
    if (progress.Active()) {
        for (std::size_t j = 0; j < out.size(); j += kPassStep) {
            progress.Report(Share(j, out.size()) * 11 + 89);
            checksum ^= XorAll(out.data() + j, std::min(kPassStep, out.size() - j));
        }
    } else {
        checksum = XorAll(out.data(), out.size());
    }
    if (checksum != layout.checksum) return Fail(error, kHuffmanChecksum);
    progress.Finish();

    ByteArray.swap(out);
    return true;
}

std::optional<std::int64_t> He3PlainLength(std::span<const std::uint8_t> head, std::uint64_t streamSize) {
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), streamSize));
    const std::uint8_t* s = head.data();
    if (have < kIdSize || s[0] != kId0 || s[1] != kId1 || s[3] != kIdEnd) return std::nullopt;
    if (s[2] == kIdStored) return static_cast<std::int64_t>(streamSize - kIdSize);
    if (s[2] != kIdCompressed) return std::nullopt;
    Layout layout;
    DecodeTree tree;
    LookupTable table;
    if (!ReadLayout(s, have, streamSize, layout, tree, table)) return std::nullopt;
    return static_cast<std::int64_t>(layout.length);
}

StreamResult classHuffman::EncodeStream(std::uint64_t length, const StreamReader& read, const StreamWriter& write,
                                        std::size_t piece) {
    if (length > static_cast<std::uint64_t>(INT32_MAX)) return StreamResult::ReadFailed;
    const auto n = static_cast<std::size_t>(length);
    if (n == 0) return write(kStoredId) ? StreamResult::Ok : StreamResult::WriteFailed;
    piece = std::max(piece, kMinPiece);
    Bytes in(std::min(piece, n));

    Pass first;
    if (const StreamResult r = ReadPass(read, n, in, first, [](auto) { return StreamResult::Ok; });
        r != StreamResult::Ok) {
        return r;
    }
    const Plan plan = MakePlan(first.counts, n);

    Pass second;
    StreamResult result;
    if (plan.stored) {
        if (!write(kStoredId)) return StreamResult::WriteFailed;
        result = ReadPass(read, n, in, second, [&write](std::span<const std::uint8_t> part) {
            return write(part) ? StreamResult::Ok : StreamResult::WriteFailed;
        });
    } else {
        Bytes head(plan.dataAt + kSinkSlack);
        WriteHead(head.data(), plan, first.checksum, n);
        if (!write(std::span(head).first(plan.dataAt))) return StreamResult::WriteFailed;
        // A step of input gives at most `piece` bytes of codes; the sink stores eight bytes
        // beyond the byte it fills.
        const std::size_t step = std::max<std::size_t>(1, piece * 8 / static_cast<std::size_t>(plan.book.maxLength));
        Bytes out(piece + 1 + kSinkSlack);
        BitSink sink(out.data());
        result = ReadPass(read, n, in, second, [&](std::span<const std::uint8_t> part) {
            for (std::size_t i = 0; i < part.size(); i += step) {
                WriteData(part.data() + i, std::min(step, part.size() - i), plan.book, sink);
                const auto complete = static_cast<std::size_t>(sink.Position() - out.data());
                if (complete > 0 && !write(std::span(out).first(complete))) return StreamResult::WriteFailed;
                sink.Rebase(out.data());
            }
            return StreamResult::Ok;
        });
        if (result == StreamResult::Ok && sink.HasPartialByte()) {
            const std::uint8_t last = sink.PartialByte();
            if (!write(std::span(&last, 1))) return StreamResult::WriteFailed;
        }
    }
    if (result != StreamResult::Ok) return result;
    // Codes and checksum were chosen for what the first pass read.
    if (second.counts != first.counts || second.checksum != first.checksum) return StreamResult::Changed;
    return StreamResult::Ok;
}

StreamResult classHuffman::DecodeStream(std::uint64_t size, const StreamReader& read, const StreamWriter& write,
                                        HuffmanError* error, std::size_t piece) {
    piece = std::max(piece, kMinPiece);
    const auto corrupt = [error](const HuffmanError& reason) {
        Fail(error, reason);
        return StreamResult::Corrupt;
    };
    const auto readFailed = [](StreamResult r) { return r == StreamResult::Changed ? StreamResult::ReadFailed : r; };

    Bytes head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHe3MaxHeadSize)));
    if (const StreamResult r = ReadPiece(read, 0, head); r != StreamResult::Ok) return readFailed(r);
    if (head.size() < kIdSize || head[0] != kId0 || head[1] != kId1 || head[3] != kIdEnd ||
        (head[2] != kIdStored && head[2] != kIdCompressed)) {
        return corrupt(kHuffmanNotHe3);
    }
    if (head[2] == kIdStored) {
        Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(piece, size)));
        for (std::uint64_t at = kIdSize; at < size;) {
            const auto part = std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at)));
            if (const StreamResult r = ReadPiece(read, at, part); r != StreamResult::Ok) return readFailed(r);
            if (!write(part)) return StreamResult::WriteFailed;
            at += part.size();
        }
        return StreamResult::Ok;
    }

    Layout layout;
    DecodeTree tree;
    LookupTable table;
    if (!ReadLayout(head.data(), head.size(), size, layout, tree, table)) return corrupt(kHuffmanCorrupt);
    Bytes().swap(head);

    Bytes in(piece + kStraddle);
    Bytes out(piece);
    std::uint64_t next = layout.dataStart;  // the stream offset of the next byte to read
    std::size_t have = 0;                   // bytes in `in`
    std::uint64_t bit = 0;                  // the decoding position in `in`
    std::size_t produced = 0;
    std::uint8_t checksum = 0;
    while (produced < layout.length) {
        // Keep what is not decoded yet and read more behind it.
        const auto used = static_cast<std::size_t>(bit >> 3);
        std::memmove(in.data(), in.data() + used, have - used);
        have -= used;
        bit &= 7;
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(in.size() - have, size - next));
        if (const StreamResult r = ReadPiece(read, next, std::span(in).subspan(have, room)); r != StreamResult::Ok) {
            return readFailed(r);
        }
        have += room;
        next += room;
        const bool last = next == size;
        const std::uint64_t stop = last ? UINT64_MAX : static_cast<std::uint64_t>(have - kStraddle) * 8;
        DataReader reader(in.data(), have, tree, table, out.data(), std::min(out.size(), layout.length - produced), bit);
        if (!reader.Run(stop)) return corrupt(kHuffmanCorrupt);
        const std::size_t got = reader.Produced();
        if (got == 0 && last) return corrupt(kHuffmanCorrupt);
        checksum ^= XorAll(out.data(), got);
        if (got > 0 && !write(std::span(out).first(got))) return StreamResult::WriteFailed;
        produced += got;
        bit = reader.BitPosition();
    }
    if (checksum != layout.checksum) return corrupt(kHuffmanChecksum);
    return StreamResult::Ok;
}

bool classHuffman::EncodeFile(basFile& files, std::string_view SourceFile, std::string_view DestFile,
                              HuffmanError* error) {
    const InputFile source(files, SourceFile);
    switch (source.state()) {
        case InputFile::State::Missing: return Fail(error, kHuffmanEncodeNoSource);
        case InputFile::State::Empty: return Fail(error, kHuffmanEncodeEmptySource);
        case InputFile::State::TooLarge: return Fail(error, kHuffmanEncodeReadFailed);
        case InputFile::State::Ok: break;
    }
    PendingFile dest(files, DestFile);
    switch (EncodeStream(source.size(), source.Reader(), WriterOf(dest))) {
        case StreamResult::Ok: break;
        case StreamResult::WriteFailed: return Fail(error, kHuffmanEncodeWriteFailed);
        case StreamResult::ReadFailed:
        case StreamResult::Corrupt:
        case StreamResult::Changed: return Fail(error, kHuffmanEncodeReadFailed);
    }
    return dest.Commit() || Fail(error, kHuffmanEncodeWriteFailed);
}

bool classHuffman::DecodeFile(basFile& files, std::string_view SourceFile, std::string_view DestFile,
                              HuffmanError* error) {
    const InputFile source(files, SourceFile);
    if (source.state() == InputFile::State::Missing) return Fail(error, kHuffmanDecodeNoSource);
    // An empty file is no stream: the decoder says so.
    PendingFile dest(files, DestFile);
    switch (DecodeStream(source.size(), source.Reader(), WriterOf(dest), error)) {
        case StreamResult::Ok: break;
        case StreamResult::Corrupt: return false;
        case StreamResult::WriteFailed: return Fail(error, kHuffmanDecodeWriteFailed);
        case StreamResult::ReadFailed:
        case StreamResult::Changed: return Fail(error, kHuffmanDecodeReadFailed);
    }
    return dest.Commit() || Fail(error, kHuffmanDecodeWriteFailed);
}

std::string classHuffman::EncodeString(std::string_view text) {
    const std::string ansi = platform::Utf8ToAnsi(text);
    Bytes bytes(ansi.begin(), ansi.end());
    EncodeByte(bytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string classHuffman::DecodeString(std::string_view stream, HuffmanError* error) {
    Bytes bytes(stream.begin(), stream.end());
    if (!DecodeByte(bytes, error)) return {};
    return platform::AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace velnor
