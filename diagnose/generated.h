// The tables and the model that diagnose/make_tables.cc writes at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kaidoku::diagnose::generated {

// CP932 pairs: 60 lead bytes (81-9F, E0-FC) by 189 trail bytes (40-FC), each
// the BMP code point the pair reads as, 0 where the pair is undefined.
extern const std::uint16_t kCp932Pairs[60 * 189];
// EUC-JP: JIS X 0208 (two bytes A1-FE) and JIS X 0212 (8F then two bytes),
// 94 rows by 94 cells, 0 where undefined.
extern const std::uint16_t kJis0208[94 * 94];
extern const std::uint16_t kJis0212[94 * 94];

// The Japanese-likeness model: the most frequent characters of the SKK
// dictionary, each followed by its weight 1-8, and a bit set (PairHash) of its
// most frequent adjacent character pairs.
extern const std::size_t kModelCharCount;
extern const std::uint16_t kModelChars[];
extern const std::uint64_t kModelPairBits[];

}  // namespace kaidoku::diagnose::generated
