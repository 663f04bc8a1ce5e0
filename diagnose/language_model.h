// The language models that tell a page's legacy encoding, shared by their
// generator (make_language_models.cc) and the detector (detect.cc).
//
// A model gives the cost, in quarter bits (-4 log2 of a probability), of each
// character of a text given the one before it, through classes: the five kinds
// of ASCII character, no-break space, the language's most frequent non-ASCII
// characters one class each (its alphabet), and the classes of the scripts
// (kana, han, hangul, other letters, other symbols), whose members carry a
// cost of their own within the class. A space is not a context of its own:
// the character after a space is weighed against the group (letter, digit,
// punctuation...) of the character before it. Each cost is conditioned on
// whether the character is ASCII, since every reading of the same bytes
// agrees on that: a language with few accented letters pays nothing for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kaidoku::diagnose::language_model {

// Classes 0-5; the alphabet follows, then the script classes.
enum : std::uint8_t {
  kSpace,  // ASCII blanks and controls, and where a stretch starts
  kPunct,
  kDigit,
  kUpper,
  kLower,
  kNbsp,
  kAlphabetStart,
};
inline constexpr int kAsciiClasses = 5;  // kSpace-kLower

enum Script : std::uint8_t {
  kHiragana,
  kKatakana,
  kCjkPunct,  // U+3000-303F
  kHan,
  kHangul,
  kJamo,
  kFullwidth,      // U+FF01-FF5E
  kHalfwidthKana,  // U+FF61-FF9F
  kOtherLetter,
  kOtherSymbol,
  kScriptCount,
};

// What the character before a space is reduced to.
enum Group : std::uint8_t {
  kGroupSpace,  // also no-break space
  kGroupPunct,
  kGroupDigit,
  kGroupUpper,
  kGroupLower,
  kGroupLetter,  // non-ASCII letters, kana, han, hangul
  kGroupOther,   // non-ASCII symbols
  kGroupCount,
};

inline constexpr Group kScriptGroup[kScriptCount] = {
    kGroupLetter, kGroupLetter, kGroupOther,  kGroupLetter, kGroupLetter,
    kGroupLetter, kGroupOther,  kGroupLetter, kGroupLetter, kGroupOther,
};

// The class of an ASCII byte.
constexpr std::uint8_t AsciiClass(unsigned byte) {
  if (byte == ' ' || byte < 0x20 || byte == 0x7F) return kSpace;
  if (byte >= '0' && byte <= '9') return kDigit;
  if (byte >= 'A' && byte <= 'Z') return kUpper;
  if (byte >= 'a' && byte <= 'z') return kLower;
  return kPunct;
}

// The script class of a non-ASCII character that is not in the alphabet;
// `letter` says whether Unicode calls it a letter or a combining mark.
constexpr Script ScriptOf(char32_t cp, bool letter) {
  if (cp >= 0x3041 && cp <= 0x309F) return kHiragana;
  if (cp >= 0x30A0 && cp <= 0x30FF) return kKatakana;
  if (cp >= 0x3000 && cp <= 0x303F) return kCjkPunct;
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
      (cp >= 0xF900 && cp <= 0xFAFF)) {
    return kHan;
  }
  if (cp >= 0xAC00 && cp <= 0xD7A3) return kHangul;
  if (cp >= 0x3130 && cp <= 0x318F) return kJamo;
  if (cp >= 0xFF01 && cp <= 0xFF5E) return kFullwidth;
  if (cp >= 0xFF61 && cp <= 0xFF9F) return kHalfwidthKana;
  return letter ? kOtherLetter : kOtherSymbol;
}

struct Model {
  std::string_view name;  // the language: "fr", "zh_TW", "western", ...
  int alphabet_size;
  // The alphabet's code points, and 1 for each that is a letter.
  const char32_t* alphabet;
  const std::uint8_t* alphabet_is_letter;
  // Rows: the class before (class_count rows), then the group before a space
  // (kGroupCount rows); columns: the class. Quarter bits.
  const std::uint8_t* costs;
  // Members of the script classes with a cost of their own within their class:
  // code point << 8 | quarter bits, sorted by code point.
  std::size_t member_count;
  const std::uint32_t* members;
  // The cost within its class of a member not listed.
  std::uint8_t unlisted[kScriptCount];

  int class_count() const {
    return kAlphabetStart + alphabet_size + kScriptCount;
  }
  int script_class(Script script) const {
    return kAlphabetStart + alphabet_size + script;
  }
};

}  // namespace kaidoku::diagnose::language_model

namespace kaidoku::diagnose::generated {

extern const language_model::Model kLanguageModels[];
extern const std::size_t kLanguageModelCount;
// The capitals beyond ASCII with their small letters, capital << 16 | small,
// sorted: the models weigh a capital as its small letter.
extern const std::uint32_t kCapitals[];
extern const std::size_t kCapitalCount;
// Which BMP characters are such capitals, one bit each.
extern const std::uint64_t kCapitalBits[0x10000 / 64];
// Which BMP characters are letters or combining marks, one bit each.
extern const std::uint64_t kLetterBits[0x10000 / 64];

}  // namespace kaidoku::diagnose::generated
