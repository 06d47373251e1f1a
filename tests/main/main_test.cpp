// The built program, run as a user runs it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "config/cli.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

// Runs the built program with a fresh home directory and a minimal environment, so configuration
// paths land in the temporary directory and output carries no colour codes.
class BinaryTest : public ::testing::Test {
protected:
    testing::ProcessResult run(const std::vector<std::string>& args, std::vector<std::string> extra_env = {}) {
        std::vector<std::string> env{"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin", "NO_COLOR=1"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        auto result = testing::run_program(QUORVEX_BINARY, args, env);
        // Each run must finish before the helper's time-out.
        EXPECT_FALSE(result.timed_out);
        return result;
    }
    testing::TempDir home_;
};

TEST_F(BinaryTest, VersionAndHelp) {
    auto version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorvex 0.5.0\n");
    EXPECT_EQ(version.err, "");

    // --help wins over an unrecognised argument: usage goes to stdout, and the status is 0.
    auto help = run({"--help", "--bogus"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, USAGE);
    // Pins the usage text at 64 lines.
    EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 64);
    EXPECT_EQ(help.err, "");
}

TEST_F(BinaryTest, CommandLineErrorsAreReported) {
    auto bogus = run({"--bogus"});
    EXPECT_EQ(bogus.status, 1);
    EXPECT_EQ(bogus.out, "");
    // A command-line error prints the message, a blank line and the usage on stderr, then exits
    // with status 1.
    EXPECT_EQ(bogus.err, "Error: unrecognised argument \"--bogus\"\n\n" + std::string(USAGE) + "\n");

    auto idle = run({"--idle-shutdown", "abc"});
    EXPECT_EQ(idle.status, 1);
    EXPECT_EQ(idle.out, "");
    // The underlying cause follows under "Caused by:", indented four spaces.
    EXPECT_EQ(idle.err,
              "Error: --idle-shutdown \"abc\" is not a number of seconds\n\nCaused by:\n    invalid digit found in "
              "string\n");
}

TEST_F(BinaryTest, AddAgentWritesTheFileOnceAndConfirms) {
    const std::vector<std::string> args{"--add-agent", "Planner", "--token", "123456:AA..."};
    auto first = run(args);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto file = home_.path() / ".config/quorvex/agents.toml";
    EXPECT_EQ(first.out, "added agent \"Planner\" to " + file.string() +
                             "\n\nNext:\n"
                             "  1. In @BotFather, turn off privacy mode for this bot (Bot Settings -> Group Privacy -> "
                             "Turn off).\n"
                             "  2. Add the bot to your Telegram group (or DM it) and say something, so it learns the "
                             "chat exists.\n"
                             "  3. Point one MCP client at:\n\n"
                             "         quorvex --agent Planner\n\n");
    EXPECT_EQ(first.err, "");
    std::ifstream in{file, std::ios::binary};
    // The name is stored lowercased, and the entry is appended as a TOML table after a blank line.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "\n[[agents]]\nname = \"planner\"\ntoken = \"123456:AA...\"\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read or write the file that holds the token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The same name again is refused, and the message shows the token only up to its colon.
    auto second = run(args);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Error: agent \"planner\" is already in " + file.string() +
                              " (token starting 123456:...). Remove it there first, or pick a different name.\n");
}

TEST_F(BinaryTest, BadTokenTouchesNothing) {
    auto bad = run({"--add-agent", "x", "--token", "abcdefgh"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    // Only the first four characters of the rejected token are echoed.
    EXPECT_EQ(bad.err,
              "Error: \"abcd...\" doesn't look like a Telegram bot token \u2014 it should look like 123456:AA... (copy "
              "it from @BotFather)\n");
    // The token is checked before any directory is created.
    EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config"));
}

// A configuration path that is not a regular file is refused at once: a device is not
// read until memory runs out.
TEST_F(BinaryTest, AConfigurationThatIsNotARegularFileIsRefusedAtOnce) {
    // /dev/zero never ends if read, so the check has to come before reading.
    auto zero = run({"--config", "/dev/zero", "--hub", "127.0.0.1:0"});
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.out, "");
    EXPECT_EQ(zero.err, "Error: reading config file /dev/zero\n\nCaused by:\n    it is not a regular file\n");
}

// Permission bits, including setuid, setgid and sticky; 0 when the path cannot be stat'ed.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Stdio mode creates the configuration directory and its missing parents for
// the user alone; a directory that exists keeps its mode. (Input is empty, so
// the session ends before the handshake; the Bot API is a closed local port.)
TEST_F(BinaryTest, StdioModeCreatesItsDirectoriesPrivate) {
    // A token gets the program past configuration, and a proxy at a closed local port keeps every
    // request on the machine; the run is expected to end with status 1.
    const std::vector<std::string> env{"TELEGRAM_BOT_TOKEN=1:a", "HTTPS_PROXY=http://127.0.0.1:1"};
    auto fresh = run({}, env);
    EXPECT_EQ(fresh.status, 1) << fresh.err;
    EXPECT_EQ(mode_of(home_.path() / ".config"), 0700u);
    EXPECT_EQ(mode_of(home_.path() / ".config/quorvex"), 0700u);

    // Recreates .config as 0755 to show an existing directory keeps its mode while the missing one
    // below it is still made 0700.
    std::filesystem::remove_all(home_.path() / ".config");
    std::filesystem::create_directory(home_.path() / ".config");
    ::chmod((home_.path() / ".config").c_str(), 0755);
    auto existing = run({}, env);
    EXPECT_EQ(existing.status, 1) << existing.err;
    EXPECT_EQ(mode_of(home_.path() / ".config"), 0755u);
    EXPECT_EQ(mode_of(home_.path() / ".config/quorvex"), 0700u);
}

// A runtime whose worker threads cannot be started: run as an unprivileged
// user allowed one process, so the first thread the program starts is refused.
TEST_F(BinaryTest, ARuntimeThatCannotBeBuiltEndsWithItsReport) {
    // Switching user and limiting processes needs root and both tools.
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv") ||
        !std::filesystem::exists("/usr/bin/prlimit"))
        GTEST_SKIP() << "needs root, setpriv and prlimit to run the program as a user limited to one process";
    // setpriv switches to uid and gid 65534 with no groups, then prlimit allows that user one
    // process before starting the program.
    auto limited = testing::run_program("/usr/bin/setpriv",
                                        {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/prlimit",
                                         "--nproc=1", QUORVEX_BINARY, "--version"},
                                        // The leak checker needs a thread of its own at exit, which the limit refuses.
                                        {"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin", "NO_COLOR=1",
                                         "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.out, "");
    // The failed runtime start is reported with the system's error 11, and the program exits with
    // status 1.
    EXPECT_EQ(limited.err,
              "Error: Failed building the Runtime\n\nCaused by:\n    Resource temporarily unavailable (os error 11)\n");
}

}  // namespace
}  // namespace quorvex
