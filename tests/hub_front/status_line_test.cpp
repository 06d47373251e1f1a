/*
 * Checks the hub's one-line health text in both directions. parse_status_line reads a served line
 * into a HubStatus, or gives nullopt when the text is not such a line. status_line builds that
 * line from agent names, a client count and an idle state. Table cases fix the parsing rules, one
 * test shows how the body's charset changes where tokens split, and a round trip ties the writer
 * to the reader.
 */
#include "hub_front/status_line.hpp"

#include <gtest/gtest.h>

#include "net/body_text.hpp"

namespace quorvex::hub_front {
namespace {

using namespace std::chrono_literals;

// 2^64 − 1 is the largest count accepted; one more is rejected.
constexpr std::uint64_t u64_max = 18446744073709551615ULL;

struct Case {
    std::string_view name;
    std::string_view text;
    // nullopt means the text is not read as a status line at all.
    std::optional<HubStatus> expected;
};

// Builds the expected value; omitted counts stay absent, as they do for a key that is missing or
// invalid in the line.
HubStatus status(std::string version, std::optional<std::uint64_t> clients = {},
                 std::optional<std::uint64_t> idle_after = {}, std::optional<std::uint64_t> idle_for = {}) {
    return HubStatus{std::move(version), clients, idle_after, idle_for};
}

TEST(ParseHealthLine, ReadsTheStatusLineByItsRules) {
    // The line must begin with the exact lower-case name, so "quorvexd 1.0" gives version "d". The
    // next white-space-separated token is the version, even if it holds '=', or "unknown" when
    // there is none. Only later lower-case key=value tokens are read. A value is one optional '+'
    // and decimal digits within 64 bits. Anything else, "-" included, leaves the key absent, and
    // the last occurrence of a key decides.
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
        {"Unicode white space separates", "quorvex\u00a00.5.0\u2003clients=3\u3000idle_after=9", status("0.5.0", 3, 9)},
        {"a leading space", " quorvex 0.5.0", std::nullopt},
        {"capitals", "QUORVEX 0.5.0", std::nullopt},
        {"shorter than the name", "quorv", std::nullopt},
        {"empty", "", std::nullopt},
        {"another page", "<html>Not Found</html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_status_line(c.text), c.expected);
    }
}

// A latin1 body is decoded as the web does it, as windows-1252. In that decoding this byte is a
// printing character, not white space, so it joins the version and "clients=3" into one token and
// no count is read.
TEST(DecodeBody, Latin1ByteBetweenTokensJoinsThemAsTheWebReadsIt) {
    // ICU's Latin-1 would make 0x85 a NEXT LINE (white space) and read clients=3.
    const auto status = parse_status_line(net::decode_body("quorvex 0.5.0\x85"
                                                           "clients=3",
                                                           "text/plain; charset=latin1"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->version, "0.5.0\xE2\x80\xA6"
                               "clients=3");
    EXPECT_EQ(status->clients, std::nullopt);
}

// In every case here the line carries version 0.5.0, the agents joined by ", " in brackets, and
// the client count. idle_after and idle_for are both "-" with no idle state; idle_for alone is "-"
// while idle_since is unset. idle_for is floored to whole seconds (37.9 s gives 37) and is 0 when
// idle_since lies after now.
TEST(HealthLine, Fields) {
    const auto now = std::chrono::steady_clock::now();
    // decltype keeps the limit in step with the field's duration type.
    const auto idle = [](std::uint64_t after, std::optional<std::chrono::steady_clock::time_point> since) {
        IdleState state;
        state.idle_after = decltype(state.idle_after)(after);
        state.idle_since = since;
        return std::optional<IdleState>(state);
    };
    struct LineCase {
        std::string_view name;
        std::vector<std::string> agents;
        std::size_t clients;
        std::optional<IdleState> idle;
        std::string line;
    } cases[] = {
        {"no idle limit",
         {"alice", "bob"},
         0,
         std::nullopt,
         "quorvex 0.5.0 agents=[alice, bob] clients=0 idle_after=- idle_for=-\n"},
        {"no idle limit, clients",
         {"alice", "bob"},
         3,
         std::nullopt,
         "quorvex 0.5.0 agents=[alice, bob] clients=3 idle_after=- idle_for=-\n"},
        {"limit, not idle",
         {"alice", "bob"},
         1,
         idle(600, std::nullopt),
         "quorvex 0.5.0 agents=[alice, bob] clients=1 idle_after=600 idle_for=-\n"},
        {"idle for 37.9 s",
         {"alice", "bob"},
         0,
         idle(600, now - 37'900ms),
         "quorvex 0.5.0 agents=[alice, bob] clients=0 idle_after=600 idle_for=37\n"},
        {"a limit of 0", {"solo"}, 0, idle(0, now), "quorvex 0.5.0 agents=[solo] clients=0 idle_after=0 idle_for=0\n"},
        {"a clock showing no progress",
         {"solo"},
         0,
         idle(5, now + 2s),
         "quorvex 0.5.0 agents=[solo] clients=0 idle_after=5 idle_for=0\n"},
        {"no agents", {}, 0, std::nullopt, "quorvex 0.5.0 agents=[] clients=0 idle_after=- idle_for=-\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // now is passed in, so idle time is measured against the same instant the cases were built
        // from.
        EXPECT_EQ(status_line(c.agents, c.clients, c.idle, now), c.line);
    }
}

// What the hub serves is what a bridge's probe reads back.
TEST(HealthLine, TheProbeReadsIt) {
    // Each field status_line writes, including the "-" for no limit, reads back through
    // parse_status_line as the matching HubStatus.
    const auto now = std::chrono::steady_clock::now();
    IdleState idle;
    idle.idle_after = decltype(idle.idle_after)(600);
    idle.idle_since = now - 37s;
    const auto read = parse_status_line(status_line({"alice", "bob"}, 2, idle, now));
    EXPECT_EQ(read, (HubStatus{"0.5.0", 2u, 600u, 37u}));
    const auto off = parse_status_line(status_line({"alice"}, 0, std::nullopt, now));
    EXPECT_EQ(off, (HubStatus{"0.5.0", 0u, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace quorvex::hub_front
