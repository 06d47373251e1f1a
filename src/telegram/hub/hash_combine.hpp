#pragma once
// Folds one more hash into a running one, for keys made of several parts.

#include <cstddef>

namespace quorvex {

constexpr std::size_t hash_combine(std::size_t seed, std::size_t value) noexcept {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace quorvex
