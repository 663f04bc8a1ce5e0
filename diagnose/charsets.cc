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

std::size_t ValidUtf8Prefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const auto continuation = [p](std::size_t i) {
    return (p[i] & 0xC0) == 0x80;
  };
  std::size_t at = 0;
  while (at < n) {
    // Eight ASCII bytes at a time: most of a page is markup.
    while (at + 8 <= n) {
      std::uint64_t word;
      __builtin_memcpy(&word, p + at, 8);
      if (word & 0x8080808080808080u) break;
      at += 8;
    }
    if (at == n) break;
    const unsigned b = p[at];
    if (b < 0x80) {
      ++at;
    } else if (b >= 0xC2 && b <= 0xDF && at + 2 <= n && continuation(at + 1)) {
      at += 2;
    } else if (b >= 0xE1 && b <= 0xEF && b != 0xED && at + 3 <= n &&
               continuation(at + 1) && continuation(at + 2)) {
      // Kana, kanji and most symbols: any two trail bytes will do. Japanese
      // text is mostly these, one after another.
      at += 3;
      while (at + 3 <= n && p[at] >= 0xE1 && p[at] <= 0xEF && p[at] != 0xED &&
             continuation(at + 1) && continuation(at + 2)) {
        at += 3;
      }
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
