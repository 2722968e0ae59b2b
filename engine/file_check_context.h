// The state of one file check. The per-file check creates it, the detectors read and fill it,
// and nothing of it outlives the check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/file_bytes.h"
#include "files/bas_file.h"

namespace velnor {

struct FileCheckContext {
    std::string path;               // as given by the caller
    FileHandle file = 0;            // open for reading, sharing read, write and delete
    std::int64_t size = 0;          // the full length of the open file (FullSize)
    std::int32_t peOffset = 0;      // PE header offset; 0 when not a 32-bit PE image
    bool IsExecutableImage = false; // a 32-bit PE executable that is not a DLL
    // End of the raw data of the section with the highest raw offset; 0 when unknown. 64 bits
    // wide so that offset + size taken from a hostile header cannot wrap.
    std::int64_t ImageDataEnd = 0;
    std::string TanatosSuspicion;   // "40% Suspect Tanatos", "50% ...", "70% ..." or empty
    std::string PeHeurSuspicion;    // "Suspect.PEHeur.1", "Suspect.PEHeur.2" or empty
    std::string checksum;           // FileChecksum, or FallbackChecksum when that is all zeros
    // A read inside the file's length failed (the file changed or the device failed): the check
    // ends without a row, and no later detector of the check reports the file.
    bool ReadFailed = false;
};

// Opens the file of a check (path, file and size of the context) and closes it exactly once
// when the scope ends. Bytes() is the bounded reader every detector of the check shares, so
// that bytes read by one (the headers) are not read again by the next.
class FileCheckScope {
public:
    FileCheckScope(classFile& files, FileCheckContext& context, std::string_view path);
    ~FileCheckScope();
    FileCheckScope(const FileCheckScope&) = delete;
    FileCheckScope& operator=(const FileCheckScope&) = delete;

    bool IsOpen() const { return context_.file != 0; }
    // Only while IsOpen().
    FileBytes& Bytes() { return *bytes_; }
    // Closes now (later calls and the destructor do nothing).
    void Close();

private:
    classFile& files_;
    FileCheckContext& context_;
    // Before the reader: it goes after the reader, and also when the reader cannot be made.
    platform::UniqueFile file_;
    std::optional<FileBytes> bytes_;
};

}  // namespace velnor
