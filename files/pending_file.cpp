#include "files/pending_file.h"

#include <algorithm>

#include "files/bas_file.h"

namespace velnor {

using namespace platform;

namespace {

// How often a temporary name is drawn anew when another writer holds the one drawn.
constexpr int kTemporaryNameAttempts = 16;
// The attribute bits a file can be given back.
constexpr std::uint32_t kSettableBits = attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive;

// Puts `source` in the place of `target`. The target's attributes are cleared first (the system
// refuses to replace a read-only file) and given back when the replace fails anyway.
bool ReplaceInPlace(IFileSystem& fs, std::string_view source, std::string_view target) {
    const std::uint32_t old = fs.GetAttributes(target);
    const bool hadAttributes = old != attr::kInvalid && (old & kSettableBits & ~attr::kArchive) != 0;
    if (hadAttributes) fs.SetAttributes(target, attr::kNormal);
    if (fs.ReplaceFile(source, target)) return true;
    if (hadAttributes) fs.SetAttributes(target, old & kSettableBits);
    return false;
}

// A new file beside `target` under a name nobody else holds; empty when none could be created.
UniqueFile CreateBeside(basFile& files, IFileSystem& fs, std::string_view target, std::string& path) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        path = files.TemporaryNameBeside(target);
        if (UniqueFile file(fs, fs.CreateNew(path)); file) return file;
    }
    path.clear();
    return {};
}

}  // namespace

// ------------------------------------------------------------------------ PendingFile

PendingFile::PendingFile(basFile& files, std::string_view target, Mode mode)
    : files_(files), fs_(files.FileSystem()), target_(target), mode_(mode) {
    if (mode == Mode::Replace) {
        // Exclusively created, so that another instance writing the same target at the same
        // time uses a file of its own.
        file_ = CreateBeside(files_, fs_, target_, written_);
    } else {
        file_ = UniqueFile(fs_, fs_.CreateNew(target_));
        if (file_) written_ = target_;
    }
}

PendingFile::PendingFile(basFile& files, platform::FileObject& folder, std::string_view name, Mode mode)
    : files_(files), fs_(files.FileSystem()), folder_(&folder), target_(name), mode_(mode) {
    if (mode == Mode::Replace) {
        for (int attempt = 0; attempt < kTemporaryNameAttempts && !file_; ++attempt) {
            written_ = files_.TemporaryNameBeside(target_);
            file_ = UniqueFile(fs_, folder.CreateNewIn(written_));
        }
    } else {
        file_ = UniqueFile(fs_, folder.CreateNewIn(target_));
        written_ = target_;
    }
    if (!file_) written_.clear();
}

bool PendingFile::ReplaceTarget() {
    if (folder_ != nullptr) return folder_->RenameIn(written_, target_);
    return ReplaceInPlace(fs_, written_, target_);
}

void PendingFile::RemoveWritten() {
    if (folder_ != nullptr) {
        folder_->DeleteIn(written_);
    } else {
        fs_.DeleteFile(written_);
    }
}

PendingFile::~PendingFile() {
    if (!committed_) Discard();
}

bool PendingFile::Append(std::span<const std::uint8_t> data) {
    if (!Good()) return false;
    if (data.empty()) return true;
    if (fs_.WriteAt(file_.Get(), size_, data) != static_cast<std::int64_t>(data.size())) {
        spoiled_ = true;
        return false;
    }
    size_ += data.size();
    return true;
}

bool PendingFile::ReadsBack(std::span<const std::uint8_t> expected) {
    if (!Good() || size_ != expected.size()) return false;
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(expected.size(), 1 << 16));
    for (std::uint64_t at = 0; at < expected.size();) {
        const std::size_t want = std::min<std::size_t>(buffer.size(), expected.size() - at);
        const auto piece = std::span<std::uint8_t>(buffer.data(), want);
        if (!ReadExactAt(fs_, file_.Get(), at, piece) ||
            !std::equal(piece.begin(), piece.end(), expected.begin() + static_cast<std::ptrdiff_t>(at))) {
            return false;
        }
        at += want;
    }
    return true;
}

bool PendingFile::Finish() {
    if (finished_) return !written_.empty();
    if (!Good()) {
        Discard();
        return false;
    }
    bool ok = fs_.Flush(file_.Get());
    ok = file_.Close() && ok;
    finished_ = true;
    if (!ok) Discard();
    return ok;
}

bool PendingFile::Commit() {
    if (committed_) return true;
    if (!Finish()) return false;
    if (mode_ == Mode::Replace && !ReplaceTarget()) {
        Discard();
        return false;
    }
    committed_ = true;
    return true;
}

void PendingFile::Discard() {
    file_.Close();
    finished_ = true;
    if (!committed_ && !written_.empty()) RemoveWritten();
    written_.clear();
}

std::string NumberedName(std::string_view name, int n) {
    if (n <= 1) return std::string(name);
    const std::size_t dot = name.find_last_of('.');
    const std::size_t at = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    return std::string(name.substr(0, at)) + " (" + std::to_string(n) + ")" + std::string(name.substr(at));
}

std::unique_ptr<PendingFile> CreateUnderFreeName(basFile& files, platform::FileObject& folder, std::string_view name) {
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const std::string candidate = NumberedName(name, n);
        if (folder.HasName(candidate)) continue;
        auto file = std::make_unique<PendingFile>(files, folder, candidate, PendingFile::Mode::CreateNew);
        if (file->Good()) return file;
        // Taken between the look and the create: the next name; anything else is final.
        if (!folder.HasName(candidate)) return nullptr;
    }
    return nullptr;
}

// ------------------------------------------------------------------------ PendingFileSet

PendingFile& PendingFileSet::Add(std::string_view target) {
    members_.push_back(std::make_unique<PendingFile>(files_, target));
    return *members_.back();
}

void PendingFileSet::DiscardAll() {
    for (auto& member : members_) member->Discard();
}

bool PendingFileSet::CommitAll() {
    IFileSystem& fs = files_.FileSystem();
    for (auto& member : members_) {
        if (!member->Finish()) {
            DiscardAll();
            return false;
        }
    }
    // A copy of every target there is, taken before any is replaced.
    std::vector<std::string> copies(members_.size());
    const auto dropCopies = [&fs, &copies](std::size_t from) {
        for (std::size_t i = from; i < copies.size(); ++i) {
            if (!copies[i].empty()) fs.DeleteFile(copies[i]);
        }
    };
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const std::string& target = members_[i]->target_;
        if (!files_.IsExistingFile(target)) continue;
        std::string copy;
        for (int attempt = 0; attempt < kTemporaryNameAttempts && copy.empty(); ++attempt) {
            const std::string name = files_.TemporaryNameBeside(target);
            if (!files_.IsExistingFile(name)) copy = name;
        }
        if (copy.empty() || !fs.CopyFile(target, copy, false)) {
            // A copy cut short by a full disk may be left behind: it is ours to remove.
            if (!copy.empty()) fs.DeleteFile(copy);
            dropCopies(0);
            DiscardAll();
            return false;
        }
        copies[i] = copy;
    }
    for (std::size_t i = 0; i < members_.size(); ++i) {
        PendingFile& member = *members_[i];
        if (ReplaceInPlace(fs, member.written_, member.target_)) {
            member.committed_ = true;
            continue;
        }
        // Put back what was replaced already: the copy where there was a file, nothing where
        // there was none.
        for (std::size_t j = 0; j < i; ++j) {
            PendingFile& done = *members_[j];
            if (copies[j].empty()) {
                fs.DeleteFile(done.target_);
            } else if (ReplaceInPlace(fs, copies[j], done.target_)) {
                copies[j].clear();
            }
        }
        dropCopies(0);
        for (std::size_t j = i; j < members_.size(); ++j) members_[j]->Discard();
        return false;
    }
    dropCopies(0);
    return true;
}

}  // namespace velnor
