/*
 * Builds and prints the error chain. The constructor seeds it with one text, wrap pushes new
 * context to the front, and report() or joined() render it outermost first.
 */
#include "errors/error.hpp"

#include <fmt/format.h>

namespace quorvex {

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

// Inserting at the front keeps chain_[0] the outermost text, which text() and report() read; kind_
// is left as it was.
Error Error::wrap(std::string context) && {
    chain_.insert(chain_.begin(), std::move(context));
    return std::move(*this);
}

Error Error::wrap(std::string context) const& {
    Error copy = *this;
    return std::move(copy).wrap(std::move(context));
}

Error Error::with_kind(std::uint32_t kind) && {
    kind_ = kind;
    return std::move(*this);
}

namespace {

// Appends `text`, putting `indent` after every line break inside it.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out.append(indent);
    }
}

}  // namespace

std::string Error::report() const {
    // front() relies on the chain holding at least the constructor's text.
    std::string out = chain_.front();
    if (chain_.size() == 1) return out;
    out += "\n\nCaused by:";
    if (chain_.size() == 2) {
        out += "\n    ";
        append_indented(out, chain_[1], "    ");
        return out;
    }
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        // Numbers start at 0 and are right-aligned in five columns, so three causes begin "    0:
        // ", "    1: " and "    2: ". Later lines of a cause get seven spaces so they sit under
        // its text.
        out += fmt::format("\n{:>5}: ", i - 1);
        append_indented(out, chain_[i], "       ");
    }
    return out;
}

std::string Error::joined(std::string_view separator) const {
    std::string out;
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (i) out.append(separator);
        out += chain_[i];
    }
    return out;
}

}  // namespace quorvex
