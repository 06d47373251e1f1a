/*
 * Tests parse_health_line, which reads a hub status line. The line must start at its first byte
 * with the lowercase hub name, and the next white-space-separated token is the version, or
 * "unknown" if there is none. Later key=value tokens may set clients, idle_after and idle_for as
 * unsigned 64-bit numbers. A second test feeds it text from net::decode_body with a latin1
 * charset.
 */
#include <gtest/gtest.h>

#include "autostart/probe.hpp"
#include "net/body_text.hpp"

namespace quorvex::autostart {
namespace {

// 2^64 − 1, the largest value accepted; the "too large" case adds one and is rejected.
constexpr std::uint64_t u64_max = 18446744073709551615ULL;

struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<HubStatus> expected;
};

// Builds the expected status with every numeric field empty unless given.
HubStatus status(std::string version, std::optional<std::uint64_t> clients = {},
                 std::optional<std::uint64_t> idle_after = {}, std::optional<std::uint64_t> idle_for = {}) {
    return HubStatus{std::move(version), clients, idle_after, idle_for};
}

// The name is matched as a prefix, so "quorvexd 1.0" reads version "d". A later bad value for a
// key clears an earlier good one, while a later good value replaces a bad one. In "agents=[a,
// clients=9]" the token "clients=9]" is not a number, so clients stays empty. A "-" value, as in
// idle_after=-, leaves the field empty.
TEST(ParseHealthLine, ReadsTheStatusLineByItsRules) {
    const Case cases[] = {
        {"full line with its line end", "quorvex 0.5.0 agents=[alice, bob] clients=2 idle_after=600 idle_for=37\n",
         status("0.5.0", 2, 600, 37)},
        {"hub without idle limit", "quorvex 0.5.0 agents=[alice] clients=0 idle_after=- idle_for=-",
         status("0.5.0", 0)},
        {"the name alone", "quorvex", status("unknown")},
        {"the name and white space only", "quorvex \t\n", status("unknown")},
        {"a shorter line", "quorvex 0.4.2", status("0.4.2")},
        {"first token is never a key", "quorvex clients=3", status("clients=3")},
        {"name followed directly by the version", "quorvexd 1.0 clients=1", status("d", 1)},
        {"plus sign", "quorvex v clients=+7", status("v", 7)},
        {"leading zeros", "quorvex v clients=007", status("v", 7)},
        {"largest value", "quorvex v clients=18446744073709551615", status("v", u64_max)},
        {"empty value", "quorvex v clients=", status("v")},
        {"sign alone", "quorvex v clients=+", status("v")},
        {"minus sign", "quorvex v clients=-1", status("v")},
        {"two signs", "quorvex v clients=++1", status("v")},
        {"exponent", "quorvex v clients=1e3", status("v")},
        {"too large", "quorvex v clients=18446744073709551616", status("v")},
        {"an invalid later value clears", "quorvex v clients=4 clients=x", status("v")},
        {"a valid later value wins", "quorvex v clients=x clients=4", status("v", 4)},
        {"capitalised key skipped", "quorvex v Clients=4", status("v")},
        {"unknown keys and agent pieces skipped", "quorvex v agents=[a, clients=9] other=1 idle_for=5",
         status("v", std::nullopt, std::nullopt, 5)},
        {"Unicode white space separates", "quorvex\u00a00.5.0\u2003clients=3\u3000idle_after=9",
         status("0.5.0", 3, 9)},
        {"a leading space", " quorvex 0.5.0", std::nullopt},
        {"capitals", "QUORVEX 0.5.0", std::nullopt},
        {"shorter than the name", "quorv", std::nullopt},
        {"empty", "", std::nullopt},
        {"another page", "<html>Not Found</html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_health_line(c.text), c.expected);
    }
}

// With the latin1 charset, byte 0x85 decodes to a character that is not white space. The version
// token therefore runs on into "clients=3", and clients is never read.
TEST(DecodeBody, Latin1ByteBetweenTokensJoinsThemAsTheWebReadsIt) {
    // ICU's Latin-1 would make 0x85 a NEXT LINE (white space) and read clients=3.
    const auto status = parse_health_line(
        net::decode_body("quorvex 0.5.0\x85" "clients=3", "text/plain; charset=latin1"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->version, "0.5.0\xE2\x80\xA6" "clients=3");
    EXPECT_EQ(status->clients, std::nullopt);
}

}  // namespace
}  // namespace quorvex::autostart
