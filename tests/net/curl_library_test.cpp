// libcurl is loaded at first use; a library that is missing or is not libcurl
// becomes an error value instead of a crash.

#include "net/curl_library.hpp"
#include "net/curl_handles.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quorvex::net {
namespace {

TEST(CurlLibrary, ALibraryThatCannotBeUsedIsAnError) {
    struct Case {
        const char* file;
        std::string joined;
    } cases[] = {
        {"libquorvex-absent.so.4",
         "loading libcurl: libquorvex-absent.so.4: cannot open shared object file: No such file or directory"},
        {"libz.so.1", "loading libcurl: libz.so.1 has no function curl_global_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto loaded = load_curl_library(c.file);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().joined(), c.joined);
    }
}

TEST(CurlLibrary, TheProcessLibraryIsLoadedOnceAndWorks) {
    const auto& first = curl_library();
    ASSERT_TRUE(first) << first.error().joined();
    EXPECT_EQ(&curl_library(), &first);
    EXPECT_EQ(&curl(), *first);

    EasyHandle easy{curl().easy_init()};
    ASSERT_TRUE(easy);
    EXPECT_EQ(curl().easy_setopt(easy.get(), CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
    EXPECT_EQ(std::string(curl().easy_strerror(CURLE_COULDNT_CONNECT)), "Couldn't connect to server");
}

}  // namespace
}  // namespace quorvex::net
