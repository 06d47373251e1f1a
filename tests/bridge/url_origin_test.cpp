// The heartbeat base: the origin of the hub URL, as browsers serialise it.
#include <gtest/gtest.h>

#include "bridge/url_origin.hpp"

namespace quorvex::bridge {
namespace {

struct OriginCase {
    std::string_view url;
    std::optional<std::string> origin;
};

TEST(BridgeHeartbeatBase, OriginOfTheHubUrl) {
    const OriginCase cases[] = {
        {"http://127.0.0.1:8787/mcp?agent=bob", "http://127.0.0.1:8787"},
        // The scheme's default port is dropped, any other port kept.
        {"http://127.0.0.1:80/mcp", "http://127.0.0.1"},
        {"https://hub.example:443/mcp", "https://hub.example"},
        {"https://hub.example:80/mcp", "https://hub.example:80"},
        {"ws://h:80/", "ws://h"},
        {"http://h:/mcp", "http://h"},
        // Normalised: scheme and host lower-cased, user info dropped, leading zeros of the port gone.
        {"HTTP://User:pw@LocalHost:08787/mcp#frag", "http://localhost:8787"},
        {"  http://h:1/mcp\n", "http://h:1"},
        {"http:\\\\h:1\\mcp", "http://h:1"},
        {"http://[::1]:9000/mcp", "http://[::1]:9000"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]"},
        {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]"},
        {"http://0x7f.1:8787/", "http://127.0.0.1:8787"},
        {"http://2130706433/", "http://127.0.0.1"},
        {"http://b%C3%BCcher.example/", "http://xn--bcher-kva.example"},
        {"http://BÜCHER.example/", "http://xn--bcher-kva.example"},
        // Opaque origins.
        {"file:///tmp/hub", "null"},
        {"mailto:hub@example.org", "null"},
        {"localhost:8787/mcp", "null"},  // "localhost" is read as the scheme
        // Not a URL: no heartbeats.
        {"", std::nullopt},
        {"127.0.0.1:8787/mcp", std::nullopt},
        {"not a url", std::nullopt},
        {"http://", std::nullopt},
        {"http://:8787/mcp", std::nullopt},
        {"http://h:99999/", std::nullopt},
        {"http://h:8a/", std::nullopt},
        {"http://exa mple/", std::nullopt},
        {"http://[::1/", std::nullopt},
        {"http://[fe80::1%25eth0]/", std::nullopt},
        {"http://127.0.0.256/", std::nullopt},
        {"http://127.0.0.1.5/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_origin(c.url), c.origin);
    }
}

}  // namespace
}  // namespace quorvex::bridge
