/*
 * Keeps one poller per bot by a lock file per bot, named by bot_key inside the lock directory.
 * take() makes the directory, tries the lock, and either writes this process's JSON note into the
 * file and keeps the handle in held_, or reads the holder's note to name it in a BotRefusal.
 * bot_poller() asks the same question without taking the lock. The note is written only after the
 * lock is taken, so a reader can find the file held but still empty; read_note() covers that gap
 * by reading again for a short while.
 */
#include "registry/bot_lock.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "config/paths.hpp"
#include "platform/lock_file.hpp"
#include "text/system_text.hpp"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// A note is one small JSON object; anything longer is not one of ours.
constexpr std::size_t MAX_NOTE_BYTES = 4096;
// A holder writes its note right after taking the lock; a refused process reads it again
// for this long before it names the holder as unknown. Paid only by a refused start.
constexpr std::chrono::milliseconds NOTE_WAIT{500};
constexpr std::chrono::milliseconds NOTE_PAUSE{10};
// Telegram's ids fit in 52 bits (16 digits); a longer run of digits is no bot id.
constexpr std::size_t MAX_BOT_ID_DIGITS = 20;
// 64 bits of the hash keep distinct tokens apart among one user's handful of bots.
constexpr std::size_t TOKEN_HASH_HEX_DIGITS = 16;

// SHA-256 of the token, cut to its first bytes: each byte adds two lowercase hex digits, and the
// loop stops once 16 digits (8 bytes) are written.
std::string token_hash(std::string_view token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size && hex.size() < TOKEN_HASH_HEX_DIGITS; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// take() and bot_poller() both go through this, so they agree on the file for a given token.
fs::path lock_path(const fs::path& dir, std::string_view token) { return dir / (bot_key(token) + ".lock"); }

// The holder's note, waited for a moment when it is not there yet.
std::optional<BotPoller> read_note(const fs::path& path) {
    // At least one read always happens. A failed read or text that is no note, such as an empty
    // file, is tried again every NOTE_PAUSE until NOTE_WAIT has passed since the first try.
    const auto give_up = std::chrono::steady_clock::now() + NOTE_WAIT;
    for (;;) {
        auto text = platform::read_regular_file(path, MAX_NOTE_BYTES);
        if (text) {
            if (auto poller = BotPoller::from_note(*text)) return poller;
        }
        if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
        std::this_thread::sleep_for(NOTE_PAUSE);
    }
}

}  // namespace

BotPoller BotPoller::this_process(std::optional<std::string> hub_addr) {
    return BotPoller{.pid = ::getpid(), .hub_addr = std::move(hub_addr)};
}

std::string BotPoller::note() const {
    // An object with "pid" and, only for a hub, "hub"; the trailing newline is not needed by
    // from_note.
    nlohmann::json note{{"pid", pid}};
    if (hub_addr) note["hub"] = *hub_addr;
    return note.dump() + "\n";
}

std::optional<BotPoller> BotPoller::from_note(std::string_view note) {
    // Parsing with exceptions off turns invalid text into a discarded value, which is not an
    // object. The note is then refused, as is a missing or non-positive pid; a "hub" that is not a
    // string is dropped rather than refusing the note.
    const auto json = nlohmann::json::parse(note, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto pid = json.find("pid");
    if (pid == json.end() || !pid->is_number_integer() || pid->get<std::int64_t>() <= 0) return std::nullopt;
    BotPoller poller{.pid = pid->get<std::int64_t>(), .hub_addr = std::nullopt};
    const auto hub = json.find("hub");
    if (hub != json.end() && hub->is_string()) poller.hub_addr = hub->get<std::string>();
    return poller;
}

std::string BotPoller::text() const {
    if (hub_addr) return fmt::format("the hub at {} (pid {})", *hub_addr, pid);
    return fmt::format("quorvex in stdio mode (pid {})", pid);
}

fs::path bot_lock_dir() {
    if (const auto dir = config_dir()) return *dir / "locks";
    return platform::user_temp_directory("quorvex");
}

std::string bot_key(std::string_view token) {
    // With no ':' the id is the whole token, and the check id.size() < token.size() sends it to
    // the hash. For example, "123456:ABC" gives "bot-123456", while "12a:x", ":x" and "123456"
    // give "token-" and a hash.
    const auto id = token.substr(0, token.find(':'));
    const bool digits = !id.empty() && id.size() <= MAX_BOT_ID_DIGITS && id.size() < token.size() &&
                        std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) return fmt::format("bot-{}", id);
    return fmt::format("token-{}", token_hash(token));
}

std::optional<BotPoller> bot_poller(const fs::path& dir, std::string_view token) {
    const fs::path path = lock_path(dir, token);
    // A failed check and a lock nobody holds both give none.
    auto held = platform::lock_is_held(path);
    if (!held || !*held) return std::nullopt;
    return read_note(path);
}

Error polled_elsewhere(const AgentId& agent, const std::optional<BotPoller>& poller) {
    const std::string who = poller ? poller->text() : "another quorvex process";
    return Error{fmt::format(
        "the bot of agent {} is already polled by {}. Two processes polling one bot each see only part of its "
        "messages, so this one does not poll it; stop that process first{}",
        agent, who, poller && poller->hub_addr ? ", or use that hub" : "")};
}

BotLocks::BotLocks(fs::path dir, BotPoller self) : dir_(std::move(dir)), self_(std::move(self)) {}

Result<void, BotRefusal> BotLocks::take(const AgentConfig& agent) {
    // Every failure other than a held lock: the cause wrapped with the agent and directory, no
    // poller, and held left false.
    const auto failed = [&](Error cause) {
        return BotRefusal{.error = std::move(cause).wrap(
                              fmt::format("locking the bot of agent {} in {}", agent.name, display(dir_))),
                          .poller = std::nullopt};
    };
    // The result is ignored here; ensure_private_directory below decides whether the directory can
    // be used.
    if (dir_.has_parent_path()) (void)platform::create_private_directories(dir_.parent_path());
    if (auto usable = platform::ensure_private_directory(dir_); !usable) return failed(std::move(usable).error());

    const fs::path path = lock_path(dir_, agent.token);
    auto file = platform::try_lock_file(path);
    if (!file) {
        if (file.error().kind != platform::ReadFailure::Kind::locked) return failed(file.error().error());
        // The holder may not have written its note yet, so the poller can be none even though held
        // is true.
        auto poller = read_note(path);
        return BotRefusal{.error = polled_elsewhere(agent.name, poller), .poller = std::move(poller), .held = true};
    }
    if (auto written = platform::replace_content(*file, self_.note()); !written)
        return failed(std::move(written).error());
    // The mutex guards only held_; the file lock itself is taken outside it.
    std::scoped_lock lock{mutex_};
    held_.push_back(std::move(*file));
    return {};
}

}  // namespace quorvex
