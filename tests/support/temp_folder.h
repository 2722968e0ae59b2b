// A temporary folder on the Linux file system, seen by the program as a drive.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace velnor::test_support {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Native() const { return native_; }
    // The native path of a relative path ("a/b.txt" or "a\\b.txt").
    std::string NativePath(std::string_view relative) const;
    // Creates the file (and its folders) with the given content; returns the native path.
    std::string Write(std::string_view relative, std::string_view content);
    std::string Write(std::string_view relative, const Bytes& content);
    std::string MakeFolder(std::string_view relative);
    // The whole content of a file ("" when missing).
    std::string Read(std::string_view relative) const;
    bool Exists(std::string_view relative) const;

private:
    std::string native_;
};

}  // namespace velnor::test_support
