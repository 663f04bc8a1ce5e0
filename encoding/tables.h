// The tables that encoding/make_tables.cc writes at build time from glibc's
// iconv. Each holds the code point of a byte or sequence, 0 where the
// encoding leaves it undefined. For the readers in decode_inline.h; the rest
// of the program goes through decode.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kaidoku::encoding::tables {

// Shift_JIS (code page 932): 60 lead bytes (81-9F, E0-FC) by 189 trail bytes
// (40-FC).
extern const char16_t kShiftJisPairs[60 * 189];
// Code point -> Shift_JIS bytes: a single byte, or lead << 8 | trail.
extern const std::uint16_t kShiftJisBytes[0x10000];

// EUC-JP: JIS X 0208 (two bytes A1-FE) and JIS X 0212 (8F then two bytes),
// 94 rows by 94 cells.
extern const char16_t kJis0208[94 * 94];
extern const char16_t kJis0212[94 * 94];

// gb18030 pairs: 126 lead bytes (81-FE) by 190 trail bytes (40-7E, 80-FE).
extern const char16_t kGb18030Pairs[126 * 190];
// gb18030 four-byte sequences of the BMP, by pointer (0-39419), as runs:
// the run starting at kGb18030RunStarts[i] reads from
// kGb18030RunCodePoints[i] on, one code point per pointer (0: a run that
// reads as nothing).
extern const std::size_t kGb18030RunCount;
extern const std::uint16_t kGb18030RunStarts[];
extern const char16_t kGb18030RunCodePoints[];

// Big5: 126 lead bytes (81-FE) by 157 trail bytes (40-7E, A1-FE).
extern const char32_t kBig5Pairs[126 * 157];

// EUC-KR (code page 949): 126 lead bytes (81-FE) by 190 trail bytes (41-FE).
extern const char16_t kEucKrPairs[126 * 190];

// The bytes 80-FF of each single-byte encoding, IBM866 to x-mac-cyrillic in
// the order of the Encoding enumeration, then x-user-defined.
extern const char16_t kSingleByteHighHalves[29][128];

}  // namespace kaidoku::encoding::tables
