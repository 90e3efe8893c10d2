/*
 * Finds, loads and caches the program's shared-object modules by their path relative to the
 * running executable. module_symbol serializes every lookup on one process-wide mutex, opens each
 * module name at most once through open_module, and keeps the outcome, handle or error, so a
 * failed load is reported again without being retried. open_module tries the paths from
 * module_paths in order and accepts the first existing one that loads and whose exported version
 * text equals kVersion.
 */
#include "core/modules.h"

#include <cstring>
#include <map>
#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

#include "core/fs.h"
#include "core/utf8.h"
#include "core/version.h"

#ifndef TAVRIN_INSTALLED_MODULE_DIR
#error "TAVRIN_INSTALLED_MODULE_DIR must name the module folder relative to the executable's"
#endif

namespace tavrin {

namespace {

// Returns empty when readlink fails, when the target fills the whole 4096-byte buffer (it may then
// be cut short), or when it has no slash; "/opt/t/bin/tavrin" gives "/opt/t/bin".
std::string executable_dir() {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<std::size_t>(n));
    const auto slash = buf.rfind('/');
    return slash == std::string::npos ? std::string() : buf.substr(0, slash);
}

Result<void*> open_module(std::string_view file_name) {
    const std::vector<std::string> paths = module_paths(file_name);
    if (paths.empty()) return fail("cannot find the module " + std::string(file_name) +
                                   ": the executable's own path is unknown (/proc/self/exe)");
    for (const std::string& path : paths) {
        // Only a path that does not exist moves on to the next one; an existing file that fails to
        // load or has the wrong version ends the search with that error.
        if (::access(path.c_str(), F_OK) != 0) continue;
        // Resolve everything now: a missing symbol must fail here, not crash later.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            const char* why = ::dlerror();
            return fail("cannot load the module " + lossy_utf8(path) + ": " + lossy_utf8(why ? why : "unknown error"));
        }
        const auto* version = static_cast<const char*>(::dlsym(handle, kModuleVersionSymbol));
        if (!version || std::strcmp(version, kVersion) != 0) {
            return fail("the module " + lossy_utf8(path) + " does not belong to this program (version " +
                        (version ? lossy_utf8(version) : std::string("unknown")) + ", expected " + kVersion + ")");
        }
        return handle;
    }
    // Lists every candidate path joined by " or " for the missing-module error.
    std::string tried;
    for (const std::string& path : paths) tried += (tried.empty() ? "" : " or ") + lossy_utf8(path);
    return fail("the module " + std::string(file_name) + " is missing (looked for " + tried + ")");
}

}  // namespace

std::vector<std::string> module_paths(std::string_view file_name) {
    const std::string dir = executable_dir();
    if (dir.empty()) return {};
    return {join_path(dir, file_name), join_path(join_path(dir, TAVRIN_INSTALLED_MODULE_DIR), file_name)};
}

Result<void*> module_symbol(std::string_view file_name, const char* symbol) {
    // Kept for the whole process: threads may still call into a module at exit.
    static auto* mu = new std::mutex;
    // The transparent std::less<> lets find take the string_view without building a std::string.
    static auto* opened = new std::map<std::string, Result<void*>, std::less<>>;
    std::lock_guard lock(*mu);
    auto it = opened->find(file_name);
    // open_module runs with the lock held, so concurrent first requests for one module load it
    // once.
    if (it == opened->end()) it = opened->emplace(std::string(file_name), open_module(file_name)).first;
    if (!it->second) return fail(it->second.error());
    void* address = ::dlsym(*it->second, symbol);
    if (!address) return fail("the module " + std::string(file_name) + " has no entry point " + symbol);
    return address;
}

}  // namespace tavrin
