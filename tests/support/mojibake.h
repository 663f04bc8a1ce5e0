// The ways Japanese text gets garbled on its way to a page, for tests and
// benchmarks: bytes written as Latin-1 or Windows-1252 characters in UTF-8.
// Header-only and free of gtest, like damage.h.
#pragma once

#include <string>
#include <string_view>

namespace kaidoku::testing {

// Each byte as the UTF-8 form of the Latin-1 character with its code.
inline std::string ThroughLatin1(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// Each byte as the UTF-8 form of the character Windows-1252 reads it as;
// its five undefined bytes (81 8D 8F 90 9D) as the C1 control of the same
// value, as Windows reads them.
inline std::string Through1252(std::string_view bytes) {
  static constexpr std::string_view k80To9F[32] = {
      "\u20AC", "\u0081", "\u201A", "\u0192", "\u201E", "\u2026", "\u2020",
      "\u2021", "\u02C6", "\u2030", "\u0160", "\u2039", "\u0152", "\u008D",
      "\u017D", "\u008F", "\u0090", "\u2018", "\u2019", "\u201C", "\u201D",
      "\u2022", "\u2013", "\u2014", "\u02DC", "\u2122", "\u0161", "\u203A",
      "\u0153", "\u009D", "\u017E", "\u0178"};
  std::string out;
  for (unsigned char b : bytes) {
    if (b >= 0x80 && b < 0xA0) {
      out += k80To9F[b - 0x80];
    } else {
      out += ThroughLatin1(std::string_view(reinterpret_cast<char*>(&b), 1));
    }
  }
  return out;
}

}  // namespace kaidoku::testing
