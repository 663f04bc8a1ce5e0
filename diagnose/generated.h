// The model that diagnose/make_tables.cc writes at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kaidoku::diagnose::generated {

// The Japanese-likeness model: the most frequent characters of the SKK
// dictionary, each followed by its weight 1-8, and a bit set (PairHash) of its
// most frequent adjacent character pairs.
extern const std::size_t kModelCharCount;
extern const std::uint16_t kModelChars[];
extern const std::uint64_t kModelPairBits[];

}  // namespace kaidoku::diagnose::generated
