// The costs the diagnosis weighs readings with: how unlikely a character is,
// after the one before it, in correct text of any language ("text") or in
// Japanese ("Japanese"). A reading of bytes costs the sum over its
// characters; a lower cost is a likelier reading.
#pragma once

#include <cstdint>

#include "diagnose/char_class.h"
#include "diagnose/models_generated.h"

namespace kaidoku::diagnose {

// Quarter bits of -log2 of a probability.
using Cost = std::int32_t;
inline constexpr Cost kBit = 4;

inline CharClass ClassOf(char32_t c) {
  return c < 0x10000 ? static_cast<CharClass>(models::kClass[c])
                     : ClassOfCodePoint(c, false);
}

inline bool IsAsciiClass(CharClass k) { return k <= kAsciiControl; }

// The cost of `c` (class `k`) after `previous` (class `previous_class`), in
// the text model.
inline Cost TextCost(char32_t c, CharClass k, char32_t previous,
                     CharClass previous_class) {
  if (c == previous && !IsAsciiClass(k)) return models::kTextRepeat[k];
  const int d = DetailIndex(c);
  if (d >= 0) return models::kTextDetailIn[previous_class * kDetailCount + d];
  const Cost unigram = c < 0x10000 ? models::kTextCost[c]
                                   : (k == kNotText ? models::kTextCost[0xFFFD]
                                                    : models::kTextUnseenCost);
  const int e = DetailIndex(previous);
  return unigram +
         (e >= 0 ? models::kTextDetailOut[e * kClassCount + k]
                 : models::kTextFollow[previous_class * kClassCount + k]);
}

inline bool FrequentJapanesePair(char32_t first, char32_t second) {
  if (first < 0x3000 || second < 0x3000 || first >= 0x10000 ||
      second >= 0x10000) {
    return false;
  }
  const std::uint32_t h =
      PairHash(static_cast<char16_t>(first), static_cast<char16_t>(second));
  return (models::kJapanesePairBits[h / 64] >> (h % 64)) & 1;
}

// The cost of `c` (class `k`) after `previous` (class `previous_class`) in
// the Japanese model, `frequent_pair` telling whether the two are a
// frequent pair (FrequentJapanesePair). Between two ASCII characters it is
// the text model's, so that markup costs alike in every reading.
inline Cost JapaneseCost(char32_t c, CharClass k, char32_t previous,
                         CharClass previous_class, bool frequent_pair) {
  if (IsAsciiClass(k) && IsAsciiClass(previous_class)) {
    return TextCost(c, k, previous, previous_class);
  }
  const Cost unigram = c < 0x10000
                           ? models::kJapaneseCost[c]
                           : (k == kNotText ? models::kJapaneseCost[0xFFFD]
                                            : models::kJapaneseUnseenCost);
  Cost cost =
      unigram + models::kJapaneseFollow[previous_class * kClassCount + k];
  if (frequent_pair) cost -= models::kJapanesePairBonus;
  return cost;
}
// The same, looking the pair up.
inline Cost JapaneseCost(char32_t c, CharClass k, char32_t previous,
                         CharClass previous_class) {
  return JapaneseCost(c, k, previous, previous_class,
                      FrequentJapanesePair(previous, c));
}

}  // namespace kaidoku::diagnose
