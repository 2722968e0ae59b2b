// A test's file system with faults that are hard to make for real: a disk that fills up in the
// middle of a write, a flush or a replace that the system refuses, a delete that does not happen,
// a file that someone changes while it is being read. Everything else passes to the real file
// system underneath. The write faults hit only files created new (CreateNew): the temporaries and
// records the program writes, never the files it reads. Attributes can be refused too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "model/context.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace velnor::test_support {

class FaultyFiles : public platform::IFileSystem {
public:
    explicit FaultyFiles(platform::IFileSystem& inner) : inner_(inner) {}

    // The Nth write to a new file (1-based; 0: none) stores half of its bytes and fails, as a
    // full disk does; with `diskFull` every such write does.
    int failWrite = 0;
    bool diskFull = false;
    bool refuseCreate = false;
    bool refuseFlush = false;
    // The Nth replace (1-based; 0: none) is refused; with `refuseEveryReplace` each one is.
    int failReplace = 0;
    bool refuseEveryReplace = false;
    bool refuseCopy = false;
    bool refuseDelete = false;
    // Attributes that will not change (a file system that keeps none, a file someone holds).
    bool refuseAttributes = false;
    // Called after every read of an open file, with the path it was opened by and the offset
    // read: a test changes the file there, as another program writing it would.
    std::function<void(std::string_view path, std::uint64_t offset)> afterRead;
    // Reads of a file opened to be read (not one created new) stop at this offset (-1: never), as
    // an I/O error part-way does: a read across it returns the bytes before it, a read from it on
    // fails.
    std::int64_t readFailsAt = -1;
    // Write faults also hit this one file opened by Open (a file changed in place).
    std::string faultyOpenPath;
    // Every size query, read and write of an open file throws std::bad_alloc, as an allocation
    // between the open and the close would.
    bool throwOnAccess = false;

    int opens = 0;     // files opened or created so far
    int writes = 0;    // writes to new files so far
    int replaces = 0;  // replaces tried so far

    // No fault any more, and the counts start again.
    void Heal() {
        failWrite = 0;
        diskFull = refuseCreate = refuseFlush = refuseEveryReplace = refuseCopy = refuseDelete = refuseAttributes = false;
        failReplace = 0;
        afterRead = nullptr;
        faultyOpenPath.clear();
        readFailsAt = -1;
        throwOnAccess = false;
        opens = writes = replaces = 0;
    }

    platform::FileHandle CreateNew(std::string_view path) override {
        if (refuseCreate) return 0;
        const platform::FileHandle h = inner_.CreateNew(path);
        if (h != 0) created_.insert(h), open_.insert(h), ++opens;
        return h;
    }
    platform::FileHandle Open(std::string_view path, platform::OpenMode mode) override {
        const platform::FileHandle h = inner_.Open(path, mode);
        if (h != 0) {
            open_.insert(h), ++opens;
            paths_[h] = std::string(path);
            if (!faultyOpenPath.empty() && path == faultyOpenPath) created_.insert(h);
        }
        return h;
    }
    std::int64_t WriteAt(platform::FileHandle h, std::uint64_t offset, std::span<const std::uint8_t> data) override {
        ThrowWhenAsked();
        if (created_.count(h) != 0) {
            ++writes;
            if (diskFull || writes == failWrite) {
                inner_.WriteAt(h, offset, data.first(data.size() / 2));
                return -1;
            }
        }
        return inner_.WriteAt(h, offset, data);
    }
    std::int64_t ReadAt(platform::FileHandle h, std::uint64_t offset, std::span<std::uint8_t> out) override {
        ThrowWhenAsked();
        if (readFailsAt >= 0 && paths_.count(h) != 0) {
            const auto stop = static_cast<std::uint64_t>(readFailsAt);
            if (offset >= stop) return -1;
            out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), stop - offset)));
        }
        const std::int64_t got = inner_.ReadAt(h, offset, out);
        if (afterRead) {
            const auto at = paths_.find(h);
            if (at != paths_.end()) afterRead(at->second, offset);
        }
        return got;
    }
    bool Flush(platform::FileHandle h) override {
        return !(created_.count(h) != 0 && refuseFlush) && inner_.Flush(h);
    }
    bool Close(platform::FileHandle h) override {
        open_.erase(h);
        created_.erase(h);
        paths_.erase(h);
        return inner_.Close(h);
    }
    bool ReplaceFile(std::string_view s, std::string_view t) override {
        ++replaces;
        if (refuseEveryReplace || replaces == failReplace) return false;
        return inner_.ReplaceFile(s, t);
    }
    bool CopyFile(std::string_view s, std::string_view t, bool o) override {
        return !refuseCopy && inner_.CopyFile(s, t, o);
    }
    bool DeleteFile(std::string_view p) override { return !refuseDelete && inner_.DeleteFile(p); }

    std::int64_t Size(platform::FileHandle h) override {
        ThrowWhenAsked();
        return inner_.Size(h);
    }
    bool Truncate(platform::FileHandle h, std::uint64_t s) override { return inner_.Truncate(h, s); }
    bool Stamp(platform::FileHandle h, platform::FileStamp& s) override { return inner_.Stamp(h, s); }
    std::unique_ptr<platform::DirectorySearch> Search(std::string_view f) override { return inner_.Search(f); }
    std::uint32_t GetAttributes(std::string_view p) override { return inner_.GetAttributes(p); }
    bool SetAttributes(std::string_view p, std::uint32_t a) override { return !refuseAttributes && inner_.SetAttributes(p, a); }
    bool CreateFolder(std::string_view p) override { return inner_.CreateFolder(p); }
    bool RemoveFolder(std::string_view p) override { return inner_.RemoveFolder(p); }
    platform::DriveType GetDriveType(std::string_view r) override { return inner_.GetDriveType(r); }
    std::string VolumeLabel(std::string_view r) override { return inner_.VolumeLabel(r); }
    std::string QueryDosDevice(std::string_view d) override { return inner_.QueryDosDevice(d); }

    std::unique_ptr<platform::FileObject> OpenBeneath(std::string_view root, std::string_view path,
                                                      platform::ObjectAccess access) override {
        auto object = inner_.OpenBeneath(root, path, access);
        if (!object) return nullptr;
        ++opens;
        return std::make_unique<FaultyObject>(*this, std::move(object), std::string(path));
    }
    std::string FailureText() const override { return inner_.FailureText(); }

    // Files opened or created and not closed yet.
    std::size_t OpenFiles() const { return open_.size(); }

private:
    // An object opened again, with the same faults: what it creates is a new file, its renames
    // are replaces, its deletes and attributes can be refused.
    class FaultyObject : public platform::FileObject {
    public:
        FaultyObject(FaultyFiles& files, std::unique_ptr<platform::FileObject> inner, std::string path)
            : files_(files), inner_(std::move(inner)), path_(std::move(path)) {
            if (inner_->Handle() != 0) files_.paths_[inner_->Handle()] = path_;
        }
        ~FaultyObject() override { files_.paths_.erase(inner_->Handle()); }
        platform::FileHandle Handle() const override { return inner_->Handle(); }
        bool IsFolder() const override { return inner_->IsFolder(); }
        bool HeldAgainstWriters() const override { return inner_->HeldAgainstWriters(); }
        std::uint32_t Attributes() override { return inner_->Attributes(); }
        bool SetAttributes(std::uint32_t a) override { return !files_.refuseAttributes && inner_->SetAttributes(a); }
        bool Delete() override {
            if (files_.refuseDelete) return false;
            files_.paths_.erase(inner_->Handle());
            return inner_->Delete();
        }
        platform::FileHandle CreateNewIn(std::string_view name) override {
            if (files_.refuseCreate) return 0;
            const platform::FileHandle h = inner_->CreateNewIn(name);
            if (h != 0) files_.created_.insert(h), files_.open_.insert(h), ++files_.opens;
            return h;
        }
        std::unique_ptr<platform::FileObject> FolderIn(std::string_view name, bool create) override {
            auto child = inner_->FolderIn(name, create);
            if (!child) return nullptr;
            return std::make_unique<FaultyObject>(files_, std::move(child), path_ + "\\" + std::string(name));
        }
        bool RenameIn(std::string_view from, std::string_view to) override {
            ++files_.replaces;
            if (files_.refuseEveryReplace || files_.replaces == files_.failReplace) return false;
            return inner_->RenameIn(from, to);
        }
        bool DeleteIn(std::string_view name) override { return !files_.refuseDelete && inner_->DeleteIn(name); }
        bool HasName(std::string_view name) override { return inner_->HasName(name); }

    private:
        FaultyFiles& files_;
        std::unique_ptr<platform::FileObject> inner_;
        std::string path_;
    };

    void ThrowWhenAsked() const {
        if (throwOnAccess) throw std::bad_alloc();
    }

    platform::IFileSystem& inner_;
    std::set<platform::FileHandle> open_;
    std::set<platform::FileHandle> created_;
    std::map<platform::FileHandle, std::string> paths_;
};

// A program's context over another one's machine, with the faulty file system in place of its own.
struct FaultyContext {
    explicit FaultyContext(const platform::Platform& real)
        : files(real.files),
          platform{files,     real.system,  real.shell,    real.dialogs,    real.tray,
                   real.loop, real.widgets, real.registry, real.protection, real.network,
                   real.processes, real.services, real.shellWindows},
          ctx(platform) {}
    FaultyFiles files;
    platform::Platform platform;
    Context ctx;
};

}  // namespace velnor::test_support
