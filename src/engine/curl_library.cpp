/*
 * Loads libcurl at run time and fills a table of its function pointers. open_curl opens the
 * library, resolves every needed function into one static CurlLibrary and runs libcurl's global
 * initialisation. curl_library caches that outcome, so the work happens once per process and every
 * later caller gets the same pointer or the same error.
 */
#include "engine/curl_library.h"

#include <string>

#include <dlfcn.h>

#include "core/utf8.h"

namespace tavrin::http {

namespace {

// The soname of the libcurl whose headers we build against.
constexpr const char* kCurlSoname = "libcurl.so.4";

template <class F>
bool resolve(void* handle, const char* name, F& out, std::string& missing) {
    out = reinterpret_cast<F>(::dlsym(handle, name));
    if (!out && missing.empty()) missing = name;
    return out != nullptr;
}

Result<const CurlLibrary*> open_curl() {
    // RTLD_NODELETE keeps the library mapped for the life of the process, so the pointers in the
    // static table stay valid. RTLD_LOCAL keeps its symbols out of the global namespace.
    void* handle = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(std::string("cannot load ") + kCurlSoname + ": " + lossy_utf8(why ? why : "unknown error"));
    }
    // The table is written only during this one call and is then handed out by address.
    static CurlLibrary lib{};
    std::string missing;
    CURLcode (*global_init)(long) = nullptr;
    resolve(handle, "curl_global_init", global_init, missing);
    resolve(handle, "curl_easy_init", lib.easy_init, missing);
    resolve(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
    resolve(handle, "curl_easy_reset", lib.easy_reset, missing);
    resolve(handle, "curl_easy_setopt", lib.easy_setopt, missing);
    resolve(handle, "curl_easy_perform", lib.easy_perform, missing);
    resolve(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
    resolve(handle, "curl_easy_strerror", lib.easy_strerror, missing);
    resolve(handle, "curl_slist_append", lib.slist_append, missing);
    resolve(handle, "curl_slist_free_all", lib.slist_free_all, missing);
    resolve(handle, "curl_url", lib.url, missing);
    resolve(handle, "curl_url_cleanup", lib.url_cleanup, missing);
    resolve(handle, "curl_url_set", lib.url_set, missing);
    resolve(handle, "curl_url_get", lib.url_get, missing);
    resolve(handle, "curl_url_strerror", lib.url_strerror, missing);
    resolve(handle, "curl_free", lib.free, missing);
    if (!missing.empty()) return fail(std::string(kCurlSoname) + " has no function " + missing);
    // Runs once, under the static initialisation's own lock.
    const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
        return fail(std::string("cannot initialise ") + kCurlSoname + ": " + lossy_utf8(lib.easy_strerror(rc)));
    }
    return &lib;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
    // A failure is cached too, so a missing libcurl is not reopened on every request.
    static const Result<const CurlLibrary*> lib = open_curl();
    return lib;
}

}  // namespace tavrin::http
