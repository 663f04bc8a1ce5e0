// The damage the repairs undo, for tests, benchmarks and fuzz targets: every
// byte from 0x80 up written as the UTF-8 form of the Latin-1 character with
// its code (x < 0xC0 -> C2 x, x >= 0xC0 -> C3 x-0x40). Header-only and free of
// gtest, so that the fuzz targets and benchmarks can use it as well.
#pragma once

#include <string>
#include <string_view>

namespace kaidoku::testing {

inline void AppendDamaged(std::string& out, std::string_view original) {
  for (unsigned char b : original) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b < 0xC0) {
      out.push_back('\xC2');
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('\xC3');
      out.push_back(static_cast<char>(b - 0x40));
    }
  }
}

inline std::string Damage(std::string_view original) {
  std::string out;
  out.reserve(original.size() * 2);
  AppendDamaged(out, original);
  return out;
}

}  // namespace kaidoku::testing
