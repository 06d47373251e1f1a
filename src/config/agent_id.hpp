#pragma once
// A validated agent name: the registry key and the name put into URLs.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "errors/result.hpp"

namespace quorvex {

class AgentId {
public:
    // Trims Unicode white space, lowercases ASCII letters, then allows only a-z, 0-9, '-' and '_'.
    static Result<AgentId> parse(std::string_view input);

    // The plain form: the bare name.
    const std::string& str() const { return text_; }
    // AgentId("name"), for the two configuration messages that show it.
    std::string debug() const;

    friend bool operator==(const AgentId&, const AgentId&) = default;
    friend auto operator<=>(const AgentId&, const AgentId&) = default;

private:
    explicit AgentId(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace quorvex

template <>
struct std::hash<quorvex::AgentId> {
    std::size_t operator()(const quorvex::AgentId& id) const noexcept { return std::hash<std::string>{}(id.str()); }
};

// {} prints the bare name.
template <>
struct fmt::formatter<quorvex::AgentId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const quorvex::AgentId& id, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(id.str(), ctx);
    }
};
