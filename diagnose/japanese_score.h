// How much a piece of text reads like Japanese: the sum, over its characters,
// of a weight by how common the character is in Japanese writing (from the
// SKK dictionary's counts; ASCII counts nothing, Latin-1 letters, C1 controls,
// halfwidth katakana standing alone, rare kanji and private-use characters
// count against), plus a bonus for each pair of neighbours that the dictionary
// shows often, minus a penalty for a kana or kanji glued to a Latin letter.
// Scores are compared between readings of the same bytes, never across pages.
#pragma once

#include <string_view>

namespace kaidoku::diagnose {

struct TextScore {
  int score = 0;
  int non_ascii = 0;  // characters from U+0080 up
};

// `utf8` must be well-formed UTF-8.
TextScore ScoreJapanese(std::string_view utf8);

// The weight of one character, without its neighbours.
int CharacterWeight(char32_t code_point);

}  // namespace kaidoku::diagnose
