#include "mcp/sse_parser.hpp"

namespace quorvex::mcp {

std::vector<std::string> SseParser::feed(std::string_view piece) {
    buffer_.append(piece);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto end = buffer_.find('\n', start);
        if (end == std::string::npos) break;
        std::string_view text{buffer_.data() + start, end - start};
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        line(text, out);
        start = end + 1;
    }
    buffer_.erase(0, start);
    return out;
}

void SseParser::line(std::string_view text, std::vector<std::string>& out) {
    if (text.empty()) {  // an empty line ends the event
        if (has_data_ && (event_.empty() || event_ == "message")) out.push_back(std::move(data_));
        event_.clear();
        data_.clear();
        has_data_ = false;
        return;
    }
    if (text.front() == ':') return;  // a comment
    const auto colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "event") {
        event_ = value;
    } else if (field == "data") {
        if (has_data_) data_.push_back('\n');
        data_.append(value);
        has_data_ = true;
    }
}

}  // namespace quorvex::mcp
