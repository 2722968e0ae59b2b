#include "engine/file_bytes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velnor {

FileBytes::FileBytes(classFile& files, FileHandle file, std::int64_t size) : files_(files), file_(file), size_(size) {}

FileBytes::FileBytes(classFile& files, FileHandle file) : FileBytes(files, file, files.FullSize(file)) {}

bool FileBytes::LoadHead() {
    if (headLength_ < 0) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(size_, kHeadSize));
        const std::int64_t got =
            want > 0 ? files_.ReadAt(file_, 0, std::span(head_).first(static_cast<std::size_t>(want))) : 0;
        headLength_ = static_cast<std::int32_t>(std::max<std::int64_t>(got, 0));
    }
    return headLength_ > 0;
}

std::size_t FileBytes::ReadUpTo(std::int64_t offset, std::span<std::uint8_t> out) {
    if (size_ <= 0 || offset < 0 || offset >= size_ || out.empty()) return 0;
    const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), size_ - offset);
    if (offset + count <= kHeadSize && LoadHead() && offset + count <= headLength_) {
        std::memcpy(out.data(), head_.data() + offset, static_cast<std::size_t>(count));
        return static_cast<std::size_t>(count);
    }
    // Bounded by the size taken at open: the classic read's own size query would cost one more
    // system call per read on the hottest path of a scan.
    const std::int64_t got =
        files_.ReadAt(file_, static_cast<std::uint64_t>(offset), out.first(static_cast<std::size_t>(count)));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool FileBytes::ReadExact(std::int64_t offset, std::span<std::uint8_t> out) {
    if (out.empty()) return offset >= 0 && offset <= size_;
    if (offset < 0 || offset > size_ - static_cast<std::int64_t>(out.size())) return false;
    return ReadUpTo(offset, out) == out.size();
}

namespace {

// Reads [from, to) of the file in pieces through `scratch` and hands each piece, with its offset,
// to `visit` until it answers true. Each piece after the first begins `overlap` bytes before the
// end of the one before it, so that any run of up to overlap + 1 bytes lies wholly in one piece.
// False when a read failed.
template <class Visit>
bool ForEachPiece(FileBytes& file, std::int64_t from, std::int64_t to, std::size_t overlap,
                  std::span<std::uint8_t> scratch, Visit visit) {
    for (std::int64_t pos = from; pos < to;) {
        const std::int64_t piece = std::min<std::int64_t>(static_cast<std::int64_t>(scratch.size()), to - pos);
        const auto block = scratch.first(static_cast<std::size_t>(piece));
        if (!file.ReadExact(pos, block)) return false;
        if (visit(pos, std::string_view(reinterpret_cast<const char*>(block.data()), block.size()))) return true;
        if (pos + piece >= to) break;
        pos += piece - static_cast<std::int64_t>(overlap);
    }
    return true;
}

}  // namespace

std::int64_t FileBytes::Find(std::int64_t from, std::int64_t to, std::span<const std::uint8_t> pattern,
                             std::span<std::uint8_t> scratch) {
    const auto length = static_cast<std::int64_t>(pattern.size());
    from = std::max<std::int64_t>(from, 0);
    to = std::min<std::int64_t>(to, size_);
    if (length == 0 || scratch.size() < pattern.size() * 2 || to - from < length) return -1;
    const std::string_view needle(reinterpret_cast<const char*>(pattern.data()), pattern.size());
    std::int64_t found = -1;
    const bool read = ForEachPiece(*this, from, to, pattern.size() - 1, scratch, [&](std::int64_t pos, std::string_view hay) {
        const std::size_t at = hay.find(needle);
        if (at != std::string_view::npos) found = pos + static_cast<std::int64_t>(at);
        return found >= 0;
    });
    return read ? found : -2;
}

bool FileBytes::FindEach(std::int64_t to, std::span<Needle> needles, std::span<std::uint8_t> scratch) {
    to = std::min<std::int64_t>(to, size_);
    std::size_t longest = 0;
    std::int64_t from = to;
    for (const Needle& n : needles) {
        longest = std::max(longest, n.text.size());
        from = std::min(from, std::max<std::int64_t>(n.from, 0));
    }
    if (scratch.size() < longest * 2) return false;
    return ForEachPiece(*this, from, to, longest == 0 ? 0 : longest - 1, scratch, [&](std::int64_t pos, std::string_view hay) {
        bool all = true;
        for (Needle& n : needles) {
            const auto start = static_cast<std::size_t>(std::max<std::int64_t>(n.from - pos, 0));
            if (!n.found && start < hay.size()) n.found = hay.find(n.text, start) != std::string_view::npos;
            all = all && n.found;
        }
        return all;
    });
}

}  // namespace velnor
