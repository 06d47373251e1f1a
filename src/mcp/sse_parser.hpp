#pragma once
// Reads a text/event-stream body as it arrives and yields the data of its
// message events; comments and events of other types are skipped.

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::mcp {

class SseParser {
public:
    // Feeds the next piece of the body; returns the data of every message event it completed.
    std::vector<std::string> feed(std::string_view piece);

private:
    void line(std::string_view text, std::vector<std::string>& out);

    std::string buffer_;
    std::string event_;
    std::string data_;
    bool has_data_ = false;
};

}  // namespace quorvex::mcp
