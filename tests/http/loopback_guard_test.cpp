/*
 * Tests the checks that tell whether a Host or Origin value names this machine by a loopback name,
 * and foreign_field, which reports which of the two fields makes a request foreign. The name table
 * covers letter case, ports, bracketed IPv6 and names that merely start with a loopback name. The
 * request table builds heads with or without each field.
 */
#include "http/loopback_guard.hpp"

#include <optional>
#include <string_view>

#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>

namespace quorvex::http {
namespace {
namespace bhttp = boost::beast::http;

TEST(LoopbackNames, HostsAndOrigins) {
    struct Case {
        std::string_view text;
        bool host;
        bool origin;
    } cases[] = {
        {.text = "localhost", .host = true, .origin = false},
        {.text = "LocalHost:8787", .host = true, .origin = false},
        {.text = "127.0.0.1", .host = true, .origin = false},
        {.text = "127.0.0.1:0", .host = true, .origin = false},
        {.text = "[::1]", .host = true, .origin = false},
        {.text = "[::1]:65535", .host = true, .origin = false},
        {.text = "::1", .host = false, .origin = false},
        {.text = "localhost:", .host = false, .origin = false},
        {.text = "localhost:123456", .host = false, .origin = false},
        {.text = "localhost.evil.example", .host = false, .origin = false},
        {.text = "127.0.0.1.evil.example", .host = false, .origin = false},
        {.text = "evil.example", .host = false, .origin = false},
        {.text = "", .host = false, .origin = false},
        {.text = "http://localhost:5173", .host = false, .origin = true},
        {.text = "HTTPS://[::1]", .host = false, .origin = true},
        {.text = "http://127.0.0.1:80", .host = false, .origin = true},
        {.text = "http://127.0.0.2", .host = false, .origin = false},
        {.text = "ftp://localhost", .host = false, .origin = false},
        {.text = "http://evil.example", .host = false, .origin = false},
        {.text = "null", .host = false, .origin = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_loopback_host(c.text), c.host);
        EXPECT_EQ(is_loopback_origin(c.text), c.origin);
    }
}

// Host is looked at first: a request with no Host, or one naming another
// machine, is foreign by its Host whatever its Origin says.
TEST(ForeignField, HostThenOrigin) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> host;    // the Host field, when the request has one
        std::optional<std::string_view> origin;  // the Origin field, when the request has one
        // Empty when both fields pass; otherwise the field that made the request foreign.
        std::optional<ForeignField> foreign;
    } cases[] = {
        {.name = "local host, no origin", .host = "localhost:8787", .origin = {}, .foreign = {}},
        {.name = "local host and origin", .host = "127.0.0.1", .origin = "http://[::1]:5173", .foreign = {}},
        {.name = "no host", .host = {}, .origin = {}, .foreign = ForeignField::host},
        {.name = "empty host", .host = "", .origin = {}, .foreign = ForeignField::host},
        {.name = "foreign host", .host = "evil.example", .origin = {}, .foreign = ForeignField::host},
        {.name = "foreign host and origin",
         .host = "evil.example",
         .origin = "http://evil.example",
         .foreign = ForeignField::host},
        {.name = "local host, foreign origin",
         .host = "localhost",
         .origin = "http://evil.example",
         .foreign = ForeignField::origin},
        {.name = "local host, empty origin", .host = "localhost", .origin = "", .foreign = ForeignField::origin},
    };
    // Each case builds a bare POST /mcp head (version 11 is HTTP/1.1 in Beast) and sets only the
    // fields the case has. A field set to the empty string counts as foreign, like a foreign name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request head{bhttp::verb::post, "/mcp", 11};
        if (c.host) head.set(bhttp::field::host, *c.host);
        if (c.origin) head.set(bhttp::field::origin, *c.origin);
        EXPECT_EQ(foreign_field(head), c.foreign);
    }
}

}  // namespace
}  // namespace quorvex::http
