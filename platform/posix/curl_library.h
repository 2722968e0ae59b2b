// libcurl is loaded when a download first needs it, not when the program starts: linked, it and
// its chain (TLS, HTTP/2, IDN, SSH, LDAP, Kerberos...) would be loaded and relocated by every run
// of velnor, though only `update` downloads. curl_library.cpp defines the few curl functions the
// downloads call; each loads the library on its first use and forwards to the library's own.
#pragma once

#include <string>

namespace velnor::platform::posix {

// The library by its versioned name: the one of the ABI the headers describe.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// Loads the library and looks up every entry point the downloads use, once per process. False,
// with the reason in `error`, when the library is missing or lacks one of them; the curl functions
// then fail as curl does when it cannot initialise.
bool LoadCurlLibrary(std::string& error);

}  // namespace velnor::platform::posix
