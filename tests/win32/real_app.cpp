#include "tests/win32/real_app.h"

#include <cstdlib>

#include "app/main_window.h"
#include "app/program.h"

namespace velnor::test_support {

using platform::win32::Wide;

namespace {

// The shipped database beside the built program goes into the scratch program folder.
void CopyShippedDatabase(const std::string& programFolder) {
    std::string built = std::string("Z:") + VELNOR_EXE_DIR + "/Data";
    for (char& c : built) {
        if (c == '/') c = '\\';
    }
    ::CreateDirectoryW(Wide(programFolder + "\\Data").c_str(), nullptr);
    const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        const std::string name = std::string(1, digits[i]) + "x.vdf";
        ::CopyFileW(Wide(built + "\\" + name).c_str(), Wide(programFolder + "\\Data\\" + name).c_str(), FALSE);
    }
}

}  // namespace

RealApp::RealApp(std::string commandLine) {
    system.programFolder = program.Path();
    CopyShippedDatabase(program.Path());
    ctx = std::make_unique<Context>(platform);
    ctx->commandLine = std::move(commandLine);
    windows = std::make_unique<ProgramWindows>(*ctx);
    form = &windows->main();
    rtp = &windows->rtp();
}

RealApp::~RealApp() = default;

void RealApp::Screenshot(std::string_view name) const {
    const char* folder = std::getenv("VELNOR_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') return;
    const HWND window = MainWindow();
    platform::win32::ShowPendingChanges();
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    PumpFor(300);
    RECT frame;
    ::GetWindowRect(window, &frame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    ::SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    const int stride = (width * 3 + 3) & ~3;
    std::string pixels(static_cast<std::size_t>(stride) * height, '\0');
    ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
    bytes += pixels;
    WriteBytes(std::string(folder) + "\\" + std::string(name) + ".bmp", bytes);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
}

}  // namespace velnor::test_support
