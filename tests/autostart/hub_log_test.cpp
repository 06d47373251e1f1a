/*
 * Tests where the hub log goes and how spawn_hub opens it. With XDG_CONFIG_HOME set, the log is
 * quorvex/hub.log inside it, in directories made for the owner only, and a symbolic link there is
 * followed. Without it, the log is quorvex-hub.log in the fixture's TMPDIR, where only a regular
 * file with one link that the user owns is accepted. start spawns /bin/true with the log, and a
 * created log ends up with mode 0600.
 */
#include "autostart/hub_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "autostart/spawn_hub.hpp"
#include "autostart_fixture.hpp"
#include "config/listen_addr.hpp"

namespace quorvex::autostart {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class HubLogTest : public testing::AutostartFixture {
protected:
    // The default address is given, and the spawn is recorded in started_ so TearDown collects it.
    Result<platform::ProcessId> start(const fs::path& log) {
        return spawn_hub(std::nullopt, *parse_listen_addr("127.0.0.1:8787"), log, std::nullopt,
                         SpawnOptions{.program = "/bin/true", .started = &started_});
    }
};

// hub_log_path itself creates the two directories with mode 0700, before any start.
TEST_F(HubLogTest, LivesInTheConfigurationDirectoryCreatedForTheOwnerAlone) {
    set("XDG_CONFIG_HOME", (root() / "xdg").string());
    const auto log = hub_log_path();
    EXPECT_EQ(log, root() / "xdg" / "quorvex" / "hub.log");
    EXPECT_EQ(mode_of(root() / "xdg"), 0700u);
    EXPECT_EQ(mode_of(root() / "xdg" / "quorvex"), 0700u);
    EXPECT_EQ(hub_log_place(log), platform::LogPlace::own_directory);

    ASSERT_TRUE(start(log).has_value());
    EXPECT_EQ(mode_of(log), 0600u);
}

// XDG_CONFIG_HOME is not set in this test, so the path falls back to the fixture's tmp directory.
TEST_F(HubLogTest, FallsBackToTheTemporaryDirectoryWithoutConfigurationDirectory) {
    const auto log = hub_log_path();
    EXPECT_EQ(log, root() / "tmp" / "quorvex-hub.log");
    EXPECT_EQ(hub_log_place(log), platform::LogPlace::shared_directory);
    ASSERT_TRUE(start(log).has_value());
    EXPECT_EQ(mode_of(log), 0600u);
}

// A plain file where the directory should be still yields the usual path. Opening fails with
// ENOTDIR, wrapped with the log path.
TEST_F(HubLogTest, AFileInTheConfigurationDirectorysPlaceFailsTheStart) {
    set("XDG_CONFIG_HOME", (root() / "xdg").string());
    write(root() / "xdg" / "quorvex", "a file");
    const auto log = hub_log_path();
    EXPECT_EQ(log, root() / "xdg" / "quorvex" / "hub.log");
    auto started = start(log);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().chain(),
              (Strings{"opening the hub log " + log.string(), "Not a directory (os error 20)"}));
}

TEST_F(HubLogTest, ALinkTheUserMadeInTheConfigurationDirectoryIsFollowed) {
    set("XDG_CONFIG_HOME", (root() / "xdg").string());
    const auto log = hub_log_path();
    const auto target = write(root() / "elsewhere.log", "kept\n");
    fs::create_symlink(target, log);
    const auto program = stand_in();
    ASSERT_TRUE(spawn_hub(std::nullopt, *parse_listen_addr("127.0.0.1:8787"), log, std::nullopt,
                          SpawnOptions{.program = program, .started = &started_})
                    .has_value());
    wait_for_started_hubs();
    const auto text = read(target);
    EXPECT_TRUE(text.starts_with("kept\narg:")) << text;
}

// Each case puts something unsafe at the shared log path. The start must fail with that cause and
// leave victim's contents untouched. The FIFO case also checks that the open does not block.
TEST_F(HubLogTest, TheSharedFallbackMustBeAPlainFileOfOurOwn) {
    const auto log = hub_log_path();
    const auto victim = write(root() / "victim", "untouched");
    const struct {
        std::string_view name;
        std::function<void()> arrange;
        std::string cause;
    } cases[] = {
        {"a FIFO, which must not block the start", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a symbolic link", [&] { fs::create_symlink(victim, log); },
         "it is a symbolic link, which is not followed in a shared directory"},
        {"a dangling symbolic link", [&] { fs::create_symlink(root() / "nowhere", log); },
         "it is a symbolic link, which is not followed in a shared directory"},
        {"a hard link to another file", [&] { fs::create_hard_link(victim, log); }, "it has 2 hard links"},
        {"a directory", [&] { fs::create_directory(log); }, "it is not a regular file"},
        {"another user's file",
         [&] {
             write(log, "");
             // Giving a file to uid 65534 needs root.
             ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0) << "needs to run as root";
         },
         "it belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without root that case cannot be arranged, so it is skipped.
        if (c.name == "another user's file" && ::geteuid() != 0) continue;
        c.arrange();
        auto started = start(log);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().chain(), (Strings{"opening the hub log " + log.string(), c.cause}));
        EXPECT_EQ(read(victim), "untouched");
        // Clears the path for the next case; on a link this removes the link, not its target.
        fs::remove_all(log);
    }
}

}  // namespace
}  // namespace quorvex::autostart
