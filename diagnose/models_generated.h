// The text models that diagnose/make_models.cc writes at build time. Costs
// are in quarter bits of -log2 of a probability.
#pragma once

#include <cstdint>

#include "diagnose/char_class.h"
#include "diagnose/model_hash.h"

namespace kaidoku::diagnose::models {

// The class of each BMP code point.
extern const std::uint8_t kClass[65536];
// How rare each BMP character is in correct text of any language the models
// know (the best of them), and what a character none of them shows costs.
extern const std::uint8_t kTextCost[65536];
extern const int kTextUnseenCost;
// What class k after class j adds to the text cost: [j * kClassCount + k].
extern const std::int8_t kTextFollow[kClassCount * kClassCount];
// The characters DetailIndex numbers, one by one: the cost of each after a
// class ([class * kDetailCount + index]), and what a class after it adds
// ([index * kClassCount + class]).
extern const std::uint8_t kTextDetailIn[kClassCount * kDetailCount];
extern const std::int8_t kTextDetailOut[kDetailCount * kClassCount];
// The cost of a character that repeats the one before it, by its class.
extern const std::uint8_t kTextRepeat[kClassCount];
// The same for Japanese text (ASCII costs as in the text model).
extern const std::uint8_t kJapaneseCost[65536];
extern const int kJapaneseUnseenCost;
extern const std::int8_t kJapaneseFollow[kClassCount * kClassCount];
// The frequent pairs of Japanese characters (both U+3000 up), as a bit set
// indexed by PairHash, and what being one of them takes off the cost.
extern const std::uint64_t kJapanesePairBits[kPairBits / 64];
extern const int kJapanesePairBonus;

}  // namespace kaidoku::diagnose::models
