// How much a piece of text reads like Japanese: the sum, over its characters,
// of a weight by how common the character is in Japanese writing (from the
// SKK dictionary's counts; ASCII counts nothing, Latin-1 letters, C1 controls,
// halfwidth katakana standing alone, rare kanji and private-use characters
// count against), plus a bonus for each pair of neighbours that the dictionary
// shows often, minus a penalty for a kana or kanji glued to a Latin letter.
// Scores are compared between readings of the same bytes, never across pages.
#pragma once

#include <cstdint>
#include <string_view>

#include "diagnose/generated.h"
#include "diagnose/model_hash.h"

namespace kaidoku::diagnose {

struct TextScore {
  int score = 0;
  int non_ascii = 0;  // characters from U+0080 up
};

struct CharInfo {
  enum Flag : std::uint8_t {
    kJapanese = 1,   // kana, kanji, Japanese punctuation
    kHalfwidth = 2,  // halfwidth katakana
    kLetter = 4,     // ASCII letter
  };
  std::int8_t weight;
  std::uint8_t flags;
};

// Weights and flags of the 65,536 BMP characters.
const CharInfo* CharInfos();

// Scores text a character at a time, as the decoders read it.
class JapaneseScorer {
 public:
  static constexpr int kPairBonus = 2;
  static constexpr int kGluedPenalty = 3;
  static constexpr int kHalfwidthRun = 3;  // in a run, halfwidth kana is text

  JapaneseScorer() : infos_(CharInfos()) {}

  void Add(char32_t cp) {
    const CharInfo info = cp < 0x10000 ? infos_[cp] : CharInfo{-3, 0};
    result_.score += info.weight;
    if (cp >= 0x80) {
      ++result_.non_ascii;
      // The model's pairs are of Japanese characters, all from U+3000 up.
      if (previous_ >= 0x3000 && cp >= 0x3000 && FrequentPair(previous_, cp)) {
        result_.score += kPairBonus;
      }
    }
    const unsigned both = info.flags | previous_info_.flags;
    if (both & (CharInfo::kHalfwidth | CharInfo::kLetter)) {
      if ((info.flags & previous_info_.flags) & CharInfo::kHalfwidth) {
        result_.score += kHalfwidthRun;
      }
      if (((info.flags & CharInfo::kJapanese) &&
           (previous_info_.flags & CharInfo::kLetter)) ||
          ((info.flags & CharInfo::kLetter) &&
           (previous_info_.flags & CharInfo::kJapanese))) {
        result_.score -= kGluedPenalty;
      }
    }
    previous_ = cp;
    previous_info_ = info;
  }

  const TextScore& result() const { return result_; }

 private:
  static bool FrequentPair(char32_t first, char32_t second) {
    if (first >= 0x10000 || second >= 0x10000) return false;
    const std::uint32_t h =
        PairHash(static_cast<char16_t>(first), static_cast<char16_t>(second));
    return (generated::kModelPairBits[h / 64] >> (h % 64)) & 1;
  }

  const CharInfo* infos_;
  TextScore result_;
  char32_t previous_ = 0;
  CharInfo previous_info_{0, 0};
};

// `utf8` must be well-formed UTF-8.
TextScore ScoreJapanese(std::string_view utf8);

// Checks that `bytes` are well-formed UTF-8 and scores them, in one pass;
// false at the first ill-formed sequence. `multibyte` counts the characters
// of two bytes or more.
bool ScoreIfUtf8(std::string_view bytes, TextScore& score, int& multibyte);

// The weight of one character, without its neighbours.
int CharacterWeight(char32_t code_point);

}  // namespace kaidoku::diagnose
