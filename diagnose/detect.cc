#include "diagnose/detect.h"

#include "encoding/decode.h"

namespace kaidoku::diagnose {

void LegacyDetector::Feed(std::string_view stretch) {
  bytes_ += stretch.size();
  for (auto [e, errors] : {std::pair{encoding::Encoding::kShiftJis, &shift_jis_errors_},
                           std::pair{encoding::Encoding::kEucJp, &euc_jp_errors_}}) {
    for (std::size_t at = 0; at < stretch.size();) {
      *errors += encoding::NextChar(e, stretch, at) == encoding::kInvalid;
    }
  }
}

LegacyGuess LegacyDetector::Guess() const {
  if (bytes_ == 0) return {};
  if (shift_jis_errors_ == 0) return {encoding::Encoding::kShiftJis, 1};
  if (euc_jp_errors_ == 0) return {encoding::Encoding::kEucJp, 1};
  return {};
}

}  // namespace kaidoku::diagnose
