// Which legacy encoding a page's bytes that are not UTF-8 are in, when the
// page declares none.
#pragma once

#include <string_view>

#include "encoding/encoding.h"

namespace kaidoku::diagnose {

struct LegacyGuess {
  encoding::Encoding encoding = encoding::Encoding::kWindows1252;
  int margin = 0;
};

class LegacyDetector {
 public:
  void Feed(std::string_view stretch);
  LegacyGuess Guess() const;

 private:
  int shift_jis_errors_ = 0, euc_jp_errors_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace kaidoku::diagnose
