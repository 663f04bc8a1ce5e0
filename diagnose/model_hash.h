// Where a character pair lands in the model's bit set of frequent pairs; the
// generator and the scorer must agree on it.
#pragma once

#include <cstdint>

namespace kaidoku::diagnose {

inline constexpr std::uint32_t kPairBits = std::uint32_t{1} << 17;

constexpr std::uint32_t PairHash(char16_t first, char16_t second) {
  const std::uint32_t key = std::uint32_t{first} << 16 | second;
  return (key * 2654435761u) >> 15;  // the top 17 bits of a Fibonacci hash
}

}  // namespace kaidoku::diagnose
