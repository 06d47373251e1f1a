// The known chats, and the chat cache file through which they survive a restart.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "logging/log_targets.hpp"
#include "platform/fd_io.hpp"
#include "platform/files.hpp"
#include "telegram/hub/chat_directory.hpp"

namespace quorvex::telegram {
namespace {

// Reads errno, so it must run right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes `text` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`: a crash leaves the old file or the new one, never half of one.
std::error_code write_atomically(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path temp = path;
    // The process id in the name keeps two processes saving the same path from sharing a temporary
    // file. Saves within this process are kept apart by cache_write_mutex_.
    temp += fmt::format(".{}.tmp", ::getpid());
    // A new file lists the user's chats for the user alone; a replaced one keeps its mode.
    struct stat existing {};
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits
    // of st_mode. If stat fails, for example because there is no file yet, the mode is 0600.
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0600;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    std::error_code ec;
    // Exactly that mode: neither the umask nor a stale temporary file of this name changes it.
    if (::fchmod(fd, mode) != 0) ec = last_error();
    // The write is skipped once fchmod has failed. write_all reports failure as an errno-style
    // code, and 0 means success.
    if (const int code = ec ? 0 : write_all(fd, text); code != 0) ec = std::error_code(code, std::generic_category());
    if (!ec && ::fsync(fd) != 0) ec = last_error();
    // The descriptor is closed on every path; a close error is reported only when no earlier step
    // failed.
    if (::close(fd) != 0 && !ec) ec = last_error();
    // The temporary file sits in the same directory as the target, so the rename replaces it in a
    // single step.
    if (!ec) std::filesystem::rename(temp, path, ec);
    // Any failure after the open removes the temporary file, so none builds up across retries.
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    }
    return ec;
}

// A fresh record without a field keeps the value learnt earlier, so this never clears a known
// field.
void refresh(std::optional<std::string>& field, const std::optional<std::string>& fresh) {
    if (fresh) field = fresh;
}

// The pinned message's text wins, then its caption; with no pinned message the result is empty.
std::optional<std::string> pinned_text(const RawChat& chat) {
    if (!chat.pinned_message) return std::nullopt;
    if (chat.pinned_message->text) return chat.pinned_message->text;
    return chat.pinned_message->caption;
}

}  // namespace

// Each call stamps the chat with a rising counter in `seen`, which save_cache uses to keep recent
// chats when the file is full. Only a new chat or a changed title makes the cache due; other
// changes live in memory until the next save.
void ChatDirectory::record(const RawChat& chat) {
    auto pinned = pinned_text(chat);
    const bool save = table_.with([&](Table& table) {
        auto [it, inserted] = table.by_id.try_emplace(chat.id);
        it->second.seen = ++table.records;
        ChatInfo& info = it->second.info;
        if (inserted) info.id = chat.id;
        // Compared before refresh() overwrites the title.
        const bool title_changed = !inserted && info.title != chat.title;
        info.type = chat.type;
        refresh(info.title, chat.title);
        refresh(info.username, chat.username);
        refresh(info.first_name, chat.first_name);
        refresh(info.last_name, chat.last_name);
        refresh(info.description, chat.description);
        refresh(info.pinned_message, pinned);
        return inserted || title_changed;
    });
    if (!save) return;
    // Without a path nothing is ever saved, and what was learnt before it is not due later either.
    if (!cache_path_.with([](const auto& stored) { return stored.has_value(); })) return;
    table_.with([](Table& table) { ++table.version; });
    // Wakes the saver task waiting on changes().
    changes_.raise();
}

bool ChatDirectory::dedup_enabled(std::int64_t chat_id) const {
    return table_.with([&](const Table& table) {
        auto it = table.by_id.find(chat_id);
        // An unknown chat counts as deduplicated; only a known chat whose type is exactly "group"
        // turns it off.
        return it == table.by_id.end() || it->second.info.type != "group";
    });
}

void ChatDirectory::warn_if_legacy_group(std::int64_t chat_id) {
    if (dedup_enabled(chat_id)) return;
    // insert().second is true only the first time, so each chat is warned about at most once per
    // run.
    const bool first = legacy_warned_.with([&](auto& warned) { return warned.insert(chat_id).second; });
    if (!first) return;
    log::warn(log_targets::TELEGRAM_HUB,
              fmt::format("chat {} is a legacy basic group: Telegram gives each bot its own message numbering "
                          "there, so the same id means different messages to different agents. Deduplication is "
                          "disabled for this chat, which means a message several bots can see is logged once per "
                          "agent. Upgrade the group to a supergroup (Group Settings -> Group Type -> Public, or "
                          "enable slow mode) to fix this.",
                          chat_id));
}

void ChatDirectory::load_cache(std::filesystem::path path) {
    auto text = platform::read_regular_file(path, max_cache_bytes_);
    if (!text) {
        // Noted under the write mutex, so the first successful save can say it replaced the
        // oversized file.
        if (text.error().kind == platform::ReadFailure::Kind::too_large) {
            std::scoped_lock lock{cache_write_mutex_};
            write_state_.refused_for_size = true;
        }
        // A missing file is normal on a first run and stays silent.
        if (text.error().kind != platform::ReadFailure::Kind::missing)
            log::warn(log_targets::TELEGRAM_HUB,
                      fmt::format("could not read chat cache {}: {}", path.string(), text.error().text()));
    } else if (auto cached = read_chat_cache(*text); !cached) {
        log::warn(log_targets::TELEGRAM_HUB,
                  fmt::format("ignoring unreadable chat cache {}: {}", path.string(), cached.error().joined()));
    } else {
        const std::size_t known = table_.with([&](Table& table) {
            for (auto& chat : *cached) {
                // Chats already recorded this run keep their live data; the file only fills gaps.
                if (table.by_id.contains(chat.id)) continue;
                ChatInfo info;
                info.id = chat.id;
                info.type = std::move(chat.type);
                info.title = std::move(chat.title);
                info.username = std::move(chat.username);
                // seen 0 ranks loaded chats below every chat recorded this run when the file must
                // be trimmed. The version is not raised, so loading alone does not cause a save.
                table.by_id.emplace(chat.id, Entry{.info = std::move(info), .seen = 0});
            }
            return table.by_id.size();
        });
        log::info(log_targets::TELEGRAM_HUB, fmt::format("remembered {} chat(s) from {}", known, path.string()));
    }
    // The path is stored even after a failed or refused read, so later saves overwrite that file.
    cache_path_.with([&](auto& stored) { stored = std::move(path); });
}

// Returns false only when the write fails, so the saver retries sooner; true also covers nothing
// to save and no path.
bool ChatDirectory::save_cache() {
    auto path = cache_path_.with([](const auto& stored) { return stored; });
    if (!path) return true;
    struct Snapshot {
        std::uint64_t version = 0;
        std::vector<CachedChat> chats;
        std::vector<std::uint64_t> seen;  // of each chat
    };
    Snapshot snapshot = table_.with([&](const Table& table) {
        Snapshot copy;
        copy.version = table.version;
        // When nothing is due, the copy is skipped and the caller returns at once.
        if (table.version <= cache_written_) return copy;  // not behind
        copy.chats.reserve(table.by_id.size());
        copy.seen.reserve(table.by_id.size());
        for (const auto& [id, entry] : table.by_id) {
            const ChatInfo& info = entry.info;
            copy.chats.push_back(
                CachedChat{.id = id, .type = info.type, .title = info.title, .username = info.username});
            copy.seen.push_back(entry.seen);
        }
        return copy;
    });
    if (snapshot.version <= cache_written_) return true;
    // `file` holds the encoded text and how many chats fit within max_cache_bytes_.
    auto file = write_chat_cache_within(snapshot.chats, max_cache_bytes_);
    if (file.chats < snapshot.chats.size()) {
        // Not all fit: the chats seen most recently go first, so the ones in use now survive.
        std::vector<std::size_t> order(snapshot.chats.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Ordered by `seen`, largest first: seen values 7, 2, 9 give the order 9, 7, 2. std::sort
        // is not stable, so chats tied at 0 from the old file come out in no set order.
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return snapshot.seen[a] > snapshot.seen[b]; });
        std::vector<CachedChat> newest;
        newest.reserve(order.size());
        for (const std::size_t i : order) newest.push_back(std::move(snapshot.chats[i]));
        file = write_chat_cache_within(newest, max_cache_bytes_);
    }
    const std::size_t known = snapshot.chats.size();
    const std::size_t left_out = known - file.chats;
    // One save writes at a time; a snapshot no newer than the one on disk is dropped.
    std::error_code failure;
    WriteState before;
    std::optional<std::string> warning, recovery;
    const std::string shown = path->string();
    {
        std::scoped_lock lock{cache_write_mutex_};
        // Checked again under the lock, because another save may have written a newer version
        // since the snapshot.
        if (snapshot.version <= cache_written_) return true;
        // The state before this write is kept so the warnings below are decided after the lock is
        // released.
        before = write_state_;
        failure = write_atomically(*path, file.text);
        if (failure) {
            const std::string reason = failure.message();
            warning = write_failures_.occurred(reason, fmt::format("could not save chat cache {}: {}", shown, reason));
        } else {
            cache_written_ = snapshot.version;
            // refused_for_size is cleared, so the replacement warning appears once.
            write_state_ = WriteState{.left_out = left_out, .refused_for_size = false};
            recovery = write_failures_.ended();
        }
    }
    if (failure) {
        if (warning) log::warn(log_targets::TELEGRAM_HUB, *warning);
        return false;
    }
    if (recovery) log::info(log_targets::TELEGRAM_HUB, *recovery);
    if (before.refused_for_size)
        log::warn(log_targets::TELEGRAM_HUB,
                  fmt::format("replaced chat cache {}, which was too large to read at start-up, with the {} chat(s) "
                              "known now",
                              shown, file.chats));
    // Warns only when trimming starts, not on each save that stays trimmed.
    if (left_out > 0 && before.left_out == 0)
        log::warn(log_targets::TELEGRAM_HUB,
                  fmt::format("chat cache {} holds {} of the {} known chats: all of them would pass its limit of {} "
                              "bytes, so the {} seen longest ago are left out",
                              shown, file.chats, known, max_cache_bytes_, left_out));
    return true;
}

std::optional<ChatInfo> ChatDirectory::find(std::int64_t chat_id) const {
    return table_.with([&](const Table& table) -> std::optional<ChatInfo> {
        auto it = table.by_id.find(chat_id);
        if (it == table.by_id.end()) return std::nullopt;
        return it->second.info;
    });
}

std::vector<ChatInfo> ChatDirectory::all() const {
    return table_.with([](const Table& table) {
        std::vector<ChatInfo> out;
        out.reserve(table.by_id.size());
        for (const auto& [id, entry] : table.by_id) out.push_back(entry.info);
        return out;
    });
}

// A default exists only when exactly one chat is known.
Result<std::int64_t> ChatDirectory::default_chat() const {
    auto known = all();
    if (known.size() == 1) return known.front().id;
    if (known.empty())
        return Error(
            "no chats known yet. A bot only learns about a chat once it sees traffic there, so send a message in "
            "the group (or DM the bot) and try again.");
    return Error(fmt::format("several chats are known, so `chat_id` is required: {}", chat_label_list(known)));
}

std::string chat_label_list(const std::vector<ChatInfo>& chats) {
    std::vector<std::string> labels;
    labels.reserve(chats.size());
    for (const auto& chat : chats)
        labels.push_back(fmt::format("{} ({})", chat.id, chat.title ? *chat.title : chat.username.value_or("?")));
    // Labels sort as strings, so ids 5 and 12 list as "12 (…)" before "5 (…)".
    std::sort(labels.begin(), labels.end());
    return fmt::format("{}", fmt::join(labels, ", "));
}

}  // namespace quorvex::telegram
