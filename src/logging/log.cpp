/*
 * Filters structured log events by target and level, writes them to standard error through a
 * spdlog sink with its own formatter, and also hands them to registered observers. A process-wide
 * State, under one mutex, holds the parsed directives, the colour flag, the shared sink and the
 * observers. install rebuilds the directives and the sink, and makes the sink spdlog's default
 * logger. write decides under the lock whether an event passes. It then folds the fields into the
 * payload, lets the sink lay out the line with EventFormatter, and calls the observers outside the
 * lock.
 */
#include "logging/log.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "platform/fd_io.hpp"
#include "text/unicode.hpp"

namespace quorvex::log {

namespace {

// Above every level: "off".
constexpr int OFF_LEVEL = static_cast<int>(Level::error) + 1;

struct Directive {
    std::string target;  // empty: every target
    int level;
};

// Case does not matter here: "WARN", "Warning" and "warn" all give warn. "off" gives a level above
// error, which no event reaches.
std::optional<int> parse_level(std::string_view text) {
    const std::string lower = unicode::ascii_lowercase(text);
    if (lower == "trace") return static_cast<int>(Level::trace);
    if (lower == "debug") return static_cast<int>(Level::debug);
    if (lower == "info") return static_cast<int>(Level::info);
    if (lower == "warn" || lower == "warning") return static_cast<int>(Level::warn);
    if (lower == "error") return static_cast<int>(Level::error);
    if (lower == "off") return OFF_LEVEL;
    return std::nullopt;
}

// The first directive is the default for every target.
std::optional<std::vector<Directive>> parse_filter(std::string_view text) {
    // The front entry has an empty target and holds the default; a bare level item overwrites it,
    // and the last such item wins. An empty item is skipped. An unknown level, or "=level" with no
    // target, rejects the whole filter.
    std::vector<Directive> out{{"", static_cast<int>(Level::info)}};
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            const auto level = parse_level(item);
            if (!level) return std::nullopt;
            out.front().level = *level;
            continue;
        }
        const auto level = parse_level(item.substr(eq + 1));
        if (!level || eq == 0) return std::nullopt;
        out.push_back({std::string(item.substr(0, eq)), *level});
    }
    return out;
}

bool covers(std::string_view directive, std::string_view target) {
    if (target == directive) return true;
    // With directive "quorvex::telegram" (17 characters), the target must be longer than 18 and
    // continue with "::". So "quorvex::telegram::api" matches and "quorvex::telegramx" does not.
    return target.size() > directive.size() + 1 && target.substr(0, directive.size()) == directive &&
           target.substr(directive.size(), 2) == "::";
}

// The most specific directive whose target is `target` or one of its parents.
int threshold(const std::vector<Directive>& directives, std::string_view target) {
    int level = directives.front().level;
    std::size_t best = 0;
    // Index 0 is the default, already taken above. The >= lets a later directive with an equally
    // long target win, as the second of "quorvex=debug,quorvex=warn" does.
    for (std::size_t i = 1; i < directives.size(); ++i) {
        const auto& d = directives[i];
        if (d.target.size() >= best && covers(d.target, target)) {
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

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return Level::trace;
        case spdlog::level::debug: return Level::debug;
        case spdlog::level::info: return Level::info;
        case spdlog::level::warn: return Level::warn;
        // Levels past err, such as critical, come out as error.
        default: return Level::error;
    }
}

std::string timestamp(std::chrono::system_clock::time_point when) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    std::time_t seconds = micros / 1'000'000;
    auto fraction = micros % 1'000'000;
    // Integer division truncates toward zero, so a time just before the epoch needs the fraction
    // moved up. For example, micros -1 gives seconds -1 and fraction 999999, printed as
    // 1969-12-31T23:59:59.999999Z.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    // gmtime_r gives UTC fields; tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

// The message with its fields, as spdlog carries it as the payload.
std::string payload(std::string_view message, const std::vector<Field>& fields, bool colour) {
    // Fields are folded into the message text before spdlog sees the record, so the formatter only
    // adds the head and the newline.
    std::string out(message);
    for (const auto& f : fields) {
        if (colour)
            out += fmt::format(" \x1b[3m{}\x1b[0m\x1b[2m=\x1b[0m{}", f.key, f.value);
        else
            out += fmt::format(" {}={}", f.key, f.value);
    }
    return out;
}

std::string head(Level level, std::string_view target, bool colour, std::chrono::system_clock::time_point when) {
    if (colour)
        return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m ", timestamp(when), level_colour(level),
                           level_name(level), target);
    return fmt::format("{} {} {}: ", timestamp(when), level_name(level), target);
}

// Lays out spdlog's record: the logger name is the event's target.
class EventFormatter final : public spdlog::formatter {
public:
    explicit EventFormatter(bool colour) : colour_(colour) {}
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        // The head uses the time carried on spdlog's record, not the time of formatting.
        const std::string line =
            head(from_spdlog(msg.level), {msg.logger_name.data(), msg.logger_name.size()}, colour_, msg.time);
        dest.append(line.data(), line.data() + line.size());
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<EventFormatter>(colour_); }

private:
    bool colour_;
};

// Standard error without buffering: each event goes out in one write as it happens.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // base_sink holds its mutex around this call, so lines from different threads reach standard
    // error whole and one at a time.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // A line that cannot be written is lost; nothing more can be done for it.
        write_all(STDERR_FILENO, {line.data(), line.size()});
    }
    void flush_() override {}
};

struct State {
    std::mutex mutex;
    std::vector<Directive> directives{{"", static_cast<int>(Level::info)}};
    bool colour = true;
    std::shared_ptr<StderrSink> sink;
    std::map<std::size_t, std::function<void(const Event&)>> observers;
    std::size_t next_observer = 0;
};

State& state() {
    static State s;
    return s;
}

// Under the state's mutex.
std::shared_ptr<StderrSink> make_sink(bool colour) {
    auto sink = std::make_shared<StderrSink>();
    sink->set_formatter(std::make_unique<EventFormatter>(colour));
    return sink;
}

}  // namespace

bool valid_filter(std::string_view filter) { return parse_filter(filter).has_value(); }

void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
    auto& s = state();
    bool colour;
    std::shared_ptr<StderrSink> sink;
    std::vector<std::function<void(const Event&)>> observers;
    {
        std::scoped_lock lock{s.mutex};
        if (static_cast<int>(level) < threshold(s.directives, target)) return;
        // A write before install still gets a sink, built with whatever colour State holds at that
        // moment (on by default).
        if (!s.sink) s.sink = make_sink(s.colour);
        colour = s.colour;
        // The sink is held through a copy of the shared pointer, so an install that replaces it
        // meanwhile does not free the one this write is using.
        sink = s.sink;
        for (const auto& [id, o] : s.observers) observers.push_back(o);
    }
    const std::string text = payload(message, fields, colour);
    sink->log(spdlog::details::log_msg{
        spdlog::source_loc{}, {target.data(), target.size()}, to_spdlog(level), {text.data(), text.size()}});
    // Observers get the message and the fields separately, not the formatted payload, and the
    // Event is built only when at least one observer is registered.
    if (observers.empty()) return;
    const Event e{level, std::string(target), std::string(message), std::move(fields)};
    // Observers run outside the lock, so one may log or drop a guard without blocking on the
    // non-recursive mutex. An observer removed after the copy above may still see this event.
    for (const auto& o : observers) o(e);
}

Settings settings_from_environment() {
    Settings s;
    if (const char* v = std::getenv("QUORVEX_LOG"); v && unicode::is_valid_utf8(v) && valid_filter(v)) s.filter = v;
    // A value that is not valid UTF-8 counts as unset and leaves colour on.
    if (const char* v = std::getenv("NO_COLOR"); v && *v && unicode::is_valid_utf8(v)) s.colour = false;
    return s;
}

void install(const Settings& settings) {
    auto& s = state();
    std::shared_ptr<StderrSink> sink;
    {
        std::scoped_lock lock{s.mutex};
        s.directives =
            parse_filter(settings.filter).value_or(std::vector<Directive>{{"", static_cast<int>(Level::info)}});
        s.colour = settings.colour;
        // Each install builds a fresh sink with the new colour choice; writes that already hold
        // the old sink finish on it.
        s.sink = make_sink(s.colour);
        sink = s.sink;
    }
    // Anything that logs through spdlog directly lands on the same sink.
    auto logger = std::make_shared<spdlog::logger>("quorvex", sink);
    // Records logged straight through spdlog are filtered by this info level, not by the
    // directives, and show "quorvex" as their target.
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(std::move(logger));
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
