#pragma once
// The quoted form of a text, used wherever a message shows a value as {:?}:
// double quotes around it, backslash escapes for quotes, backslashes, \t \r \n \0,
// and \u{hex} for every other control or non-printable character.

#include <string>
#include <string_view>

namespace quorvex {

std::string quoted(std::string_view text);

}  // namespace quorvex
