/*
 * Splits the fed bytes into lines, drops a trailing carriage return, and hands each line to
 * line(). line() gathers data fields and yields them when a blank line ends an event that has no
 * type or the type message. buffer_ keeps the unfinished tail between feeds, and scanned_ lets the
 * next search skip bytes already known to hold no newline. Once failed_ is set, the buffers are
 * released and that feed and every later one return the error.
 */
#include "mcp/sse_parser.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorvex::mcp {

Result<std::vector<std::string>> SseParser::feed(std::string_view piece) {
    if (failed_) return too_large();
    buffer_.append(piece);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        // After a 10-byte partial line, for example, the next feed starts its search at offset 10.
        const auto end = buffer_.find('\n', std::max(start, scanned_));
        if (end == std::string::npos) break;
        std::string_view text{buffer_.data() + start, end - start};
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // False means the limit was passed; failed_ is set and the loop stops.
        if (!line(text, out)) break;
        start = end + 1;
    }
    // A line without end in sight (one byte more for the carriage return that may end it).
    if (!failed_ && buffer_.size() - start > limit_ + 1) failed_ = true;
    // Assigning fresh strings frees the memory, not just the contents.
    if (failed_) {
        buffer_ = std::string{};
        data_ = std::string{};
        return too_large();
    }
    buffer_.erase(0, start);
    // Everything left in the buffer is known to hold no newline.
    scanned_ = buffer_.size();
    return out;
}

Error SseParser::too_large() const {
    return Error(fmt::format("an event from the server is larger than {} bytes", limit_));
}

bool SseParser::line(std::string_view text, std::vector<std::string>& out) {
    if (text.size() > limit_) {
        failed_ = true;
        return false;
    }
    if (text.empty()) {  // an empty line ends the event
        // Data lines are joined with newlines: "data: a" then "data: b" yields "a\nb". has_data_
        // lets a lone "data:" line yield an empty string.
        if (has_data_ && (event_.empty() || event_ == "message")) out.push_back(std::move(data_));
        event_.clear();
        data_.clear();
        has_data_ = false;
        return true;
    }
    if (text.front() == ':') return true;  // a comment
    const auto colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    // A line with no colon is all field name and has an empty value.
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "event") {
        event_ = value;
    } else if (field == "data") {
        // The newline that would join this value to the data already held counts toward the limit.
        if (data_.size() + (has_data_ ? 1 : 0) + value.size() > limit_) {
            failed_ = true;
            return false;
        }
        if (has_data_) data_.push_back('\n');
        data_.append(value);
        has_data_ = true;
    }
    return true;
}

}  // namespace quorvex::mcp
