// The known chats survive a restart in the chat cache file.

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "fd_io.hpp"
#include "log.hpp"
#include "telegram/hub/hub.hpp"

namespace quorvex::telegram {
namespace {

constexpr std::string_view TARGET = "quorvex::telegram::hub";

bool is_missing(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes `text` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`: a crash leaves the old file or the new one, never half of one.
std::error_code write_atomically(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path temp = path;
    temp += fmt::format(".{}.tmp", ::getpid());
    // A new file lists the user's chats for the user alone; a replaced one keeps its mode.
    struct stat existing{};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0600;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    std::error_code ec;
    // Exactly that mode: neither the umask nor a stale temporary file of this name changes it.
    if (::fchmod(fd, mode) != 0) ec = last_error();
    if (const int code = ec ? 0 : write_all(fd, text); code != 0) ec = std::error_code(code, std::generic_category());
    if (!ec && ::fsync(fd) != 0) ec = last_error();
    if (::close(fd) != 0 && !ec) ec = last_error();
    if (!ec) std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    }
    return ec;
}

}  // namespace

void Hub::load_chat_cache(std::filesystem::path path) {
    std::string text;
    if (const int code = read_whole_file(path, text); code != 0) {
        const std::error_code ec(code, std::generic_category());
        if (!is_missing(ec))
            log::warn(TARGET, fmt::format("could not read chat cache {}: {}", path.string(), ec.message()));
    } else if (auto cached = read_chat_cache(text); !cached) {
        log::warn(TARGET,
                  fmt::format("ignoring unreadable chat cache {}: {}", path.string(), cached.error().joined()));
    } else {
        const std::size_t known = chats_.with([&](ChatTable& chats) {
            for (auto& chat : *cached) {
                if (chats.by_id.contains(chat.id)) continue;
                ChatInfo info;
                info.id = chat.id;
                info.type = std::move(chat.type);
                info.title = std::move(chat.title);
                info.username = std::move(chat.username);
                chats.by_id.emplace(chat.id, std::move(info));
            }
            return chats.by_id.size();
        });
        log::info(TARGET, fmt::format("remembered {} chat(s) from {}", known, path.string()));
    }
    chat_cache_path_.with([&](auto& stored) { stored = std::move(path); });
}

void Hub::save_chat_cache() {
    auto path = chat_cache_path_.with([](const auto& stored) { return stored; });
    if (!path) return;
    auto [number, snapshot] = chats_.with([](ChatTable& chats) {
        std::vector<CachedChat> copy;
        copy.reserve(chats.by_id.size());
        for (const auto& [id, info] : chats.by_id)
            copy.push_back(CachedChat{.id = id, .type = info.type, .title = info.title, .username = info.username});
        return std::pair{++chats.snapshots_taken, std::move(copy)};
    });
    const std::string text = write_chat_cache(snapshot);
    // One save writes at a time; a snapshot older than the one on disk is dropped.
    std::error_code failure;
    {
        std::scoped_lock lock{cache_write_mutex_};
        if (number < cache_written_) return;
        failure = write_atomically(*path, text);
        if (!failure) cache_written_ = number;
    }
    if (failure)
        log::warn(TARGET, fmt::format("could not save chat cache {}: {}", path->string(), failure.message()));
}

}  // namespace quorvex::telegram
