#pragma once
// Reads a text/event-stream body as it arrives and yields the data of its
// message events; comments and events of other types are skipped. A line or an
// event's data longer than the limit is a failure of the stream, so a server
// that streams without end cannot grow its reader without bound.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"

namespace quorvex::mcp {

class SseParser {
public:
    explicit SseParser(std::size_t limit) : limit_(limit) {}

    // Feeds the next piece of the body; returns the data of every message event it
    // completed, or the failure once the stream has passed the limit (and after it).
    Result<std::vector<std::string>> feed(std::string_view piece);

private:
    bool line(std::string_view text, std::vector<std::string>& out);
    Error too_large() const;

    std::size_t limit_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // buffer_ holds no line end before this
    std::string event_;
    std::string data_;
    bool has_data_ = false;
    bool failed_ = false;
};

}  // namespace quorvex::mcp
