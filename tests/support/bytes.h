// Helpers for byte-exact tests: hex literals in, hex dumps out on failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace kaidoku::testing {

// "C2 89 41" -> the three bytes. Blanks are ignored.
std::string Hex(std::string_view hex);
// The bytes as "C2 89 41".
std::string ToHex(std::string_view bytes);

// Writes `original` as the damaged page: every byte from 0x80 up becomes the
// UTF-8 form of the Latin-1 character with its code.
std::string Damage(std::string_view original);

// Random bytes drawn mostly from the ones the transforms react to.
std::string InterestingBytes(std::mt19937& rng, std::size_t size);

::testing::AssertionResult BytesEq(std::string_view expected,
                                   std::string_view actual);

}  // namespace kaidoku::testing

#define EXPECT_BYTES_EQ(expected, actual) \
  EXPECT_TRUE(::kaidoku::testing::BytesEq((expected), (actual)))
