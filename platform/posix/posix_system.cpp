/*
 * Maps the running Linux system onto the system interface. Host and user names come from
 * gethostname and the password database, and special folders come from HOME or XDG_DATA_HOME. The
 * executable's path comes from /proc/self/exe, and each path is handed out as a Z: drive path.
 * Version is all defaults.
 */
#include "platform/posix/posix_system.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace velnor::platform::posix {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
    }
    // Falls back to "/" so callers never build folders on empty text.
    return home.empty() ? "/" : home;
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length bounds the string; on failure the
    // result is empty.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

std::string NativeToZDrive(std::string_view native) {
    std::string rest(native);
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    std::replace(rest.begin(), rest.end(), '/', '\\');
    return "Z:\\" + rest;
}

VersionInfo PosixSystem::Version() { return VersionInfo{}; }

std::string PosixSystem::ComputerName() {
    char name[256] = {};
    // The zeroed buffer and size minus one keep a terminating NUL even when the name is cut short.
    gethostname(name, sizeof name - 1);
    return name;
}

std::string PosixSystem::UserName() {
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return Env("USER");
}

std::string PosixSystem::SpecialFolderPath(int id) {
    switch (id) {
        case csidl::kPersonal: return NativeToZDrive(HomeFolder());
        case csidl::kDesktop: return NativeToZDrive(HomeFolder() + "/Desktop");
        case csidl::kAppData: {
            const std::string data = Env("XDG_DATA_HOME");
            return NativeToZDrive(data.empty() ? HomeFolder() + "/.local/share" : data);
        }
        // Other ids have no Linux folder here and give empty text.
        default: return {};
    }
}

std::optional<std::string> PosixSystem::OwnImageSectionName() {
    const std::string path = ExecutablePath();
    if (path.empty()) return std::nullopt;
    return NativeToZDrive(path);
}

std::string PosixSystem::ExecutableFolder() {
    const std::string path = NativeToZDrive(ExecutablePath());
    return path.substr(0, path.rfind('\\'));
}

std::string PosixSystem::ExecutableBaseName() {
    const std::string path = ExecutablePath();
    // With no slash, rfind's npos plus one wraps to 0 and the whole text is kept.
    return path.substr(path.rfind('/') + 1);
}

std::string PosixSystem::NowGeneralDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%m/%d/%Y %I:%M:%S %p", &local);
    return text;
}

std::uint64_t PosixSystem::TickCountMs() {
    using namespace std::chrono;
    // A steady clock has an unspecified epoch, so only differences between ticks mean anything.
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace velnor::platform::posix
