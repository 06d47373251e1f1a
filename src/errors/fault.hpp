#pragma once
// What a task's exception says, for the one log line a bug gets where a
// coroutine's completion reports it.

#include <exception>
#include <optional>
#include <string>

namespace quorvex {

// The exception's what(), or none when it is not a std::exception.
std::optional<std::string> fault_text(const std::exception_ptr& fault);

}  // namespace quorvex
