#pragma once
// One poller per bot among this user's processes on this machine. Telegram hands each
// update to one of the long polls of a bot, so two processes polling one bot would each
// see only part of the conversation. Before a process polls a bot it takes the bot's
// lock: a file named after the bot in a directory of the user's own, locked for as long
// as the process lives, in which the process writes who it is for the one refused after it.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "errors/result.hpp"
#include "platform/files.hpp"

namespace quorvex {

// A process that polls bots, as it describes itself in their lock files.
struct BotPoller {
    std::int64_t pid = 0;
    // The address a hub listens on ("127.0.0.1:8787"); none for stdio mode.
    std::optional<std::string> hub_addr;

    // This process, as a hub listening on `hub_addr` or (none) in stdio mode.
    static BotPoller this_process(std::optional<std::string> hub_addr);

    // What a lock file holds, and back; none for a text of no poller (empty, cut short).
    std::string note() const;
    static std::optional<BotPoller> from_note(std::string_view note);

    // "the hub at 127.0.0.1:8787 (pid 4242)", or "quorvex in stdio mode (pid 4242)".
    std::string text() const;

    friend bool operator==(const BotPoller&, const BotPoller&) = default;
};

// Where the bot locks are: "locks" in the configuration directory (made, for the user
// alone, when missing), else "quorvex-<uid>" in the temporary directory.
std::filesystem::path bot_lock_dir();

// What names a bot: "bot-" and its id (the digits a token starts with, before ':'),
// else "token-" and 16 hex digits of the token's SHA-256. Never the token itself.
std::string bot_key(std::string_view token);

// The process that polls the bot of `token` by the locks in `dir`, found without taking
// the lock; none when nobody holds it. A holder that has not said who it is yet counts
// as none: it is starting, and the caller cannot name it anyway.
std::optional<BotPoller> bot_poller(const std::filesystem::path& dir, std::string_view token);

// "the bot of agent NAME is already polled by POLLER ...": what a process refused a bot says.
Error polled_elsewhere(const AgentId& agent, const std::optional<BotPoller>& poller);

// Why a bot's lock was not taken.
struct BotRefusal {
    Error error;
    // The process that polls the bot; none when the lock itself failed (an unusable
    // directory), or when the holder has not said who it is.
    std::optional<BotPoller> poller;
    // Another process holds the lock.
    bool held = false;
};

// The locks one process holds, released when this goes (or the process ends).
class BotLocks {
public:
    BotLocks(std::filesystem::path dir, BotPoller self);

    // Takes the lock of `agent`'s bot and writes this process's note into it. While another
    // process holds it, the error names the agent and that process.
    Result<void, BotRefusal> take(const AgentConfig& agent);

private:
    const std::filesystem::path dir_;
    const BotPoller self_;
    std::mutex mutex_;  // the hub's start and its configuration watcher may take locks
    std::vector<platform::FileHandle> held_;
};

}  // namespace quorvex
