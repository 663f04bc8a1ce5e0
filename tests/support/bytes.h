// Helpers for byte-exact tests: hex literals in, hex dumps out on failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

::testing::AssertionResult BytesEq(std::string_view expected,
                                   std::string_view actual);

}  // namespace kaidoku::testing

#define EXPECT_BYTES_EQ(expected, actual) \
  EXPECT_TRUE(::kaidoku::testing::BytesEq((expected), (actual)))
