// Helpers for byte-exact tests: hex literals in, hex dumps out on failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/damage.h"

namespace kaidoku::testing {

// "C2 89 41" -> the three bytes. Blanks are ignored.
std::string Hex(std::string_view hex);
// The bytes as "C2 89 41".
std::string ToHex(std::string_view bytes);

// Random bytes drawn mostly from the ones the transforms react to.
std::string InterestingBytes(std::mt19937& rng, std::size_t size);

// A named literal case: the input and the expected output as hex.
struct ByteCase {
  std::string_view name, in, out;
};
inline void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

::testing::AssertionResult BytesEq(std::string_view expected,
                                   std::string_view actual);

}  // namespace kaidoku::testing

#define EXPECT_BYTES_EQ(expected, actual) \
  EXPECT_TRUE(::kaidoku::testing::BytesEq((expected), (actual)))
