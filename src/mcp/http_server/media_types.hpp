#pragma once
// Reading what a request's Accept and Content-Type heads say.

#include <string>
#include <string_view>

#include "http/message.hpp"

namespace quorvex::mcp {

// The media type of a Content-Type value, lower-cased, without parameters.
std::string media_type(std::string_view value);

// Which of the two answer forms a request's Accept admits.
struct Accepts {
    bool json = false;
    bool event_stream = false;
};
Accepts accepted(const http::Request& request);

}  // namespace quorvex::mcp
