#pragma once
// libcurl, loaded when the first request needs it instead of when the process
// starts: the library and the thirty it brings with it cost more start-up time
// than the rest of the program, and a stdio session answers its client long
// before its first request to Telegram. Every libcurl call of src/net goes
// through this table.

#include <curl/curl.h>

#include "errors/result.hpp"

namespace quorvex::net {

struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_pause) easy_pause = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_setopt) multi_setopt = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// Call once before the process starts any thread (it sets an environment
// variable, which child processes inherit): keeps the GnuTLS that libcurl's
// RTMP support brings along from initialising itself when libcurl is loaded.
// Transfers are limited to http and https, whose TLS is OpenSSL's, and that
// initialisation costs close to 1 MB of memory. A value the user set stays.
void prepare_curl_loading();

// Loads the shared library `file` and looks every function up; it stays loaded
// for the life of the process. Does not initialise it.
Result<CurlLibrary> load_curl_library(const char* file);

// The process's libcurl, loaded and initialised by the first call (from any
// thread); every later call gives the same table, or the same error.
const Result<const CurlLibrary*>& curl_library();

// The table once curl_library() has succeeded, which every libcurl handle's
// existence implies.
const CurlLibrary& curl();

}  // namespace quorvex::net
