// Objects opened again below a root to be acted on (IFileSystem::OpenBeneath). Every folder below
// the root is opened in turn, refused when it is a reparse point, and held without delete sharing
// while the object lives, so that nobody can move it or put a link in its place meanwhile; the
// object itself is opened with FILE_FLAG_OPEN_REPARSE_POINT and refused when it is one. A delete
// marks the open handle for deletion (NtSetInformationFile, FileDispositionInformation, which
// every NT system has), attributes are set on the open handle.
//
// Under Wine a Linux symbolic link inside a drive reads, by its name (GetFileAttributesW, the find
// functions), as FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY when it leads to a folder
// and as a plain file (no reparse bit) when it leads to a file; opening it reaches the target even
// with FILE_FLAG_OPEN_REPARSE_POINT, and the handle's attributes carry no reparse bit. So folders
// are tested by name before they are opened, and a link to a file is caught by the identity the
// fix compares (it is another file than the one the scan read). Wine does not enforce the missing
// delete sharing of a held folder either: a Linux process may still swap it, which the identity
// check and the tests by name leave as the only guard there.
#include "platform/win32/win32_files.h"

#include <vector>

#include "platform/win32/win32_native.h"
#include "text/drive_path.h"

namespace velnor::platform::win32 {

namespace {

// NtSetInformationFile's FILE_BASIC_INFORMATION (times of 0 stay as they are) and
// FILE_DISPOSITION_INFORMATION.
struct BasicInformation {
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    ULONG fileAttributes;
};
struct DispositionInformation {
    BOOLEAN deleteFile;
};

constexpr DWORD kSettableBits =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// Folders on the way are held so that others may read and write in them but not move them.
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Folders on the way are only held; a folder that is itself the object may get its attributes set.
constexpr DWORD kFolderAccess = FILE_READ_ATTRIBUTES;
constexpr DWORD kFolderObjectAccess = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kFileAccess = GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
// A file being acted on may be read and deleted by others meanwhile, not written.
constexpr DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The whole path in the form that reaches exactly the name written: no trimming of dots and
// blanks, no device names, no length limit. The text is whole already, so nothing else changes.
std::wstring LongForm(std::string_view whole) { return L"\\\\?\\" + Wide(whole); }

std::wstring Child(const std::wstring& folder, std::string_view name) {
    return folder + (folder.empty() || folder.back() == L'\\' ? L"" : L"\\") + Wide(name);
}

bool IsSingleName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool IsReparse(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

DWORD AttributesOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(handle, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool SetBasicAttributes(HANDLE handle, DWORD attributes) {
    if (Nt().SetInformationFile == nullptr) return false;
    BasicInformation info{};
    info.fileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    IO_STATUS_BLOCK status{};
    return Nt().SetInformationFile(handle, &status, &info, sizeof info, kFileBasicInformation) >= 0;
}

bool MarkForDeletion(HANDLE handle) {
    if (Nt().SetInformationFile == nullptr) return false;
    DispositionInformation info{TRUE};
    IO_STATUS_BLOCK status{};
    return Nt().SetInformationFile(handle, &status, &info, sizeof info, kFileDispositionInformation) >= 0;
}

enum class Refusal { None, Link, Missing, Other };

// A folder that must be a plain one, by its name and by its handle; `object`: the folder is what
// is acted on (its attributes set where that is allowed), not only a folder on the way.
UniqueHandle OpenPlainFolder(const std::wstring& path, Refusal& refusal, bool object = false) {
    const DWORD byName = ::GetFileAttributesW(path.c_str());
    refusal = byName == INVALID_FILE_ATTRIBUTES ? Refusal::Missing : IsReparse(byName) ? Refusal::Link : Refusal::None;
    if (refusal != Refusal::None) return {};
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    UniqueHandle folder;
    if (object) folder.reset(::CreateFileW(path.c_str(), kFolderObjectAccess, kFolderSharing, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!folder) folder.reset(::CreateFileW(path.c_str(), kFolderAccess, kFolderSharing, nullptr, OPEN_EXISTING, flags, nullptr));
    const DWORD byHandle = folder ? AttributesOf(folder.get()) : INVALID_FILE_ATTRIBUTES;
    if (byHandle == INVALID_FILE_ATTRIBUTES || (byHandle & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        refusal = Refusal::Other;
        return {};
    }
    if (IsReparse(byHandle)) {
        refusal = Refusal::Link;
        return {};
    }
    return folder;
}

// The file itself, held against writers where nobody writes it already (`held` tells which), and
// with the right to delete it where nobody else keeps that from us (else Delete asks again later,
// once the other holder may have let go).
UniqueHandle OpenPlainFile(const std::wstring& path, ObjectAccess access, bool& held, Refusal& refusal) {
    const DWORD extra = access == ObjectAccess::ReadWrite ? GENERIC_WRITE : 0;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    struct Try {
        DWORD access;
        DWORD share;
    };
    const Try tries[] = {
        {kFileAccess | extra, kHeldSharing},
        {kFileAccess | extra, kAllSharing},
        {GENERIC_READ | FILE_READ_ATTRIBUTES | extra, kHeldSharing},
        {GENERIC_READ | FILE_READ_ATTRIBUTES | extra, kAllSharing},
    };
    UniqueHandle file;
    for (const Try& t : tries) {
        file.reset(::CreateFileW(path.c_str(), t.access, t.share, nullptr, OPEN_EXISTING, flags, nullptr));
        held = t.share == kHeldSharing;
        if (file || ::GetLastError() != ERROR_SHARING_VIOLATION) break;
    }
    const DWORD byHandle = file ? AttributesOf(file.get()) : INVALID_FILE_ATTRIBUTES;
    // No file at all (a device, a pipe) answers no file information.
    if (byHandle == INVALID_FILE_ATTRIBUTES || (byHandle & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refusal = Refusal::Other;
        return {};
    }
    if (IsReparse(byHandle)) {
        refusal = Refusal::Link;
        return {};
    }
    refusal = Refusal::None;
    return file;
}

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow && (x.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Marks the file for deletion. The system refuses that for a read-only file: the bit goes only
// for the delete, and comes back when the delete is refused anyway.
bool MarkWithReadOnlyCleared(HANDLE file) {
    if (MarkForDeletion(file)) return true;
    const DWORD before = AttributesOf(file);
    if (before == INVALID_FILE_ATTRIBUTES || (before & FILE_ATTRIBUTE_READONLY) == 0) return false;
    if (!SetBasicAttributes(file, before & kSettableBits & ~FILE_ATTRIBUTE_READONLY)) return false;
    if (MarkForDeletion(file)) return true;
    SetBasicAttributes(file, before & kSettableBits);
    return false;
}

// The system's replace keeps the replaced file's security and creation time on the new one, and
// its attributes where the system carries them over (they are given here where it does not). It
// refuses a read-only file: the bit goes for the replace and comes back on the result (or on the
// old file when the replace fails anyway).
bool ReplaceKeepingAttributes(const std::wstring& source, const std::wstring& target, DWORD old) {
    const DWORD wanted = old & kSettableBits;
    const bool readOnly = (old & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !::SetFileAttributesW(target.c_str(), wanted & ~FILE_ATTRIBUTE_READONLY)) return false;
    const bool replaced = ::ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                         nullptr, nullptr) != 0;
    const DWORD now = ::GetFileAttributesW(target.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & kSettableBits) != wanted) {
        ::SetFileAttributesW(target.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL);
    }
    return replaced;
}

class Win32Object : public FileObject {
public:
    Win32Object(std::vector<UniqueHandle> way, std::wstring path, UniqueHandle self, bool folder, bool held)
        : way_(std::move(way)), path_(std::move(path)), self_(std::move(self)), folder_(folder), held_(held) {}

    FileHandle Handle() const override { return self_ ? reinterpret_cast<FileHandle>(self_.get()) : 0; }
    bool IsFolder() const override { return folder_; }
    bool HeldAgainstWriters() const override { return held_; }
    std::uint32_t Attributes() override { return self_ ? AttributesOf(self_.get()) : attr::kInvalid; }

    bool SetAttributes(std::uint32_t attributes) override {
        if (!self_) return false;
        if ((attributes & attr::kNormal) != 0) attributes = 0;
        return SetBasicAttributes(self_.get(), attributes & kSettableBits);
    }

    bool Delete() override {
        if (!self_ || way_.empty() || folder_) return false;
        if (!MarkWithReadOnlyCleared(self_.get())) {
            // Opened without the right to delete (someone kept it from us then): asked for again by
            // the name, in the folders still held, and used only on the very same file.
            const UniqueHandle again(::CreateFileW(path_.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                                   kAllSharing, nullptr, OPEN_EXISTING,
                                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            if (!again || !SameFile(again.get(), self_.get()) || !MarkWithReadOnlyCleared(again.get())) return false;
        }
        // The file goes when its last handle closes.
        self_.reset();
        return ::GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES;
    }

    FileHandle CreateNewIn(std::string_view name) override {
        if (!folder_ || !IsSingleName(name)) return 0;
        HANDLE file = ::CreateFileW(Child(path_, name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        return HandleTraits::Valid(file) ? reinterpret_cast<FileHandle>(file) : 0;
    }

    std::unique_ptr<FileObject> FolderIn(std::string_view name, bool create) override {
        if (!folder_ || !IsSingleName(name)) return nullptr;
        const std::wstring path = Child(path_, name);
        if (create) ::CreateDirectoryW(path.c_str(), nullptr);
        Refusal refusal = Refusal::None;
        UniqueHandle folder = OpenPlainFolder(path, refusal);
        if (!folder) return nullptr;
        return std::make_unique<Win32Object>(std::vector<UniqueHandle>{}, path, std::move(folder), true, true);
    }

    bool RenameIn(std::string_view from, std::string_view to) override {
        if (!folder_ || !IsSingleName(from) || !IsSingleName(to)) return false;
        const std::wstring source = Child(path_, from);
        const std::wstring target = Child(path_, to);
        const DWORD old = ::GetFileAttributesW(target.c_str());
        if (old == INVALID_FILE_ATTRIBUTES || (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        }
        return ReplaceKeepingAttributes(source, target, old);
    }

    bool DeleteIn(std::string_view name) override {
        return folder_ && IsSingleName(name) && ::DeleteFileW(Child(path_, name).c_str()) != 0;
    }

    bool HasName(std::string_view name) override {
        return folder_ && IsSingleName(name) && ::GetFileAttributesW(Child(path_, name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

private:
    std::vector<UniqueHandle> way_;  // the root and the folders below it, held
    std::wstring path_;              // the object's long form
    UniqueHandle self_;
    bool folder_;
    bool held_;
};

const char* TextOf(Refusal refusal) {
    switch (refusal) {
        case Refusal::Link: return kFailureLink;
        case Refusal::Missing: return "not found";
        default: return "not a plain file or folder";
    }
}

}  // namespace

std::unique_ptr<FileObject> Win32FileSystem::OpenBeneath(std::string_view rootText, std::string_view pathText,
                                                         ObjectAccess access) {
    const auto steps = StepsBelow(rootText, pathText);
    if (!steps) {
        failure_ = kFailureOutside;
        return nullptr;
    }
    std::wstring current = LongForm(steps->root);
    // The root as it was named.
    UniqueHandle rootFolder(::CreateFileW(current.c_str(), kFolderAccess, kFolderSharing, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!rootFolder) {
        failure_ = "the folder it was found in cannot be opened";
        return nullptr;
    }
    const std::vector<std::string>& names = steps->names;
    if (names.empty()) {
        return std::make_unique<Win32Object>(std::vector<UniqueHandle>{}, current, std::move(rootFolder), true, true);
    }
    std::vector<UniqueHandle> way;
    way.push_back(std::move(rootFolder));
    Refusal refusal = Refusal::None;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        current = Child(current, names[i]);
        UniqueHandle folder = OpenPlainFolder(current, refusal);
        if (!folder) {
            failure_ = TextOf(refusal);
            return nullptr;
        }
        way.push_back(std::move(folder));
    }
    current = Child(current, names.back());
    const DWORD byName = ::GetFileAttributesW(current.c_str());
    if (byName == INVALID_FILE_ATTRIBUTES || IsReparse(byName)) {
        failure_ = TextOf(byName == INVALID_FILE_ATTRIBUTES ? Refusal::Missing : Refusal::Link);
        return nullptr;
    }
    const bool folder = (byName & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool held = true;
    UniqueHandle self = folder ? OpenPlainFolder(current, refusal, true) : OpenPlainFile(current, access, held, refusal);
    if (!self) {
        failure_ = TextOf(refusal);
        return nullptr;
    }
    failure_.clear();
    return std::make_unique<Win32Object>(std::move(way), current, std::move(self), folder, held);
}

}  // namespace velnor::platform::win32
