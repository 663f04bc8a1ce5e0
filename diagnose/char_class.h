// The classes of characters the text models tell apart: the letters,
// digits and punctuation of ASCII, the scripts, and the characters correct
// text never holds. The models weigh which class follows which, so that
// "Ã©" (a capital letter with an accent before a Latin-1 symbol) reads as
// unlikely while "é" between two letters reads as ordinary French.
#pragma once

#include <cstdint>

namespace kaidoku::diagnose {

enum CharClass : std::uint8_t {
  kLower,         // a-z
  kUpper,         // A-Z
  kDigit,         // 0-9
  kSpace,         // blank, tab, line end
  kPunct,         // the rest of printable ASCII
  kAsciiControl,  // ASCII controls but the blanks
  kLatinLower,    // letters beyond ASCII: é, ř, ß, ...
  kLatinUpper,    // É, Ř, ...
  kLatinSymbol,   // the Latin-1 symbols: no-break space, ©, °, ½, ×, ...
  kGeneralPunct,  // quotes, dashes, ..., • € ™ and the like
  kC1,            // U+0080-U+009F: never in text
  kGreek,
  kCyrillic,
  kOtherScript,  // Hebrew, Arabic, Thai, Indic, ...
  kKana,         // hiragana, katakana, prolonged sound mark
  kHan,          // kanji and hanzi
  kHangul,
  kCjkPunct,       // 、。「」 and the fullwidth forms
  kHalfwidthKana,  // ｱｲｳ
  kSymbol,         // arrows, mathematics, box drawing, ...
  kNotText,        // private use, U+FFFD, noncharacters
  kOther,
  kClassCount,
};

constexpr bool InRange(char32_t c, char32_t first, char32_t last) {
  return c >= first && c <= last;
}

// The class of a code point whose general letter case the caller knows for
// the Latin letters beyond ASCII (`latin_upper`): the generator reads it from
// the C library, the models keep its answer in a table.
constexpr CharClass ClassOfCodePoint(char32_t c, bool latin_upper) {
  if (c < 0x80) {
    if (InRange(c, 'a', 'z')) return kLower;
    if (InRange(c, 'A', 'Z')) return kUpper;
    if (InRange(c, '0', '9')) return kDigit;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return kSpace;
    if (c < 0x20 || c == 0x7F) return kAsciiControl;
    return kPunct;
  }
  if (c < 0xA0) return kC1;
  if (c == 0xA0) return kSpace;  // the no-break space stands for a blank
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return kLatinSymbol;
  if (c < 0x250 || InRange(c, 0x1E00, 0x1EFF)) {
    return latin_upper ? kLatinUpper : kLatinLower;
  }
  if (InRange(c, 0x2B0, 0x2FF)) return kGeneralPunct;  // ˆ ˜ and their kin
  if (InRange(c, 0x300, 0x36F)) return kOther;         // combining marks
  if (InRange(c, 0x370, 0x3FF) || InRange(c, 0x1F00, 0x1FFF)) return kGreek;
  if (InRange(c, 0x400, 0x52F)) return kCyrillic;
  if (InRange(c, 0x1100, 0x11FF) || InRange(c, 0x3130, 0x318F) ||
      InRange(c, 0xAC00, 0xD7AF)) {
    return kHangul;
  }
  if (InRange(c, 0x530, 0x1DFF)) return kOtherScript;
  if (InRange(c, 0x2000, 0x206F) || InRange(c, 0x20A0, 0x20CF) || c == 0x2122) {
    return kGeneralPunct;
  }
  if (InRange(c, 0x2070, 0x2BFF) || InRange(c, 0x2E00, 0x2E7F)) {
    return kSymbol;
  }
  if (InRange(c, 0x3000, 0x303F) || InRange(c, 0xFF01, 0xFF60) ||
      InRange(c, 0xFFE0, 0xFFEF)) {
    return c == 0x3005 ? kHan : kCjkPunct;  // 々 repeats a kanji
  }
  if (InRange(c, 0x3040, 0x30FF) || InRange(c, 0x31F0, 0x31FF)) return kKana;
  if (InRange(c, 0x3100, 0x31EF) || InRange(c, 0x3200, 0x33FF)) {
    return kSymbol;  // bopomofo, enclosed and squared CJK
  }
  if (InRange(c, 0x3400, 0x4DBF) || InRange(c, 0x4E00, 0x9FFF) ||
      InRange(c, 0xF900, 0xFAFF) || InRange(c, 0x20000, 0x3FFFF)) {
    return kHan;
  }
  if (InRange(c, 0xFF61, 0xFF9F)) return kHalfwidthKana;
  if (InRange(c, 0xE000, 0xF8FF) || c == 0xFFFD || InRange(c, 0xD800, 0xDFFF) ||
      InRange(c, 0xFDD0, 0xFDEF) || (c & 0xFFFE) == 0xFFFE ||
      InRange(c, 0xF0000, 0x10FFFF)) {
    return kNotText;
  }
  if (InRange(c, 0x1F000, 0x1FAFF)) return kSymbol;  // emoji and the like
  return kOther;
}

// The characters that text written through Latin-1 or Windows-1252 is made
// of (U+0080-U+00FF and the 27 others of Windows-1252): the text model
// weighs each of them against its neighbours' classes one by one, since they
// are where a damaged reading and a correct one meet.
inline constexpr int kDetailCount = 128 + 27;
inline constexpr char16_t kWindows1252Extra[27] = {
    0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
    0x0160, 0x2039, 0x0152, 0x017D, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};

// The index of `c` among those characters, -1 for any other.
constexpr int DetailIndex(char32_t c) {
  if (c >= 0x80 && c <= 0xFF) return static_cast<int>(c - 0x80);
  if (c < 0x152 || c > 0x2122) return -1;
  for (int i = 0; i < 27; ++i) {
    if (kWindows1252Extra[i] == c) return 128 + i;
  }
  return -1;
}

}  // namespace kaidoku::diagnose
