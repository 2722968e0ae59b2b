// A temporary folder seen as drive T: through the posix file system, with the headless platform
// around it and a count of the bytes the engine reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/file_check_context.h"
#include "files/bas_file.h"
#include "platform/headless/headless_platform.h"
#include "platform/posix/posix_files.h"

namespace velnor::test_support {

// Forwards to the posix file system and counts what is read.
class CountingFileSystem : public platform::posix::PosixFileSystem {
public:
    // Counts every call, including failed and short reads. largestRead keeps the size of the
    // buffer asked for, not the bytes returned, so tests can bound the piece size a reader
    // requests. bytesRead adds only positive results, so a failure or an end-of-file read of 0
    // adds nothing.
    std::int64_t ReadAt(platform::FileHandle handle, std::uint64_t offset, std::span<std::uint8_t> out) override {
        ++reads;
        largestRead = std::max<std::uint64_t>(largestRead, out.size());
        const std::int64_t got = PosixFileSystem::ReadAt(handle, offset, out);
        if (got > 0) bytesRead += static_cast<std::uint64_t>(got);
        return got;
    }
    // A handle of 0 is taken as a failed open, so only real opens raise openHandles. Paired with
    // Close, this lets a test check that openHandles is back to 0 after the engine has closed all
    // it opened.
    platform::FileHandle Open(std::string_view path, platform::OpenMode mode) override {
        const platform::FileHandle handle = PosixFileSystem::Open(path, mode);
        if (handle != 0) ++openHandles;
        return handle;
    }
    std::int64_t Size(platform::FileHandle handle) override {
        ++sizeQueries;
        return PosixFileSystem::Size(handle);
    }
    bool Close(platform::FileHandle handle) override {
        if (handle != 0) --openHandles;
        return PosixFileSystem::Close(handle);
    }
    // openHandles is left alone on purpose, since files opened before the reset may still be open
    // and must still balance.
    void ResetCounts() { reads = 0, bytesRead = 0, largestRead = 0, sizeQueries = 0; }

    std::uint64_t reads = 0, bytesRead = 0, largestRead = 0, sizeQueries = 0;
    int openHandles = 0;
};

class EngineTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the buffer in place and returns it. The new folder is then
    // mapped as fixed drive T, so engine paths "T:\..." reach it through the posix file system.
    EngineTest() {
        char pattern[] = "/tmp/velnor-engine-XXXXXX";
        folder_ = mkdtemp(pattern);
        fs.Drives().Set('T', {folder_, platform::DriveType::Fixed, ""});
    }
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    ~EngineTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // "T:\name" for a file of the temporary folder (name may hold "\" for sub-folders).
    static std::string PathOf(std::string_view name) { return "T:\\" + std::string(name); }
    // Engine paths use "\" between folders, so each is turned into "/". For example "usb\x.scr"
    // becomes <folder>/usb/x.scr.
    std::string NativeOf(std::string_view name) const {
        std::string native = folder_ + "/" + std::string(name);
        for (char& c : native) {
            if (c == '\\') c = '/';
        }
        return native;
    }
    std::string Write(std::string_view name, const Bytes& bytes) {
        const std::string native = NativeOf(name);
        std::filesystem::create_directories(std::filesystem::path(native).parent_path());
        std::ofstream(native, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return PathOf(name);
    }
    std::string Write(std::string_view name, std::string_view text) {
        return Write(name, Bytes(text.begin(), text.end()));
    }
    Bytes Read(std::string_view name) const {
        std::ifstream in(NativeOf(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(std::string_view name) const { return std::filesystem::exists(NativeOf(name)); }

    // fs and the other references bind to members of machine, which is declared first and so built
    // first. files is built on fs after that.
    headless::HeadlessMachine<CountingFileSystem> machine;
    CountingFileSystem& fs = machine.files;
    headless::FakeSystem& system = machine.system;
    headless::HeadlessDialogs& dialogs = machine.dialogs;
    headless::HeadlessLoop& loop = machine.loop;
    const platform::Platform& platform = machine.platform;
    classFile files{fs};
    basFile bas{platform};

private:
    std::string folder_;
};

}  // namespace velnor::test_support
