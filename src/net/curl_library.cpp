/*
 * Loads libcurl at run time with dlopen and fills a CurlLibrary table of function pointers through
 * dlsym. The process-wide table is built once, by the function-local static in curl_library(), and
 * is global-initialised before anyone gets it. Every caller of curl_library() then sees that same
 * table or the same error, and curl() unwraps it for code that already holds a handle.
 */
#include "net/curl_library.hpp"

#include <dlfcn.h>
#include <stdlib.h>

#include <cassert>

#include <fmt/format.h>

namespace quorvex::net {

namespace {

// The name the library is installed under; its ABI has not changed since 2006.
constexpr const char* CURL_SONAME = "libcurl.so.4";

// The slot is written only when the symbol is found, so a failed lookup leaves its null default.
template <class Function>
bool look_up(void* library, const char* name, Function& slot) {
    void* symbol = ::dlsym(library, name);
    if (!symbol) return false;
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

Result<const CurlLibrary*> load_process_library() {
    // Static so that the pointer handed out stays valid for the life of the process.
    static CurlLibrary table;
    auto loaded = load_curl_library(CURL_SONAME);
    if (!loaded) return std::move(loaded).error();
    table = *loaded;
    // A failed global_init is reported with libcurl's own text for the code, and that error is
    // then kept for every later call.
    if (const CURLcode rc = table.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return Error(table.easy_strerror(rc)).wrap("initialising libcurl");
    return &table;
}

}  // namespace

void prepare_curl_loading() { ::setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0); }

Result<CurlLibrary> load_curl_library(const char* file) {
    // RTLD_NOW resolves every symbol while loading, so a broken library fails here rather than at
    // its first call; RTLD_LOCAL keeps its symbols out of the global namespace.
    void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        return Error(why ? why : fmt::format("{}: cannot be loaded", file)).wrap("loading libcurl");
    }
    CurlLibrary t;
    const char* missing = nullptr;
    // Stops looking after the first name that is missing, so the error names the first missing
    // function in the order below.
    const auto bind = [&](const char* name, auto& slot) {
        if (!missing && !look_up(library, name, slot)) missing = name;
    };
    bind("curl_global_init", t.global_init);
    bind("curl_easy_init", t.easy_init);
    bind("curl_easy_cleanup", t.easy_cleanup);
    bind("curl_easy_setopt", t.easy_setopt);
    bind("curl_easy_getinfo", t.easy_getinfo);
    bind("curl_easy_pause", t.easy_pause);
    bind("curl_easy_strerror", t.easy_strerror);
    bind("curl_multi_init", t.multi_init);
    bind("curl_multi_cleanup", t.multi_cleanup);
    bind("curl_multi_setopt", t.multi_setopt);
    bind("curl_multi_add_handle", t.multi_add_handle);
    bind("curl_multi_remove_handle", t.multi_remove_handle);
    bind("curl_multi_socket_action", t.multi_socket_action);
    bind("curl_multi_info_read", t.multi_info_read);
    bind("curl_slist_append", t.slist_append);
    bind("curl_slist_free_all", t.slist_free_all);
    if (missing) {
        ::dlclose(library);
        return Error(fmt::format("{} has no function {}", file, missing)).wrap("loading libcurl");
    }
    return t;
}

const Result<const CurlLibrary*>& curl_library() {
    static const Result<const CurlLibrary*> library = load_process_library();
    return library;
}

const CurlLibrary& curl() {
    const auto& library = curl_library();
    assert(library);
    return **library;
}

}  // namespace quorvex::net
