// What the fuzz targets share: tight copies of the input, the damage to undo,
// and a check that stops the run with a message.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "repair/transform_kernels.h"

namespace kaidoku::fuzz {

inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// A heap copy of exactly `bytes.size()` bytes, so a read past the end is
// caught by AddressSanitizer.
inline std::unique_ptr<std::uint8_t[]> Tight(std::string_view bytes) {
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return copy;
}

inline std::string_view AsView(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The page as it was written out damaged: every byte from 0x80 up as the
// UTF-8 form of the Latin-1 character with its code.
inline std::string Damage(std::string_view original) {
  std::string out;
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
  return out;
}

// Every kernel this CPU runs, the reference loop first.
inline std::vector<Kernel> SupportedKernels() {
  std::vector<Kernel> kernels;
  for (Kernel k :
       {Kernel::kScalar, Kernel::kSsse3, Kernel::kAvx2, Kernel::kAvx512Vbmi2}) {
    if (KernelSupported(k)) kernels.push_back(k);
  }
  return kernels;
}

}  // namespace kaidoku::fuzz
