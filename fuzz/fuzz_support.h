// What the fuzz targets share: tight copies of the input, the damage to undo
// (tests/support/damage.h), and a check that stops the run with a message.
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
#include "tests/support/damage.h"
#include "tests/support/kernels.h"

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

// Hands `text` to `feed` in pieces whose lengths cycle through `pieces`,
// each piece in its own tight buffer.
template <typename Feed>
void FeedInPieces(std::string_view text, const std::vector<std::size_t>& pieces,
                  Feed feed) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < text.size(); ++i) {
    const std::size_t n = std::min(pieces[i % pieces.size()], text.size() - at);
    const auto piece = Tight(text.substr(at, n));
    feed(AsView(piece.get(), n));
    at += n;
  }
}

using testing::SupportedKernels;

}  // namespace kaidoku::fuzz
