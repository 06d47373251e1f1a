/*
 * Tests for the hub launcher. hub_arguments turns an optional config path, a listen address and an
 * optional idle limit into the hub's argument list, and spawn_hub starts a program with those
 * arguments and appends its output to a log. Each test builds its files under the fixture's
 * root(). The spawn tests pass started_ so that wait_for_started_hubs and reap can account for the
 * children afterwards. The started program's report in the log shows what the child inherited. A
 * log that cannot take output must stop the start before any process exists.
 */
#include "autostart/spawn_hub.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "autostart/hub_log.hpp"
#include "autostart_fixture.hpp"
#include "config/listen_addr.hpp"
#include "support/fifo.hpp"

namespace quorvex::autostart {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class SpawnHubTest : public testing::AutostartFixture {};

// Parsed once for the cases that keep the usual address. The dereference assumes this literal
// always parses.
const auto default_addr = *parse_listen_addr("127.0.0.1:8787");

TEST_F(SpawnHubTest, BuildsTheHubsCommandLine) {
    // One agent in a real file, so the relative path agents.toml resolves and the expected
    // --config value is its canonical form.
    write(root() / "agents.toml", "[[agents]]\nname = \"a\"\ntoken = \"1:x\"\n");
    fs::create_directory(root() / "real");
    write(root() / "real" / "linked.toml", "");
    // link.toml points into real/, so the links case expects the canonical path of the target, not
    // of the link.
    fs::create_symlink(root() / "real" / "linked.toml", root() / "link.toml");
    const std::string canonical = fs::canonical(root() / "agents.toml").string();
    const std::string canonical_linked = fs::canonical(root() / "real" / "linked.toml").string();

    // Each row gives the config argument, an optional TELEGRAM_AGENTS_FILE value that is used only
    // when no config is given, the address text, the idle limit and the exact argument list
    // expected.
    const struct {
        std::string_view name;
        std::optional<fs::path> config;
        std::optional<std::string> agents_file;
        std::string_view addr;
        std::optional<std::uint64_t> idle;
        Strings expected;
    } cases[] = {
        {"a relative --config made canonical, 600 by default",
         fs::path("agents.toml"),
         {},
         "127.0.0.1:8787",
         {},
         {"--hub", "127.0.0.1:8787", "--idle-shutdown", "600", "--config", canonical}},
        {"an idle limit of 0",
         fs::path("agents.toml"),
         {},
         "127.0.0.1:8787",
         0,
         {"--hub", "127.0.0.1:8787", "--idle-shutdown", "0", "--config", canonical}},
        {"TELEGRAM_AGENTS_FILE",
         {},
         (root() / "real" / ".." / "agents.toml").string(),
         "127.0.0.1:8787",
         30,
         {"--hub", "127.0.0.1:8787", "--idle-shutdown", "30", "--config", canonical}},
        {"links resolved",
         fs::path("link.toml"),
         {},
         "127.0.0.1:8787",
         {},
         {"--hub", "127.0.0.1:8787", "--idle-shutdown", "600", "--config", canonical_linked}},
        {"a missing file passed as resolved",
         fs::path("missing.toml"),
         {},
         "127.0.0.1:8787",
         {},
         {"--hub", "127.0.0.1:8787", "--idle-shutdown", "600", "--config", "missing.toml"}},
        {"IPv6",
         fs::path("agents.toml"),
         {},
         "[::1]:9000",
         {},
         {"--hub", "[::1]:9000", "--idle-shutdown", "600", "--config", canonical}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable is set only for the row that names it and is unset after every row, so it
        // never reaches the next one. Its real/.. path collapses to the same canonical
        // agents.toml.
        if (c.agents_file) set("TELEGRAM_AGENTS_FILE", *c.agents_file);
        EXPECT_EQ(hub_arguments(c.config, *parse_listen_addr(c.addr), c.idle), c.expected);
        ::unsetenv("TELEGRAM_AGENTS_FILE");
    }
}

TEST_F(SpawnHubTest, AConfigurationFromTheEnvironmentPassesNoConfigFile) {
    set("TELEGRAM_BOT_TOKEN", "1:x");
    write(root() / "agents.toml", "");  // not searched while a token variable is set
    // The list stops after the idle limit, with no --config pair. The limit takes the same 600 the
    // table's first row shows for an absent value.
    EXPECT_EQ(hub_arguments(std::nullopt, default_addr, std::nullopt),
              (Strings{"--hub", "127.0.0.1:8787", "--idle-shutdown", "600"}));
}

// The caller's state is altered on purpose before the start, so that the child's own report can
// show a fresh signal mask, default dispositions, no stray descriptors and a session of its own.
TEST_F(SpawnHubTest, StartsADetachedProcessWritingToTheEndOfTheLog) {
    const auto program = stand_in();
    write(root() / "agents.toml", "[[agents]]\nname = \"a\"\ntoken = \"1:x\"\n");
    const auto log = write(root() / "hub.log", "earlier output\n");

    // What the child must not inherit: a blocked signal, an ignored one, an open descriptor.
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    // SIGUSR1 is blocked on this thread, yet the child's SigBlk line must still read sixteen
    // zeros.
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    auto* old_handler = ::signal(SIGUSR2, SIG_IGN);
    const int stray = ::open(root().c_str(), O_RDONLY);  // without close-on-exec

    // The IPv6 address and the idle limit 5 must reach the child as separate arguments. started_
    // records the child so that the fixture can wait for it.
    auto pid = spawn_hub(fs::path("agents.toml"), *parse_listen_addr("[::1]:9000"), log, 5,
                         SpawnOptions{.program = program, .started = &started_});

    ::close(stray);
    ::signal(SIGUSR2, old_handler);
    // Everything is restored before the first ASSERT, so a failed spawn still leaves this
    // process's mask, handler and descriptors as they were.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ASSERT_TRUE(pid.has_value()) << pid.error().joined();
    wait_for_started_hubs();
    // Signal 0 only probes whether the pid exists. A nonzero result means no process, not even an
    // unreaped one, is left under that pid.
    EXPECT_NE(::kill(*pid, 0), 0) << "the ended process was not collected";

    const std::string report = read(log);
    // The log is appended to, not truncated: the earlier line comes first, followed by the
    // program's first argument line.
    EXPECT_TRUE(report.starts_with("earlier output\narg:" + program.string() + "\n")) << report;
    for (const std::string line :
         {"arg:--hub\n", "arg:[::1]:9000\n", "arg:--idle-shutdown\n", "arg:5\n", "arg:--config\n", "stdin:/dev/null\n",
          "session-leader:yes\n", "SigBlk:\t0000000000000000\n", "end\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << " missing from\n" << report;
    // The relative agents.toml reaches the child in canonical form, as in the argument table.
    EXPECT_NE(report.find("arg:" + fs::canonical(root() / "agents.toml").string() + "\n"), std::string::npos);
    EXPECT_EQ(leaked_descriptors(report, program.string()), Strings{}) << report;
    const auto ignored_at = report.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos);
    // The hex field starts 8 characters after the match ("SigIgn:" plus a tab) and is 16 digits
    // long. Bit n-1 stands for signal n, so SIGUSR2's bit must be clear.
    const auto ignored = std::stoull(report.substr(ignored_at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGUSR2 - 1)), 0u) << "SIGUSR2 still ignored";
}

// The program path does not exist. The error chain names the log and ends with the OS error text,
// and the log file exists afterwards even though nothing ran.
TEST_F(SpawnHubTest, ReportsAProgramThatCannotStart) {
    const auto log = root() / "hub.log";
    auto pid =
        spawn_hub(std::nullopt, default_addr, log, std::nullopt, SpawnOptions{.program = root() / "no-such-program"});
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error().chain(),
              (Strings{"starting the hub (" + log.string() + ")", "No such file or directory (os error 2)"}));
    EXPECT_TRUE(fs::exists(log));
}

TEST_F(SpawnHubTest, ALogThatIsNoRegularFileIsRefusedAtOnceAndNothingStarts) {
    // A FIFO with nobody reading it, one with a reader (an open would succeed), and a
    // directory: none of them holds the start, and none receives the hub's output.
    const auto program = stand_in();
    // Two FIFOs under root(). The second gets a non-blocking reader, so opening it for writing
    // would succeed.
    testing::ReleasingFifo unread(root() / "unread.log");
    testing::ReleasingFifo read_one(root() / "read.log");
    platform::FileHandle reader{::open(read_one.path().c_str(), O_RDONLY | O_NONBLOCK)};
    ASSERT_TRUE(reader);
    fs::create_directory(root() / "dir.log");
    const struct {
        std::string_view name;
        fs::path log;
        std::string cause;
    } cases[] = {
        {"a FIFO nobody reads", unread.path(), "it is not a regular file"},
        {"a FIFO with a reader", read_one.path(), "it is not a regular file"},
        {"a directory", root() / "dir.log", "it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each refusal must come within a second, so no open of a FIFO may block waiting for a
        // reader.
        const auto begun = std::chrono::steady_clock::now();
        auto pid = spawn_hub(std::nullopt, default_addr, c.log, std::nullopt,
                             SpawnOptions{.program = program, .started = &started_});
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
        ASSERT_FALSE(pid.has_value());
        EXPECT_EQ(pid.error().chain(), (Strings{"opening the hub log " + c.log.string(), c.cause}));
    }
    // reap returning 0 shows that no process was recorded for any of the three logs.
    EXPECT_EQ(started_.reap(), 0u);
}

}  // namespace
}  // namespace quorvex::autostart
