#include "platform/posix/curl_library.h"

#include <dlfcn.h>

#include <cstdarg>

// The functions below are defined here, so their names must not be the checking macros that
// curl's header puts in front of them for gcc.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

namespace velnor::platform::posix {

namespace {

// Every curl function the downloads call. A new call needs its line here and its forwarder below
// (the link fails until it has one, since the program no longer links libcurl).
#define VELNOR_CURL_ENTRY_POINTS(X)                                                                       \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_strerror)          \
    X(slist_append) X(slist_free_all) X(multi_init) X(multi_cleanup) X(multi_add_handle)                  \
    X(multi_remove_handle) X(multi_perform) X(multi_poll) X(multi_info_read)

struct EntryPoints {
#define VELNOR_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    VELNOR_CURL_ENTRY_POINTS(VELNOR_CURL_MEMBER)
#undef VELNOR_CURL_MEMBER
};

struct Library {
    EntryPoints entry;
    bool loaded = false;
    std::string error;
};

// Looks up one entry point; false (reason in `error`) when the library lacks it.
template <typename Function>
bool LookUp(void* handle, const char* name, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) error = std::string(kCurlLibraryName) + " lacks " + name;
    return function != nullptr;
}

Library Load() {
    Library library;
    // Local: the library's symbols stay its own; now: a broken chain fails here, not mid-download.
    void* handle = dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        library.error = reason != nullptr ? reason : std::string(kCurlLibraryName) + " could not be loaded";
        return library;
    }
    bool complete = true;
#define VELNOR_CURL_LOOK_UP(name) complete = complete && LookUp(handle, "curl_" #name, library.entry.name, library.error);
    VELNOR_CURL_ENTRY_POINTS(VELNOR_CURL_LOOK_UP)
#undef VELNOR_CURL_LOOK_UP
    if (!complete) {
        dlclose(handle);
        library.entry = {};
        return library;
    }
    library.loaded = true;  // kept loaded until the process ends
    return library;
}

const Library& Curl() {
    static const Library library = Load();
    return library;
}

// Calls the library's function, or answers `failed` as curl answers when it cannot work at all.
template <typename Result, typename Function, typename... Args>
Result Forward(Function EntryPoints::*entry, Result failed, Args... args) {
    const Library& library = Curl();
    return library.loaded ? (library.entry.*entry)(args...) : failed;
}

template <typename Function, typename... Args>
void ForwardVoid(Function EntryPoints::*entry, Args... args) {
    const Library& library = Curl();
    if (library.loaded) (library.entry.*entry)(args...);
}

}  // namespace

bool LoadCurlLibrary(std::string& error) {
    const Library& library = Curl();
    if (!library.loaded) error = library.error;
    return library.loaded;
}

}  // namespace velnor::platform::posix

using velnor::platform::posix::EntryPoints;
using velnor::platform::posix::Forward;
using velnor::platform::posix::ForwardVoid;

CURLcode curl_global_init(long flags) { return Forward(&EntryPoints::global_init, CURLE_FAILED_INIT, flags); }

CURL* curl_easy_init() { return Forward(&EntryPoints::easy_init, static_cast<CURL*>(nullptr)); }

void curl_easy_cleanup(CURL* easy) { ForwardVoid(&EntryPoints::easy_cleanup, easy); }

// The named parameters' types are curl's own: an enum before the "...", which clang takes for a
// type that promotes, though on every ABI velnor builds for va_start needs only its place.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one value after the option is a long, a curl_off_t, a function or an object pointer, as the
// option's number says; it is read as what it is and passed on as such.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    CURLcode code = CURLE_FAILED_INIT;
    const auto set = &EntryPoints::easy_setopt;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = Forward(set, code, easy, option, va_arg(arguments, long));
    } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
        code = Forward(set, code, easy, option, va_arg(arguments, void (*)()));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        code = Forward(set, code, easy, option, va_arg(arguments, curl_off_t));
    } else {
        code = Forward(set, code, easy, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return code;
}

// Every piece of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    void* destination = va_arg(arguments, void*);
    va_end(arguments);
    return Forward(&EntryPoints::easy_getinfo, CURLE_FAILED_INIT, easy, info, destination);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

const char* curl_easy_strerror(CURLcode code) {
    return Forward(&EntryPoints::easy_strerror, "the download library is not loaded", code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return Forward(&EntryPoints::slist_append, static_cast<curl_slist*>(nullptr), list, text);
}

void curl_slist_free_all(curl_slist* list) { ForwardVoid(&EntryPoints::slist_free_all, list); }

CURLM* curl_multi_init() { return Forward(&EntryPoints::multi_init, static_cast<CURLM*>(nullptr)); }

CURLMcode curl_multi_cleanup(CURLM* multi) { return Forward(&EntryPoints::multi_cleanup, CURLM_BAD_HANDLE, multi); }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    return Forward(&EntryPoints::multi_add_handle, CURLM_BAD_HANDLE, multi, easy);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    return Forward(&EntryPoints::multi_remove_handle, CURLM_BAD_HANDLE, multi, easy);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    return Forward(&EntryPoints::multi_perform, CURLM_BAD_HANDLE, multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int extraCount, int timeoutMs, int* ready) {
    return Forward(&EntryPoints::multi_poll, CURLM_BAD_HANDLE, multi, extra, extraCount, timeoutMs, ready);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    return Forward(&EntryPoints::multi_info_read, static_cast<CURLMsg*>(nullptr), multi, left);
}
