#pragma once
// How a message quotes back a name or a value someone typed. A bot token pasted into the
// wrong place (a name, an address, an argument) is still a secret, and these messages reach
// the terminal, tool results and hub.log: a text with a token's shape is shown cut short.

#include <string>
#include <string_view>

namespace quorvex {

// Somewhere in `text`: a run of ASCII digits, a colon, then a letter, digit, '-' or '_',
// the run not being part of an address (at most four digits after '.', ':' or '['), as in
// 123456:AAH..., bot123456:AAH... or name.123456:AAH...
bool has_token_shape(std::string_view text);

// The first few characters of `text` and "...", or the whole of a text no longer than that.
std::string masked(std::string_view text);

// `text`, or its masked form when it has a token's shape: for a value shown plainly.
std::string without_token(std::string_view text);

// The quoted form of without_token(text): for a name or a value shown as {:?}.
std::string shown_value(std::string_view text);

}  // namespace quorvex
