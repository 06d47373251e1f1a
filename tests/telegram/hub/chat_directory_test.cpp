// The chat cache file: round trip, missing and broken files, failed and concurrent saves.

#include <sys/stat.h>

#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/fifo.hpp"
#include "support/telegram_records.hpp"
#include "support/temp_dir.hpp"
#include "telegram/hub/chat_cache_saver.hpp"
#include "telegram/hub/hub.hpp"

namespace quorvex::telegram {
namespace {

using testing::HubEvents;
using testing::raw_chat;
using testing::TempDir;

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void spit(const std::filesystem::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

TEST(HubChatCache, RoundTripThroughANewHub) {
    TempDir dir;
    const auto path = dir / "chats.json";
    {
        Hub hub;
        hub.chats().load_cache(path);
        auto team = raw_chat(-42, "supergroup");
        team.username = "team";
        hub.chats().record(team);
        hub.chats().record(raw_chat(-1001, "supergroup", "Ops"));
        hub.chats().save_cache();
    }
    const std::string text = slurp(path);
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": ")) << text;
    EXPECT_FALSE(text.ends_with("\n"));

    HubEvents events;
    Hub hub;
    hub.chats().load_cache(path);
    EXPECT_EQ(events.messages(log::Level::info),
              std::vector<std::string>{fmt::format("remembered 2 chat(s) from {}", path.string())});
    const auto ops = hub.chats().find(-1001);
    ASSERT_TRUE(ops);
    EXPECT_EQ(ops->title, "Ops");
    EXPECT_EQ(ops->type, "supergroup");
    EXPECT_EQ(hub.chats().find(-42)->username, "team");
    EXPECT_FALSE(hub.chats().find(-42)->title);
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// It lists the user's chats: a new file is the user's alone, a replaced one keeps its mode.
TEST(HubChatCache, ANewFileIsPrivateAndAReplacedOneKeepsItsMode) {
    TempDir dir;
    const auto fresh = dir / "chats.json";
    {
        Hub hub;
        hub.chats().load_cache(fresh);
        hub.chats().record(raw_chat(-1, "group", "A"));
        hub.chats().save_cache();
    }
    EXPECT_EQ(mode_of(fresh), 0600u);

    const auto kept = dir / "shared.json";
    spit(kept, "[]");
    ::chmod(kept.c_str(), 0640);
    Hub hub;
    hub.chats().load_cache(kept);
    hub.chats().record(raw_chat(-2, "group", "B"));
    hub.chats().save_cache();
    EXPECT_NE(slurp(kept), "[]");
    EXPECT_EQ(mode_of(kept), 0640u);
}

TEST(HubChatCache, LoadTable) {
    struct Case {
        std::string_view name;
        std::optional<std::string> content;  // none: no file
        std::size_t chats;
        std::vector<std::string> infos;  // "{path}" stands for the path
        std::string warning_prefix;      // empty: no warning
    } cases[] = {
        {"missing file is silent", std::nullopt, 0, {}, ""},
        {"empty array", "[]", 0, {"remembered 0 chat(s) from {path}"}, ""},
        {"first of two equal ids wins",
         R"([{"id":1,"type":"private","title":"A"},{"id":1,"type":"group","title":"B"}])",
         1,
         {"remembered 1 chat(s) from {path}"},
         ""},
        {"element without type spoils the whole file",
         R"([{"id":1,"type":"group"},{"id":2}])",
         0,
         {},
         "ignoring unreadable chat cache {path}: "},
        {"not JSON", "{oops", 0, {}, "ignoring unreadable chat cache {path}: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "chats.json";
        const auto fill = [&](std::string text) {
            const auto at = text.find("{path}");
            if (at != std::string::npos) text.replace(at, 6, path.string());
            return text;
        };
        if (c.content) spit(path, *c.content);
        HubEvents events;
        Hub hub;
        hub.chats().load_cache(path);
        EXPECT_EQ(hub.chats().all().size(), c.chats);
        std::vector<std::string> infos;
        for (const auto& i : c.infos) infos.push_back(fill(i));
        EXPECT_EQ(events.messages(log::Level::info), infos);
        const auto warnings = events.messages(log::Level::warn);
        if (c.warning_prefix.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(warnings[0].starts_with(fill(c.warning_prefix))) << warnings[0];
        }
        // The path is remembered either way: the next new chat rewrites the file.
        hub.chats().record(raw_chat(77, "private"));
        hub.chats().save_cache();
        EXPECT_NE(slurp(path).find("\"id\": 77"), std::string::npos);
    }
}

// The cache is read only when it is a regular file of bounded size: a FIFO must not
// hold the hub's start before it binds, nor a device be read without end.
TEST(HubChatCache, AFileThatIsNotARegularOneOfBoundedSizeWarnsAtOnce) {
    const std::size_t limit = MAX_CHAT_CACHE_BYTES;
    struct Case {
        std::string_view name;
        std::function<void(const std::filesystem::path&)> make;
        std::string cause;
    };
    std::optional<testing::ReleasingFifo> fifo;
    const Case cases[] = {
        {"a FIFO with no writer", [&](const auto& path) { fifo.emplace(path); }, "it is not a regular file"},
        {"a device without end", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "it is not a regular file"},
        {"a directory", [](const auto& path) { std::filesystem::create_directory(path); }, "Is a directory"},
        {"one byte over the limit", [&](const auto& path) { spit(path, "[" + std::string(limit, ' ')); },
         fmt::format("it is larger than {} bytes", limit)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "chats.json";
        c.make(path);
        HubEvents events;
        Hub hub;
        hub.chats().load_cache(path);
        EXPECT_TRUE(hub.chats().all().empty());
        EXPECT_TRUE(events.messages(log::Level::info).empty());
        EXPECT_EQ(events.messages(log::Level::warn),
                  std::vector<std::string>{fmt::format("could not read chat cache {}: {}", path.string(), c.cause)});
        fifo.reset();
    }
}

TEST(HubChatCache, SavesOnlyForNewChatsAndTitleChanges) {
    TempDir dir;
    const auto path = dir / "chats.json";
    Hub hub;
    hub.chats().record(raw_chat(1, "group", "A"));  // before any path: nothing written
    hub.chats().save_cache();
    EXPECT_FALSE(std::filesystem::exists(path));
    hub.chats().load_cache(path);
    hub.chats().record(raw_chat(1, "group", "A"));  // same title
    hub.chats().save_cache();
    EXPECT_FALSE(std::filesystem::exists(path));
    hub.chats().record(raw_chat(1, "group"));  // title absent now: counts as a change, title kept
    hub.chats().save_cache();
    EXPECT_NE(slurp(path).find("\"title\": \"A\""), std::string::npos);
}

TEST(HubChatCache, FailedSaveWarnsAndKeepsTheChat) {
    TempDir dir;
    const auto path = dir / "gone" / "chats.json";
    HubEvents events;
    Hub hub;
    hub.chats().load_cache(path);
    hub.chats().record(raw_chat(5, "private"));
    hub.chats().save_cache();
    EXPECT_TRUE(hub.chats().find(5));
    EXPECT_EQ(events.messages(log::Level::warn),
              std::vector<std::string>{
                  fmt::format("could not save chat cache {}: No such file or directory", path.string())});
}

TEST(HubChatCache, ConcurrentSavesLeaveOneCompleteNewestSnapshot) {
    TempDir dir;
    const auto path = dir / "chats.json";
    Hub hub;
    hub.chats().load_cache(path);
    constexpr int threads = 8;
    constexpr int per_thread = 25;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&hub, t] {
            for (int i = 0; i < per_thread; ++i) {
                hub.chats().record(raw_chat(t * 1000 + i, "supergroup", fmt::format("chat {}", i)));
                hub.chats().save_cache();
            }
        });
    for (auto& t : pool) t.join();
    auto cached = read_chat_cache(slurp(path));
    ASSERT_TRUE(cached) << cached.error().joined();
    EXPECT_EQ(cached->size(), static_cast<std::size_t>(threads * per_thread));
    // No temporary file is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

// The file's inode, none while it does not exist. Every cache write renames a
// fresh temporary file over the old, so the inode changes with each write.
std::optional<ino_t> inode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_ino;
}

std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
    return files;
}

// Recording writes nothing; the saver writes the newest state once per
// interval at most, soon after the last change, and nothing when nothing changed.
TEST(HubChatCache, TheSaverCoalescesChangesIntoOneWriteOfTheNewestState) {
    using Clock = std::chrono::steady_clock;
    constexpr auto interval = std::chrono::milliseconds(300);
    TempDir dir;
    const auto path = dir / "chats.json";
    auto hub = std::make_shared<Hub>();
    hub->chats().load_cache(path);
    boost::asio::io_context ctx;
    boost::asio::cancellation_signal stop;
    bool stopped = false;
    boost::asio::co_spawn(ctx, save_chat_cache_changes(hub, interval),
                          boost::asio::bind_cancellation_slot(stop.slot(),
                                                              [&](std::exception_ptr) { stopped = true; }));
    // The saver writes from ctx's own handlers, so looking after every handler sees each write.
    std::uint64_t writes_seen = 0;
    std::optional<ino_t> last_inode;
    const auto look = [&] {
        const auto now = inode_of(path);
        if (now && now != last_inode) ++writes_seen;
        last_inode = now;
    };
    const auto run_for = [&](std::chrono::milliseconds span) {
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            ctx.run_one_for(std::chrono::milliseconds(5));
            look();
        }
    };
    const auto run_until_writes = [&](std::uint64_t writes) {
        const auto until = Clock::now() + 5 * interval;
        while (writes_seen < writes && Clock::now() < until) {
            ctx.run_one_for(std::chrono::milliseconds(5));
            look();
        }
        EXPECT_EQ(writes_seen, writes);
        return Clock::now();
    };
    const auto cached_ids = [&] {
        std::set<std::int64_t> ids;
        if (auto cached = read_chat_cache(slurp(path)))
            for (const auto& chat : *cached) ids.insert(chat.id);
        return ids;
    };

    run_for(interval / 3);
    EXPECT_EQ(writes_seen, 0u);  // nothing was behind
    hub->chats().record(raw_chat(1, "private"));
    EXPECT_FALSE(std::filesystem::exists(path));  // not on the recording path
    const auto first = run_until_writes(1);
    EXPECT_EQ(cached_ids(), std::set<std::int64_t>{1});

    std::set<std::int64_t> all{1};
    const auto burst_start = Clock::now();
    for (std::int64_t id = 2; id <= 50; ++id) {
        hub->chats().record(raw_chat(id, "private"));
        all.insert(id);
    }
    hub->chats().record(raw_chat(1, "private", "now titled"));
    look();
    EXPECT_EQ(writes_seen, 1u);
    const auto second = run_until_writes(2);  // the whole burst, in one write
    EXPECT_EQ(cached_ids(), all);
    EXPECT_NE(slurp(path).find("now titled"), std::string::npos);
    EXPECT_GE(second - first, interval * 9 / 10);
    EXPECT_LT(second - burst_start, interval * 2);

    run_for(interval * 2);
    EXPECT_EQ(writes_seen, 2u);  // nothing changed since
    const auto late_change = Clock::now();
    hub->chats().record(raw_chat(51, "private"));
    run_until_writes(3);
    EXPECT_LT(Clock::now() - late_change, interval);  // after a quiet spell, at once
    EXPECT_EQ(files_in(dir.path()), 1u);              // written through a temporary file, renamed over

    stop.emit(boost::asio::cancellation_type::terminal);
    ctx.run_for(interval * 2);
    EXPECT_TRUE(stopped);
}

std::set<std::int64_t> ids_in(const std::filesystem::path& path) {
    std::set<std::int64_t> ids;
    if (auto cached = read_chat_cache(slurp(path)))
        for (const auto& chat : *cached) ids.insert(chat.id);
    return ids;
}

// The writer keeps within the bound the reader has, so whatever the table holds
// the file reads back; what does not fit is the chats seen longest ago, said once.
TEST(HubChatCache, AFileOfMoreChatsThanFitIsStillReadBack) {
    constexpr std::size_t limit = 2000;
    TempDir dir;
    const auto path = dir / "chats.json";
    HubEvents events;
    ChatDirectory chats(limit);
    chats.load_cache(path);
    constexpr std::int64_t known = 40;
    for (std::int64_t id = 1; id <= known; ++id) chats.record(raw_chat(id, "supergroup", std::string(60, 't')));
    chats.record(raw_chat(1, "supergroup", "seen again, most recently"));
    EXPECT_TRUE(chats.save_cache());
    EXPECT_LE(std::filesystem::file_size(path), limit);

    const auto kept = ids_in(path);
    ASSERT_GT(kept.size(), 2u);
    EXPECT_TRUE(kept.contains(1));
    EXPECT_TRUE(kept.contains(known));
    EXPECT_FALSE(kept.contains(2));  // the first seen, never again
    const std::string left_out =
        fmt::format("chat cache {} holds {} of the {} known chats: all of them would pass its limit of {} bytes, so "
                    "the {} seen longest ago are left out",
                    path.string(), kept.size(), known, limit, known - static_cast<std::int64_t>(kept.size()));
    chats.record(raw_chat(known + 1, "supergroup", "one more"));
    EXPECT_TRUE(chats.save_cache());
    EXPECT_EQ(events.messages(log::Level::warn), std::vector<std::string>{left_out});  // once, not per save

    ChatDirectory next(limit);
    next.load_cache(path);
    EXPECT_EQ(next.all().size(), ids_in(path).size());
    EXPECT_TRUE(next.find(known + 1));
}

// A file too large to read holds chats this run does not know: replacing it
// with fewer is said, once.
TEST(HubChatCache, AFileRefusedForItsSizeIsReplacedOnlyWithAWarning) {
    constexpr std::size_t limit = 1000;
    TempDir dir;
    const auto path = dir / "chats.json";
    spit(path, "[" + std::string(limit, ' ') + "]");
    HubEvents events;
    ChatDirectory chats(limit);
    chats.load_cache(path);
    chats.record(raw_chat(7, "private"));
    EXPECT_TRUE(chats.save_cache());
    chats.record(raw_chat(8, "private"));
    EXPECT_TRUE(chats.save_cache());
    EXPECT_EQ(ids_in(path), (std::set<std::int64_t>{7, 8}));
    EXPECT_EQ(events.messages(log::Level::warn),
              (std::vector<std::string>{
                  fmt::format("could not read chat cache {}: it is larger than 1000 bytes", path.string()),
                  fmt::format("replaced chat cache {}, which was too large to read at start-up, with the 1 chat(s) "
                              "known now",
                              path.string()),
              }));
}

// A full disk fails every write until it is freed: the first failure is said,
// the retries are not, and the write that succeeds again says so.
TEST(HubChatCache, ARunOfFailedWritesWarnsOnceAndTheRecoveryIsSaid) {
    TempDir dir;
    const auto folder = dir / "gone";
    const auto path = folder / "chats.json";
    HubEvents events;
    ChatDirectory chats;
    chats.load_cache(path);
    chats.record(raw_chat(1, "private"));
    EXPECT_FALSE(chats.save_cache());
    EXPECT_FALSE(chats.save_cache());  // still due, though nothing changed
    chats.record(raw_chat(2, "private"));
    EXPECT_FALSE(chats.save_cache());
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(chats.save_cache());
    EXPECT_EQ(ids_in(path), (std::set<std::int64_t>{1, 2}));
    const std::string failed = fmt::format("could not save chat cache {}: No such file or directory", path.string());
    EXPECT_EQ(events.messages(log::Level::warn), std::vector<std::string>{failed});
    EXPECT_EQ(events.messages(log::Level::info),
              std::vector<std::string>{"chat cache writes recovered after 3 failures"});

    // A later failure starts a run of its own.
    std::filesystem::remove_all(folder);
    chats.record(raw_chat(3, "private"));
    EXPECT_FALSE(chats.save_cache());
    EXPECT_EQ(events.messages(log::Level::warn), (std::vector<std::string>{failed, failed}));
}

// The saver on an io_context of its own, until `done` holds or `limit` passes.
struct SaverRun {
    SaverRun(std::shared_ptr<Hub> hub, std::chrono::milliseconds interval, std::chrono::milliseconds retry) {
        boost::asio::co_spawn(ctx, save_chat_cache_changes(std::move(hub), interval, retry),
                              boost::asio::bind_cancellation_slot(stop.slot(),
                                                                  [this](std::exception_ptr) { ended = true; }));
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until) ctx.run_one_for(std::chrono::milliseconds(5));
        return done();
    }
    boost::asio::io_context ctx;
    boost::asio::cancellation_signal stop;
    bool ended = false;
};

// A failed write is tried again after the retry delay, with no change to prompt it.
TEST(HubChatCache, TheSaverRetriesAFailedWriteWithoutANewChange) {
    using std::chrono::milliseconds;
    TempDir dir;
    const auto folder = dir / "gone";
    const auto path = folder / "chats.json";
    auto hub = std::make_shared<Hub>();
    hub->chats().load_cache(path);
    HubEvents events;
    SaverRun saver(hub, milliseconds(20), milliseconds(100));
    hub->chats().record(raw_chat(1, "private"));
    ASSERT_TRUE(saver.run_until([&] { return !events.messages(log::Level::warn).empty(); }, milliseconds(1000)));
    std::filesystem::create_directory(folder);
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(saver.run_until([&] { return std::filesystem::exists(path); }, milliseconds(2000)));
    EXPECT_LT(std::chrono::steady_clock::now() - back, milliseconds(500));
    EXPECT_EQ(ids_in(path), std::set<std::int64_t>{1});
}

// Stopping the saver writes what its pause was holding back, before it ends.
TEST(HubChatCache, TheSaversStopWritesWhatThePauseHeldBack) {
    using std::chrono::milliseconds;
    TempDir dir;
    const auto path = dir / "chats.json";
    auto hub = std::make_shared<Hub>();
    hub->chats().load_cache(path);
    SaverRun saver(hub, milliseconds(60'000), milliseconds(60'000));
    hub->chats().record(raw_chat(1, "private"));
    ASSERT_TRUE(saver.run_until([&] { return ids_in(path).contains(1); }, milliseconds(1000)));
    hub->chats().record(raw_chat(2, "private"));  // held back for the pause
    saver.run_until([] { return false; }, milliseconds(50));
    EXPECT_FALSE(ids_in(path).contains(2));
    saver.stop.emit(boost::asio::cancellation_type::terminal);
    EXPECT_TRUE(saver.run_until([&] { return saver.ended; }, milliseconds(1000)));
    EXPECT_EQ(ids_in(path), (std::set<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace quorvex::telegram
