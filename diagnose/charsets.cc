#include "diagnose/charsets.h"

#include <cstdint>

namespace kaidoku::diagnose {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  char bytes[4];
  out.append(bytes, WriteUtf8(bytes, cp));
}

namespace {

// Whether the sixteen bytes `at` hold a byte that breaks UTF-8 given the
// three before it (`before`: at[-3], at[-2], at[-1] as they would be read):
// a trail byte no lead asks for, a lead's trail byte that is none, a byte
// UTF-8 never has (C0, C1, F5-FF), or a second byte out of its lead's range
// (an overlong form, a surrogate, beyond U+10FFFF).
bool BreaksUtf8(Bytes16 cur, Bytes16 p1, Bytes16 p2, Bytes16 p3) {
  using Signed16 = signed char __attribute__((vector_size(16)));
  // Trail bytes, 80-BF, are the signed bytes below -64.
  const Bytes16 trail = reinterpret_cast<Bytes16>(
      reinterpret_cast<Signed16>(cur) < static_cast<signed char>(-64));
  const Bytes16 asked =
      reinterpret_cast<Bytes16>((p1 >= static_cast<unsigned char>(0xC0)) |
                                (p2 >= static_cast<unsigned char>(0xE0)) |
                                (p3 >= static_cast<unsigned char>(0xF0)));
  const auto never = ((cur & static_cast<unsigned char>(0xFE)) == 0xC0) |
                     (cur >= static_cast<unsigned char>(0xF5));
  const auto range =
      ((p1 == 0xE0) & (cur < static_cast<unsigned char>(0xA0))) |
      ((p1 == 0xED) & (cur >= static_cast<unsigned char>(0xA0))) |
      ((p1 == 0xF0) & (cur < static_cast<unsigned char>(0x90))) |
      ((p1 == 0xF4) & (cur >= static_cast<unsigned char>(0x90)));
  std::uint64_t halves[2];
  MaskHalves((trail ^ asked) | reinterpret_cast<Bytes16>(never) |
                 reinterpret_cast<Bytes16>(range),
             halves);
  return (halves[0] | halves[1]) != 0;
}

// The length of the start of `p` (`n` bytes) that sixteen bytes at a time
// find well-formed, up to a character's start; the bytes from there on are
// for a byte-by-byte look.
std::size_t ValidBlocks(const unsigned char* p, std::size_t n) {
  if (n < 32) return 0;
  // The first block, with ASCII before it.
  unsigned char first[19] = {};
  __builtin_memcpy(first + 3, p, 16);
  std::size_t at = 0;
  if (!BreaksUtf8(Load16(first + 3), Load16(first + 2), Load16(first + 1),
                  Load16(first))) {
    for (at = 16; at + 16 <= n; at += 16) {
      const Bytes16 cur = Load16(p + at);
      std::uint64_t halves[2];
      __builtin_memcpy(halves, &cur, 16);
      // ASCII after ASCII, as most markup is, breaks nothing.
      if (((halves[0] | halves[1]) & 0x8080808080808080u) == 0 &&
          p[at - 1] < 0xC0 && p[at - 2] < 0xE0 && p[at - 3] < 0xF0) {
        continue;
      }
      if (BreaksUtf8(cur, Load16(p + at - 1), Load16(p + at - 2),
                     Load16(p + at - 3))) {
        break;
      }
    }
  }
  // Every byte before `at` is what the bytes before it ask for, so the
  // characters before a byte there that is no trail byte are whole.
  if (at == 0) return 0;
  std::size_t start = at - 1;
  while (start > 0 && (p[start] & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::size_t ValidUtf8Prefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const auto continuation = [p](std::size_t i) {
    return (p[i] & 0xC0) == 0x80;
  };
  std::size_t at = ValidBlocks(p, n);
  while (at < n) {
    // ASCII first: most of a page is markup.
    at = NextHigh(p, at, n);
    if (at == n) break;
    const unsigned b = p[at];
    if (b >= 0xC2 && b <= 0xDF && at + 2 <= n && continuation(at + 1)) {
      at += 2;
    } else if (b >= 0xE1 && b <= 0xEF && b != 0xED && at + 3 <= n &&
               continuation(at + 1) && continuation(at + 2)) {
      // Kana, kanji and most symbols: any two trail bytes will do.
      at += 3;
    } else {
      const std::size_t start = at;
      if (NextUtf8(text, at) == kInvalid) return start;
    }
  }
  return n;
}

int SingleByteOf1252(char32_t cp) {
  if (cp < 0x100) return static_cast<int>(cp);
  switch (cp) {
    case 0x20AC:
      return 0x80;
    case 0x201A:
      return 0x82;
    case 0x0192:
      return 0x83;
    case 0x201E:
      return 0x84;
    case 0x2026:
      return 0x85;
    case 0x2020:
      return 0x86;
    case 0x2021:
      return 0x87;
    case 0x02C6:
      return 0x88;
    case 0x2030:
      return 0x89;
    case 0x0160:
      return 0x8A;
    case 0x2039:
      return 0x8B;
    case 0x0152:
      return 0x8C;
    case 0x017D:
      return 0x8E;
    case 0x2018:
      return 0x91;
    case 0x2019:
      return 0x92;
    case 0x201C:
      return 0x93;
    case 0x201D:
      return 0x94;
    case 0x2022:
      return 0x95;
    case 0x2013:
      return 0x96;
    case 0x2014:
      return 0x97;
    case 0x02DC:
      return 0x98;
    case 0x2122:
      return 0x99;
    case 0x0161:
      return 0x9A;
    case 0x203A:
      return 0x9B;
    case 0x0153:
      return 0x9C;
    case 0x017E:
      return 0x9E;
    case 0x0178:
      return 0x9F;
    default:
      return -1;
  }
}

bool OnlyFrom1252(char32_t cp) { return cp >= 0x100 && SingleByteOf(cp) >= 0; }

}  // namespace kaidoku::diagnose
