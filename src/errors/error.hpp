#pragma once
// The program's one error value: an outermost text over a chain of causes.
// Each layer that knows more wraps the error in a context text of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvex {

class Error {
public:
    // An error with one message and no causes.
    explicit Error(std::string message);

    // Puts `context` in front as the new outermost text; the old texts become causes.
    [[nodiscard]] Error wrap(std::string context) &&;
    [[nodiscard]] Error wrap(std::string context) const&;

    // The outermost text.
    const std::string& text() const { return chain_.front(); }
    // Outermost first; never empty.
    const std::vector<std::string>& chain() const { return chain_; }
    // The texts below the outermost one, outermost first.
    std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

    // A machine-readable kind for callers that must tell failures apart
    // (each module names its own values; 0 means "unspecified"). Survives wrap().
    std::uint32_t kind() const { return kind_; }
    [[nodiscard]] Error with_kind(std::uint32_t kind) &&;
    // The same for a module's own kind enumeration, kept as its number.
    template <typename Kind>
        requires std::is_enum_v<Kind>
    [[nodiscard]] Error with_kind(Kind kind) && { return std::move(*this).with_kind(static_cast<std::uint32_t>(kind)); }
    template <typename Kind>
        requires std::is_enum_v<Kind>
    bool has_kind(Kind kind) const { return kind_ == static_cast<std::uint32_t>(kind); }

    // The outermost text, then, when there are causes, a blank line, "Caused by:"
    // and each cause indented (numbered when there are several).
    std::string report() const;

    // Every text joined with ": ", outermost first (for messages that carry the causes inline).
    std::string joined(std::string_view separator = ": ") const;

private:
    std::vector<std::string> chain_;
    std::uint32_t kind_ = 0;
};

}  // namespace quorvex
