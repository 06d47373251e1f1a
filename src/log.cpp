/*
 * Filters log events by target and level, writes each one that passes as a line on standard error,
 * and hands it to any registered observers. One process-wide State, guarded by its mutex, holds
 * the directives parsed from a filter string, the colour flag and the observers. install replaces
 * the directives and the colour flag, and ObserverGuard adds and removes observers. write checks
 * the threshold and copies what it needs under the lock, then formats, writes and notifies outside
 * it.
 */
#include "log.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace quorvex::log {

namespace {

struct Directive {
    std::string target;  // empty: the default
    Level level;
};

struct State {
    std::mutex mutex;
    std::vector<Directive> directives{{"", Level::info}};
    bool colour = true;
    // Keyed by ids that only grow, so iteration calls observers in the order they registered, and
    // a guard's destructor removes only its own entry.
    std::map<std::size_t, std::function<void(const Event&)>> observers;
    std::size_t next_observer = 0;
};

State& state() {
    static State s;
    return s;
}

std::optional<Level> parse_level(std::string_view text) {
    if (text == "trace") return Level::trace;
    if (text == "debug") return Level::debug;
    if (text == "info") return Level::info;
    if (text == "warn") return Level::warn;
    if (text == "error") return Level::error;
    return std::nullopt;
}

// The first directive always holds the default level, and a bare level item overwrites it, so in
// "debug,warn" the default ends as warn. Empty items, such as the one in "info,,debug", are
// skipped. An unknown level, or an item with no target ("=debug"), rejects the whole text.
std::optional<std::vector<Directive>> parse_filter(std::string_view text) {
    std::vector<Directive> out{{"", Level::info}};
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto l = parse_level(item)) {
                out.front().level = *l;
                continue;
            }
            return std::nullopt;
        }
        auto l = parse_level(item.substr(eq + 1));
        if (!l || eq == 0) return std::nullopt;
        out.push_back({std::string(item.substr(0, eq)), *l});
    }
    return out;
}

// The most specific directive whose target is `target` or one of its parents.
Level threshold(const std::vector<Directive>& directives, std::string_view target) {
    Level level = directives.front().level;
    std::size_t best = 0;
    for (const auto& d : directives) {
        // The front directive has an empty target and is skipped here; its level is the fallback.
        // Equal lengths do not skip, so the later of two identical targets wins.
        if (d.target.empty() || d.target.size() < best) continue;
        // The prefix must end at a "::" boundary. With "warn,quorvex::telegram=debug",
        // "quorvex::telegram::api" gets debug, while "quorvex::telegramx" falls back to warn.
        const bool covers = target == d.target ||
                            (target.size() > d.target.size() && target.substr(0, d.target.size()) == d.target &&
                             target.substr(d.target.size(), 2) == "::");
        if (covers) {
            level = d.level;
            best = d.target.size();
        }
    }
    return level;
}

const char* level_name(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return " INFO";
        case Level::warn: return " WARN";
        case Level::error: return "ERROR";
    }
    return "";
}

const char* level_colour(Level level) {
    switch (level) {
        case Level::trace: return "\x1b[35m";
        case Level::debug: return "\x1b[34m";
        case Level::info: return "\x1b[32m";
        case Level::warn: return "\x1b[33m";
        case Level::error: return "\x1b[31m";
    }
    return "";
}

std::string format_line(const Event& e, bool colour) {
    // The time is read when the line is formatted, which happens only after the filter has let the
    // event through.
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(now);
    std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S}Z ", micros);
    if (colour)
        line += fmt::format("{}{}\x1b[0m \x1b[2m{}:\x1b[0m ", level_colour(e.level), level_name(e.level), e.target);
    else
        line += fmt::format("{} {}: ", level_name(e.level), e.target);
    line += e.message;
    for (const auto& f : e.fields) {
        if (colour)
            line += fmt::format(" \x1b[3m{}\x1b[0m\x1b[2m=\x1b[0m{}", f.key, f.value);
        else
            line += fmt::format(" {}={}", f.key, f.value);
    }
    line.push_back('\n');
    return line;
}

// Loops because write may take only part of the bytes; each pass sends whatever remains.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;  // nothing more can be done for a log line
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

bool enabled(Level level, std::string_view target) {
    auto& s = state();
    std::scoped_lock lock{s.mutex};
    return level >= threshold(s.directives, target);
}

void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
    auto& s = state();
    bool colour;
    std::vector<std::function<void(const Event&)>> observers;
    {
        std::scoped_lock lock{s.mutex};
        if (level < threshold(s.directives, target)) return;
        colour = s.colour;
        // Observers are copied out so they run after the lock is released: an observer that logs,
        // or a guard built or destroyed meanwhile, would otherwise block on this non-recursive
        // mutex. An observer removed after this copy may still receive this one event.
        for (const auto& [id, o] : s.observers) observers.push_back(o);
    }
    Event e{level, std::string(target), std::string(message), std::move(fields)};
    write_all(STDERR_FILENO, format_line(e, colour));
    for (const auto& o : observers) o(e);
}

Settings settings_from_environment() {
    Settings s;
    // An unparsable QUORVEX_LOG is ignored, which leaves the Settings default.
    if (const char* v = std::getenv("QUORVEX_LOG"); v && parse_filter(v)) s.filter = v;
    // Any non-empty NO_COLOR turns colour off; an empty one leaves it on.
    if (const char* v = std::getenv("NO_COLOR"); v && *v) s.colour = false;
    return s;
}

void install(const Settings& settings) {
    auto& s = state();
    std::scoped_lock lock{s.mutex};
    // A filter that does not parse falls back to info for every target.
    s.directives = parse_filter(settings.filter).value_or(std::vector<Directive>{{"", Level::info}});
    s.colour = settings.colour;
}

ObserverGuard::ObserverGuard(std::function<void(const Event&)> observer) {
    auto& s = state();
    std::scoped_lock lock{s.mutex};
    id_ = s.next_observer++;
    s.observers.emplace(id_, std::move(observer));
}

ObserverGuard::~ObserverGuard() {
    auto& s = state();
    std::scoped_lock lock{s.mutex};
    s.observers.erase(id_);
}

}  // namespace quorvex::log
