// The Linux file binding with faults a test injects: files that will not be deleted (as a file
// another program holds open), attributes that will not change, and a write that fails at a
// chosen point (the n-th operation that writes: a write, a new file, a flush, a copy, a replace
// or a new folder), so that a test can fail every step of a repair in turn.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/posix/posix_files.h"

namespace velnor::test_support {

class FaultyFileSystem : public platform::posix::PosixFileSystem {
public:
    // Paths (drive texts) whose deletion fails.
    std::function<bool(std::string_view path)> refuseDelete;
    // Paths whose attributes cannot be set.
    std::function<bool(std::string_view path)> refuseAttributes;
    // The write operation with this number (1 = the first from now on) fails, and so does every one
    // after it while `failingStays`; 0: none fails.
    int failWriteNumber = 0;
    bool failingStays = false;
    // Write operations seen since the last ArmWriteFault (failed ones included).
    int writeOperations = 0;

    void ArmWriteFault(int number, bool stays = false) {
        failWriteNumber = number;
        failingStays = stays;
        writeOperations = 0;
    }
    // Whether the armed fault struck.
    bool WriteFaultStruck() const { return failWriteNumber != 0 && writeOperations >= failWriteNumber; }

    std::int64_t WriteAt(platform::FileHandle handle, std::uint64_t offset, std::span<const std::uint8_t> data) override {
        if (WriteFails()) {
            // A disk that fills up: part of the data lands, the rest does not.
            const std::size_t half = data.size() / 2;
            if (half > 0) PosixFileSystem::WriteAt(handle, offset, data.first(half));
            return static_cast<std::int64_t>(half);
        }
        return PosixFileSystem::WriteAt(handle, offset, data);
    }
    bool Flush(platform::FileHandle handle) override { return !WriteFails() && PosixFileSystem::Flush(handle); }
    bool Truncate(platform::FileHandle handle, std::uint64_t size) override {
        return !WriteFails() && PosixFileSystem::Truncate(handle, size);
    }
    platform::FileHandle CreateNew(std::string_view path) override {
        return WriteFails() ? 0 : PosixFileSystem::CreateNew(path);
    }
    bool ReplaceFile(std::string_view source, std::string_view target) override {
        return !WriteFails() && PosixFileSystem::ReplaceFile(source, target);
    }
    bool CopyFile(std::string_view source, std::string_view target, bool overwrite) override {
        return !WriteFails() && PosixFileSystem::CopyFile(source, target, overwrite);
    }
    bool CreateFolder(std::string_view path) override { return !WriteFails() && PosixFileSystem::CreateFolder(path); }
    bool DeleteFile(std::string_view path) override {
        return !(refuseDelete && refuseDelete(path)) && PosixFileSystem::DeleteFile(path);
    }
    bool SetAttributes(std::string_view path, std::uint32_t attributes) override {
        return !(refuseAttributes && refuseAttributes(path)) && PosixFileSystem::SetAttributes(path, attributes);
    }

private:
    bool WriteFails() {
        if (failWriteNumber == 0) return false;
        ++writeOperations;
        return writeOperations == failWriteNumber || (failingStays && writeOperations > failWriteNumber);
    }
};

}  // namespace velnor::test_support
