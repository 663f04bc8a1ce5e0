/*
 * Scores how Japanese text looks, using a table of weights and flags for every BMP character.
 * ClassInfo gives each character a base weight from its Unicode range. Infos fills all 65,536
 * entries once, then lays the generated model's characters over them with their own weights and
 * the Japanese flag. ScoreJapanese runs UTF-8 through a JapaneseScorer; ScoreIfUtf8 also checks
 * the bytes and counts multibyte characters in the same pass.
 */
#include "diagnose/japanese_score.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "diagnose/charsets.h"
#include "diagnose/generated.h"

namespace kaidoku::diagnose {
namespace {

constexpr auto kJapanese = CharInfo::kJapanese;
constexpr auto kHalfwidth = CharInfo::kHalfwidth;
constexpr auto kLetter = CharInfo::kLetter;

// Only the listed characters, usual in English text, escape the penalty that other characters only
// Windows-1252 has receive.
bool IsRare1252(char32_t cp) {
  switch (cp) {
    case 0x20AC:
    case 0x2026:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x2013:
    case 0x2014:
    case 0x2022:
    case 0x2122:
      return false;  // common in English text
    default:
      return true;
  }
}

constexpr int kKanaFloor = 4;

bool IsKana(char32_t cp) {
  return (cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x30A1 && cp <= 0x30FA);
}

// Weights by character class, before the dictionary's counts refine them.
CharInfo ClassInfo(char32_t cp) {
  if (cp < 0x80) {
    // OR-ing 0x20 maps capitals onto lowercase, so one range test covers both, e.g. 'A' 0x41
    // becomes 0x61.
    const bool letter = (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
    return {0, static_cast<std::uint8_t>(letter ? kLetter : 0)};
  }
  if (cp < 0xA0) return {-8, 0};  // C1 controls: text never holds them
  if (cp < 0x100) return {-2, 0};
  // Only reached from U+0100 up, since everything lower has already returned.
  if (OnlyFrom1252(cp))
    return {static_cast<std::int8_t>(IsRare1252(cp) ? -2 : 0), 0};
  if (IsKana(cp)) return {kKanaFloor, kJapanese};
  if (cp == 0x30FC || cp == 0x3001 || cp == 0x3002 || cp == 0x300C ||
      cp == 0x300D || cp == 0x30FB || cp == 0x3005) {
    return {4, kJapanese};  // ー、。「」・々
  }
  if (cp >= 0x3000 && cp <= 0x303F) return {1, kJapanese};
  if (cp >= 0xFF01 && cp <= 0xFF5E) return {1, kJapanese};
  if (cp >= 0xFF61 && cp <= 0xFF9F) return {-2, kHalfwidth};
  // Kanji start negative; only those the dictionary model lists gain a positive weight in Infos.
  if (cp >= 0x4E00 && cp <= 0x9FFF) return {-2, kJapanese};
  if (cp >= 0xE000 && cp <= 0xF8FF) return {-8, 0};
  if (cp == 0xFFFD) return {-10, 0};
  if (cp >= 0x2000 && cp <= 0x27FF) return {0, 0};  // symbols of JIS X 0208
  if (cp >= 0xAC00 && cp <= 0xD7FF) return {-4, 0};
  return {-3, 0};
}

const std::vector<CharInfo>& Infos() {
  static const std::vector<CharInfo> infos = [] {
    std::vector<CharInfo> t(0x10000);
    for (char32_t cp = 0; cp < 0x10000; ++cp) t[cp] = ClassInfo(cp);
    for (std::size_t i = 0; i < generated::kModelCharCount; ++i) {
      // Codes and weights alternate, so entry i is at 2*i and its weight at 2*i+1.
      const char16_t cp = generated::kModelChars[2 * i];
      int weight = generated::kModelChars[2 * i + 1];  // 1-8
      // A dictionary under-counts the kana that join words (を, へ): no kana
      // reads as less Japanese than a common kanji.
      if (IsKana(cp)) weight = std::max(weight, kKanaFloor);
      t[cp].weight = static_cast<std::int8_t>(weight);
      t[cp].flags |= kJapanese;
    }
    return t;
  }();
  return infos;
}

}  // namespace

const CharInfo* CharInfos() { return Infos().data(); }

int CharacterWeight(char32_t cp) {
  // Outside the BMP the weight is -3, as JapaneseScorer::Add uses.
  return cp < 0x10000 ? Infos()[cp].weight : -3;
}

TextScore ScoreJapanese(std::string_view utf8) {
  JapaneseScorer scorer;
  for (std::size_t at = 0; at < utf8.size();) scorer.Add(NextUtf8(utf8, at));
  return scorer.result();
}

bool ScoreIfUtf8(std::string_view bytes, TextScore& score, int& multibyte) {
  JapaneseScorer scorer;
  multibyte = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t at = 0; at < n;) {
    char32_t cp;
    // Leads E3-EC avoid E0 and ED, whose second bytes are restricted, so any two continuation
    // bytes make a valid character from U+3000 to U+CFFF.
    if (p[at] >= 0xE3 && p[at] <= 0xEC && at + 2 < n &&
        (p[at + 1] & 0xC0) == 0x80 && (p[at + 2] & 0xC0) == 0x80) {
      // Kana and kanji, what double-encoded Japanese folds back to.
      cp = (p[at] & 0x0F) << 12 | (p[at + 1] & 0x3F) << 6 | (p[at + 2] & 0x3F);
      at += 3;
    } else {
      cp = NextUtf8(bytes, at);
      if (cp == kInvalid) return false;
    }
    multibyte += cp >= 0x80;
    scorer.Add(cp);
  }
  score = scorer.result();
  return true;
}

}  // namespace kaidoku::diagnose
