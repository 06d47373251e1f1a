#pragma once
// A bot token. It rides in every Bot API URL and nowhere else: formatting it
// (fmt, streams, test output) prints only a redacted form.

#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvex::telegram {

class BotToken {
public:
    explicit BotToken(std::string value) : value_(std::move(value)) {}

    // The token itself, for building a request URL.
    const std::string& reveal() const { return value_; }
    bool empty() const { return value_.empty(); }

    static constexpr std::string_view REDACTED = "[redacted bot token]";

    friend bool operator==(const BotToken&, const BotToken&) = default;

private:
    std::string value_;
};

inline std::ostream& operator<<(std::ostream& out, const BotToken&) { return out << BotToken::REDACTED; }

}  // namespace quorvex::telegram

template <>
struct fmt::formatter<quorvex::telegram::BotToken> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const quorvex::telegram::BotToken&, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(quorvex::telegram::BotToken::REDACTED, ctx);
    }
};
