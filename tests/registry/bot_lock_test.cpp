/*
 * Exercises the per-bot lock files: bot_key turns a token into a file name that never contains the
 * token, and BotLocks takes one lock per key in a directory, writing a note of the BotPoller
 * holding it. bot_poller peeks at that note by token without taking anything, and from_note reads
 * a note back. A taker, even one in the same process, is refused while the holder lives, whether
 * the agent is named differently or not. The lock goes when its BotLocks is destroyed or its
 * process is killed, leaving only the note, and a lock directory others could use is refused.
 */
#include "registry/bot_lock.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// The name must parse, since the parsed id is dereferenced unchecked; the three trailing fields
// stay empty.
AgentConfig agent(std::string_view name, std::string token) {
    return AgentConfig{*AgentId::parse(name), std::move(token), std::nullopt, std::nullopt, std::nullopt};
}

// One poller names a hub address and one has none, covering both forms of note and text.
const BotPoller HUB_4242{.pid = 4242, .hub_addr = "127.0.0.1:8787"};
const BotPoller STDIO_4243{.pid = 4243, .hub_addr = std::nullopt};

// Reads the whole file as bytes, so a note is compared exactly.
std::string read(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>(in), {}};
}

class BotLockTest : public ::testing::Test {
protected:
    testing::TempDir root_;
    // Not created by the fixture; BotLocks makes it.
    fs::path dir_ = root_ / "locks";
};

TEST(BotKey, NamesTheBotByItsIdAndNeverShowsTheToken) {
    // Two secrets of one bot (a token made anew) are one bot.
    EXPECT_EQ(bot_key("7000001:AAE2e-secret"), "bot-7000001");
    EXPECT_EQ(bot_key("7000001:AAnother"), "bot-7000001");

    // Anything else that is no bot id is named by a hash of the whole token.
    const std::string_view no_id[] = {
        "7000001AAE2e-secret",                 // no colon
        "70a0001:AAE2e-secret",                // letters before the colon
        ":AAE2e-secret",                       // nothing before it
        "123456789012345678901:AAE2e-secret",  // longer than any bot id
        "7000001",                             // an id and no secret
    };
    for (const auto token : no_id) {
        SCOPED_TRACE(token);
        const std::string key = bot_key(token);
        EXPECT_TRUE(key.starts_with("token-")) << key;
        // The key is "token-" plus 16 characters, never contains the token, and comes out the same
        // on every call.
        EXPECT_EQ(key.size(), std::string_view("token-").size() + 16) << key;
        EXPECT_EQ(key.find(token), std::string::npos);
        EXPECT_EQ(bot_key(token), key);
    }
    EXPECT_NE(bot_key("7000001AAone"), bot_key("7000001AAtwo"));
}

TEST(BotPollerNote, ReadsBackWhatItWritesAndNothingElse) {
    for (const auto& poller : {HUB_4242, STDIO_4243}) {
        SCOPED_TRACE(poller.text());
        EXPECT_EQ(BotPoller::from_note(poller.note()), poller);
    }
    EXPECT_EQ(HUB_4242.text(), "the hub at 127.0.0.1:8787 (pid 4242)");
    EXPECT_EQ(STDIO_4243.text(), "quorvex in stdio mode (pid 4243)");
    // The notes are empty, cut short, an array, missing a pid, a zero pid and a pid given as a
    // string; each reads as no poller.
    for (std::string_view note : {"", "{\"pid\":", "[]", "{\"hub\":\"127.0.0.1:1\"}", "{\"pid\":0}", "{\"pid\":\"7\"}"})
        EXPECT_EQ(BotPoller::from_note(note), std::nullopt) << note;
}

TEST_F(BotLockTest, ASecondTakerIsRefusedWithTheHolderNamedUntilTheHolderGoes) {
    auto first = std::make_unique<BotLocks>(dir_, HUB_4242);
    ASSERT_TRUE(first->take(agent("alice", "7000001:AAsecret")));
    // Only the bot's id names the file, and the note says who holds it; the token is in neither.
    EXPECT_EQ(read(dir_ / "bot-7000001.lock"), HUB_4242.note());
    // The peek matches by bot id: another id finds no holder.
    EXPECT_EQ(bot_poller(dir_, "7000001:AAsecret"), HUB_4242);
    EXPECT_EQ(bot_poller(dir_, "7000002:AAother"), std::nullopt);

    // Another taker, in this very process too, is refused: a rename is no way round it.
    BotLocks second{dir_, STDIO_4243};
    auto refused = second.take(agent("alicia", "7000001:AAsecret"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().held);
    EXPECT_EQ(refused.error().poller, HUB_4242);
    EXPECT_EQ(refused.error().error.chain(),
              std::vector<std::string>{
                  "the bot of agent alicia is already polled by the hub at 127.0.0.1:8787 (pid 4242). Two processes "
                  "polling one bot each see only part of its messages, so this one does not poll it; stop that "
                  "process first, or use that hub"});
    // The peek took nothing: the holder's lock and note are as they were.
    EXPECT_EQ(read(dir_ / "bot-7000001.lock"), HUB_4242.note());

    // Destroying the holder frees the lock; the file and its note stay until the next taker writes
    // its own.
    first.reset();
    EXPECT_EQ(bot_poller(dir_, "7000001:AAsecret"), std::nullopt);
    ASSERT_TRUE(second.take(agent("alicia", "7000001:AAsecret")));
    EXPECT_EQ(read(dir_ / "bot-7000001.lock"), STDIO_4243.note());
}

TEST_F(BotLockTest, AKilledHolderLeavesNoLockOnlyANoteThatTheNextOneReplaces) {
    // The child writes 'y' or 'n' on this pipe once it has tried the lock, then sleeps holding it
    // until it is killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BotLocks locks{dir_, HUB_4242};
        const bool taken = locks.take(agent("alice", "7000001:AAsecret")).has_value();
        const char byte = taken ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');
    EXPECT_EQ(bot_poller(dir_, "7000001:AAsecret"), HUB_4242);

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(read(dir_ / "bot-7000001.lock"), HUB_4242.note());
    EXPECT_EQ(bot_poller(dir_, "7000001:AAsecret"), std::nullopt);
    BotLocks next{dir_, STDIO_4243};
    ASSERT_TRUE(next.take(agent("alice", "7000001:AAsecret")));
    EXPECT_EQ(read(dir_ / "bot-7000001.lock"), STDIO_4243.note());
}

TEST_F(BotLockTest, TheDirectoryIsMadeForTheOwnerAlone) {
    BotLocks locks{dir_, HUB_4242};
    ASSERT_TRUE(locks.take(agent("alice", "7000001:AAsecret")));
    struct stat st {};
    ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
    // Made with mode 0700 when missing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BotLockTest, ADirectoryOthersCouldUseIsRefused) {
    fs::create_directory(root_ / "real");
    const struct {
        std::string_view name;
        std::function<void(const fs::path&)> make;
        std::string cause;
    } cases[] = {
        {"open to the group",
         [](const fs::path& d) {
             fs::create_directory(d);
             ::chmod(d.c_str(), 0770);
         },
         "others may use it (mode 770); it must be the owner's alone"},
        {"a link to a directory", [&](const fs::path& d) { fs::create_directory_symlink(root_ / "real", d); },
         "it is not a directory"},
        {"a file", [](const fs::path& d) { std::ofstream{d} << "x"; }, "it is not a directory"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate path for each case, so one case's leftovers never affect the next.
        const fs::path dir = root_ / ("locks-" + std::to_string(++n));
        c.make(dir);
        BotLocks locks{dir, HUB_4242};
        auto taken = locks.take(agent("alice", "7000001:AAsecret"));
        ASSERT_FALSE(taken);
        EXPECT_FALSE(taken.error().held);
        EXPECT_EQ(taken.error().error.chain(),
                  (std::vector<std::string>{"locking the bot of agent alice in " + dir.string(), c.cause}));
        // Nothing is written through the link into the directory it points to.
        EXPECT_FALSE(fs::exists(root_ / "real" / "bot-7000001.lock"));
    }
}

}  // namespace
}  // namespace quorvex
