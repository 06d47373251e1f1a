#pragma once
// Durations as log and error texts print them: "5s", "250ms", "1.5s", "2.05s";
// no time at all is "0ns".

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvex {

std::string duration_text(std::chrono::milliseconds duration);

// Whole seconds over the full unsigned range, as configured limits hold them.
std::string duration_text(std::chrono::duration<std::uint64_t> duration);

}  // namespace quorvex
