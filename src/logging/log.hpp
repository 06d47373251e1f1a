#pragma once
// Structured log events: level, target (module path such as "quorvex::config"),
// message and key=value fields, one line each on standard error.
//
//   log::warn("quorvex::telegram::session", fmt::format("poll failed: {}", e.text()),
//             {{"agent", name}});

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::log {

enum class Level { trace, debug, info, warn, error };

struct Field {
    std::string key;
    std::string value;
};

struct Event {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
};

// Writes one event when the filter lets it through, as one line: UTC timestamp
// with microseconds, level, target, message, then the fields as key=value; ANSI
// colour codes when the settings ask for colour. Observers see it too.
void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    write(Level::trace, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    write(Level::debug, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    write(Level::info, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    write(Level::warn, target, message, std::move(fields));
}
inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    write(Level::error, target, message, std::move(fields));
}

struct Settings {
    std::string filter = "info";  // a level name, or "default,target=level,..."
    bool colour = true;
};

// Reads QUORVEX_LOG and NO_COLOR as the process's logging settings. QUORVEX_LOG is a
// level name (trace, debug, info, warn, error, off) or comma-separated items, each a
// level for every target or target=level for that target and every target below it
// ("quorvex::telegram" covers "quorvex::telegram::api"). An unset, non-UTF-8 or
// unparsable value gives "info".
Settings settings_from_environment();

// Installs the process-wide sink (standard error, one unbuffered write per event) and
// makes it spdlog's default logger too. Called once at start.
void install(const Settings& settings);

// True when `filter` parses as a whole.
bool valid_filter(std::string_view filter);

// Test hook: every event that passes the filter is also handed to the observer
// while the returned guard lives.
class ObserverGuard {
public:
    explicit ObserverGuard(std::function<void(const Event&)> observer);
    ~ObserverGuard();
    ObserverGuard(const ObserverGuard&) = delete;
    ObserverGuard& operator=(const ObserverGuard&) = delete;

private:
    std::size_t id_;
};

}  // namespace quorvex::log
