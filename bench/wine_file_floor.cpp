// The least a Windows program must ask of the system to look into every file of a tree: list each
// folder, then open each file, take its size, read its first bytes and close it, with the calls
// and modes the desktop program uses. Under Wine each open, first read and close is a round trip
// to the wine server, so this is the floor of a desktop scan there.
//
//   velnor_wine_file_floor.exe FOLDER      prints "<seconds> <files>"
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Walk {
    long files = 0;
    char head[4096];

    void Folder(const std::wstring& folder) {
        WIN32_FIND_DATAW entry;
        const HANDLE search = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                Folder(path);
            } else {
                File(path);
            }
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
    }

    void File(const std::wstring& path) {
        ++files;
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_DELETE | FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        LARGE_INTEGER size;
        DWORD got = 0;
        if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) ::ReadFile(file, head, sizeof head, &got, nullptr);
        ::CloseHandle(file);
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: %ls FOLDER\n", argv[0]);
        return 2;
    }
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    Walk walk;
    ::QueryPerformanceCounter(&start);
    walk.Folder(argv[1]);
    ::QueryPerformanceCounter(&end);
    std::printf("%.3f %ld\n", static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart),
                walk.files);
    return 0;
}
