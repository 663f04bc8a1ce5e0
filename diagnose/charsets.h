// UTF-8 a character at a time, and the step that undoes text written through
// a single-byte code page: each Latin-1 or Windows-1252 character back to the
// byte it was.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kaidoku::diagnose {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at `at` in UTF-8 `text`, moving `at` past it; kInvalid for an
// ill-formed, overlong, surrogate or cut-off sequence (`at` then moves one
// byte).
[[gnu::always_inline]] inline char32_t NextUtf8(std::string_view text,
                                                std::size_t& at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned b0 = p[at];
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  const auto cont = [&](std::size_t i) {
    return i < n && (p[i] & 0xC0) == 0x80;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(at + 1)) {
      const char32_t cp = (b0 & 0x1F) << 6 | (p[at + 1] & 0x3F);
      at += 2;
      return cp;
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (cont(at + 1) && cont(at + 2)) {
      const char32_t cp =
          (b0 & 0x0F) << 12 | (p[at + 1] & 0x3F) << 6 | (p[at + 2] & 0x3F);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        at += 3;
        return cp;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (cont(at + 1) && cont(at + 2) && cont(at + 3)) {
      const char32_t cp = (b0 & 0x07) << 18 | (p[at + 1] & 0x3F) << 12 |
                          (p[at + 2] & 0x3F) << 6 | (p[at + 3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        at += 4;
        return cp;
      }
    }
  }
  ++at;
  return kInvalid;
}

// Writes the UTF-8 of `code_point` at `out` (room for four bytes) and
// returns the end of what it wrote.
inline char* WriteUtf8(char* out, char32_t code_point) {
  const char32_t c = code_point;
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t code_point);

// Sixteen bytes, for the compiler's portable vector operations.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

inline Bytes16 Load16(const unsigned char* p) {
  Bytes16 v;
  __builtin_memcpy(&v, p, 16);
  return v;
}

// Bit 7 of each byte of `mask` (a comparison's result: 00 or FF a byte), the
// first eight bytes' in halves[0], in the order of the bytes on a
// little-endian machine.
template <typename Mask>
inline void MaskHalves(Mask mask, std::uint64_t (&halves)[2]) {
  static_assert(sizeof(Mask) == 16);
  __builtin_memcpy(halves, &mask, 16);
  halves[0] &= 0x8080808080808080u;
  halves[1] &= 0x8080808080808080u;
}

// The first byte from `at` on that is not ASCII, or `end`: eight bytes at a
// time, since most of a page is markup.
inline std::size_t NextHigh(const unsigned char* p, std::size_t at,
                            std::size_t end) {
  while (at + 8 <= end) {
    std::uint64_t word;
    __builtin_memcpy(&word, p + at, 8);
    const std::uint64_t high = word & 0x8080808080808080u;
    if (high != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return at + static_cast<std::size_t>(std::countr_zero(high)) / 8;
      }
      break;
    }
    at += 8;
  }
  while (at < end && p[at] < 0x80) ++at;
  return at;
}

// The first byte from `at` on that is below 0x40 (no part of a character of
// any encoding but gb18030's digits), or `end`: eight bytes at a time, where
// each has bit 7 or bit 6 set.
inline std::size_t NextBelow40(const unsigned char* p, std::size_t at,
                               std::size_t end) {
  while (at + 8 <= end) {
    std::uint64_t word;
    __builtin_memcpy(&word, p + at, 8);
    // Bit 7 of each byte below 0x40.
    const std::uint64_t low = ~(word | word << 1) & 0x8080808080808080u;
    if (low != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return at + static_cast<std::size_t>(std::countr_zero(low)) / 8;
      }
      break;
    }
    at += 8;
  }
  while (at < end && p[at] >= 0x40) ++at;
  return at;
}

// The number of bytes at the start of `text` that form well-formed UTF-8.
std::size_t ValidUtf8Prefix(std::string_view text);
inline bool IsValidUtf8(std::string_view text) {
  return ValidUtf8Prefix(text) == text.size();
}

// The byte that Windows-1252 reads as `code_point` (ASCII, Latin-1 and the 27
// characters of 80-9F), or that Latin-1 reads as it (U+0080-U+009F); -1 for
// any other.
int SingleByteOf1252(char32_t code_point);
inline int SingleByteOf(char32_t code_point) {
  return code_point < 0x100 ? static_cast<int>(code_point)
                            : SingleByteOf1252(code_point);
}
// Whether `code_point` comes only from Windows-1252 (the 27 characters of
// 80-9F that are not Latin-1's).
bool OnlyFrom1252(char32_t code_point);

}  // namespace kaidoku::diagnose
