// The strict readers of decode.h, one per family of encodings, inline for the
// loops that read a page a character at a time. Each reads the character at
// `at` in the `n` bytes at `p` and moves `at` past it; where the encoding
// defines no character there it returns kInvalid and moves `at` past the
// bytes a browser's decoder takes for that error: the lead byte alone when
// the byte after it is ASCII (that byte is read again), otherwise the bytes
// read so far. A sequence that the end cuts off is kInvalid with `at` at `n`.
// Table look-ups only: no allocation, no iconv.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/encoding.h"
#include "encoding/tables.h"

namespace kaidoku::encoding {
namespace detail {

// What the readers give, when asked to, for a sequence that the end of the
// bytes cuts off, so that a streaming decoder can wait for the rest.
inline constexpr char32_t kCutOff = 0xFFFFFFFE;

template <bool kReportCut>
inline char32_t CutOff(std::size_t n, std::size_t& at) {
  at = n;
  return kReportCut ? kCutOff : kInvalid;
}

// After a lead byte and a `trail` that make no character: the lead alone is
// taken when the trail is ASCII, both otherwise.
inline char32_t Reject(unsigned trail, std::size_t& at) {
  at += trail < 0x80 ? 1 : 2;
  return kInvalid;
}

template <bool kReportCut>
[[gnu::always_inline]] inline char32_t ReadUtf8(const unsigned char* p,
                                                std::size_t n,
                                                std::size_t& at) {
  const unsigned b0 = p[at];
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  unsigned need;
  unsigned lower = 0x80, upper = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    ++at;
    return kInvalid;
  }
  for (unsigned k = 1; k <= need; ++k) {
    if (at + k >= n) return CutOff<kReportCut>(n, at);
    const unsigned b = p[at + k];
    if (b < lower || b > upper) {
      at += k;  // the byte that broke the sequence is read again
      return kInvalid;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = cp << 6 | (b & 0x3F);
  }
  at += need + 1;
  return cp;
}

template <bool kReportCut>
[[gnu::always_inline]] inline char32_t ReadShiftJis(const unsigned char* p,
                                                    std::size_t n,
                                                    std::size_t& at) {
  const unsigned b = p[at];
  if (b <= 0x80) {
    ++at;
    return b;
  }
  if (b >= 0xA1 && b <= 0xDF) {
    ++at;
    return 0xFF61 + b - 0xA1;
  }
  if (b <= 0x9F || (b >= 0xE0 && b <= 0xFC)) {
    if (at + 1 >= n) return CutOff<kReportCut>(n, at);
    const unsigned trail = p[at + 1];
    if (trail >= 0x40 && trail <= 0xFC) {
      const unsigned row = b < 0xA0 ? b - 0x81 : b - 0xC1;
      if (const char16_t c = tables::kShiftJisPairs[row * 189 + trail - 0x40]) {
        at += 2;
        return c;
      }
    }
    return Reject(trail, at);
  }
  ++at;  // A0, FD-FF
  return kInvalid;
}

template <bool kReportCut>
[[gnu::always_inline]] inline char32_t ReadEucJp(const unsigned char* p,
                                                 std::size_t n,
                                                 std::size_t& at) {
  const unsigned b = p[at];
  if (b < 0x80) {
    ++at;
    return b;
  }
  const auto in_94 = [](unsigned x) { return x >= 0xA1 && x <= 0xFE; };
  if (b == 0x8E) {
    if (at + 1 >= n) return CutOff<kReportCut>(n, at);
    const unsigned t = p[at + 1];
    if (t >= 0xA1 && t <= 0xDF) {
      at += 2;
      return 0xFF61 + t - 0xA1;
    }
    return Reject(t, at);
  }
  if (b == 0x8F) {
    if (at + 1 >= n) return CutOff<kReportCut>(n, at);
    const unsigned row = p[at + 1];
    if (!in_94(row)) return Reject(row, at);
    if (at + 2 >= n) return CutOff<kReportCut>(n, at);
    const unsigned cell = p[at + 2];
    if (in_94(cell)) {
      if (const char16_t c =
              tables::kJis0212[(row - 0xA1) * 94 + cell - 0xA1]) {
        at += 3;
        return c;
      }
    }
    ++at;  // 8F, then the pair as a lead and its trail
    return Reject(cell, at);
  }
  if (in_94(b)) {
    if (at + 1 >= n) return CutOff<kReportCut>(n, at);
    const unsigned t = p[at + 1];
    if (in_94(t)) {
      if (const char16_t c = tables::kJis0208[(b - 0xA1) * 94 + t - 0xA1]) {
        at += 2;
        return c;
      }
    }
    return Reject(t, at);
  }
  ++at;
  return kInvalid;
}

// The code point of a four-byte gb18030 sequence by its pointer; kInvalid
// for a pointer that reads as nothing.
inline char32_t Gb18030Ranges(std::uint32_t pointer) {
  if (pointer >= 189000 && pointer <= 1237575)
    return 0x10000 + pointer - 189000;
  if (pointer >= 39420) return kInvalid;
  // The last run that starts at or before the pointer.
  std::size_t lo = 0, hi = tables::kGb18030RunCount;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (tables::kGb18030RunStarts[mid] <= pointer) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const char16_t first = tables::kGb18030RunCodePoints[lo];
  if (first == 0) return kInvalid;
  return first + (pointer - tables::kGb18030RunStarts[lo]);
}

template <bool kReportCut>
[[gnu::always_inline]] inline char32_t ReadGb18030(const unsigned char* p,
                                                   std::size_t n,
                                                   std::size_t& at) {
  const unsigned b = p[at];
  if (b < 0x80) {
    ++at;
    return b;
  }
  if (b == 0x80 || b == 0xFF) {
    ++at;
    return b == 0x80 ? 0x20AC : kInvalid;
  }
  if (at + 1 >= n) return CutOff<kReportCut>(n, at);
  const unsigned second = p[at + 1];
  if (second >= 0x30 && second <= 0x39) {
    // Four bytes. Whatever breaks them takes the first byte only.
    if (at + 2 >= n) return CutOff<kReportCut>(n, at);
    const unsigned third = p[at + 2];
    if (third < 0x81 || third > 0xFE) {
      ++at;
      return kInvalid;
    }
    if (at + 3 >= n) return CutOff<kReportCut>(n, at);
    const unsigned fourth = p[at + 3];
    if (fourth < 0x30 || fourth > 0x39) {
      ++at;
      return kInvalid;
    }
    const char32_t c =
        Gb18030Ranges((b - 0x81) * 12600 + (second - 0x30) * 1260 +
                      (third - 0x81) * 10 + (fourth - 0x30));
    at += c == kInvalid ? 1 : 4;
    return c;
  }
  if (second >= 0x40 && second <= 0xFE && second != 0x7F) {
    const unsigned pointer =
        (b - 0x81) * 190 + second - (second < 0x7F ? 0x40 : 0x41);
    if (const char16_t c = tables::kGb18030Pairs[pointer]) {
      at += 2;
      return c;
    }
  }
  return Reject(second, at);
}

template <bool kReportCut>
[[gnu::always_inline]] inline char32_t ReadBig5(const unsigned char* p,
                                                std::size_t n,
                                                std::size_t& at) {
  const unsigned b = p[at];
  if (b < 0x80) {
    ++at;
    return b;
  }
  if (b == 0x80 || b == 0xFF) {
    ++at;
    return kInvalid;
  }
  if (at + 1 >= n) return CutOff<kReportCut>(n, at);
  const unsigned trail = p[at + 1];
  if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE)) {
    const unsigned pointer =
        (b - 0x81) * 157 + trail - (trail < 0x7F ? 0x40 : 0x62);
    if (const char32_t c = tables::kBig5Pairs[pointer]) {
      at += 2;
      return c;
    }
  }
  return Reject(trail, at);
}

template <bool kReportCut>
[[gnu::always_inline]] inline char32_t ReadEucKr(const unsigned char* p,
                                                 std::size_t n,
                                                 std::size_t& at) {
  const unsigned b = p[at];
  if (b < 0x80) {
    ++at;
    return b;
  }
  if (b == 0x80 || b == 0xFF) {
    ++at;
    return kInvalid;
  }
  if (at + 1 >= n) return CutOff<kReportCut>(n, at);
  const unsigned trail = p[at + 1];
  if (trail >= 0x41 && trail <= 0xFE) {
    if (const char16_t c =
            tables::kEucKrPairs[(b - 0x81) * 190 + trail - 0x41]) {
      at += 2;
      return c;
    }
  }
  return Reject(trail, at);
}

}  // namespace detail

[[gnu::always_inline]] inline char32_t NextUtf8(const unsigned char* p,
                                                std::size_t n,
                                                std::size_t& at) {
  return detail::ReadUtf8<false>(p, n, at);
}
// Shift_JIS as Windows reads it (code page 932): ASCII and 80 as themselves,
// A1-DF halfwidth katakana, lead bytes 81-9F and E0-FC with a trail 40-7E or
// 80-FC (the user-defined area F0-F9 in private use); A0 and FD-FF undefined.
[[gnu::always_inline]] inline char32_t NextShiftJis(const unsigned char* p,
                                                    std::size_t n,
                                                    std::size_t& at) {
  return detail::ReadShiftJis<false>(p, n, at);
}
// EUC-JP: JIS X 0208, 8E and a halfwidth katakana, 8F and JIS X 0212.
[[gnu::always_inline]] inline char32_t NextEucJp(const unsigned char* p,
                                                 std::size_t n,
                                                 std::size_t& at) {
  return detail::ReadEucJp<false>(p, n, at);
}
// gb18030, which browsers also read for GBK: pairs, four-byte sequences, and
// 80 as the euro sign.
[[gnu::always_inline]] inline char32_t NextGb18030(const unsigned char* p,
                                                   std::size_t n,
                                                   std::size_t& at) {
  return detail::ReadGb18030<false>(p, n, at);
}
[[gnu::always_inline]] inline char32_t NextBig5(const unsigned char* p,
                                                std::size_t n,
                                                std::size_t& at) {
  return detail::ReadBig5<false>(p, n, at);
}
// EUC-KR as Windows reads it (code page 949, with the Hangul of UHC).
[[gnu::always_inline]] inline char32_t NextEucKr(const unsigned char* p,
                                                 std::size_t n,
                                                 std::size_t& at) {
  return detail::ReadEucKr<false>(p, n, at);
}
// A single-byte encoding, by its HighHalf table.
[[gnu::always_inline]] inline char32_t NextSingleByte(const char16_t* high_half,
                                                      const unsigned char* p,
                                                      std::size_t& at) {
  const unsigned b = p[at++];
  if (b < 0x80) return b;
  const char16_t c = high_half[b - 0x80];
  return c != 0 ? c : kInvalid;
}

}  // namespace kaidoku::encoding
