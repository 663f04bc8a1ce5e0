// The encodings a browser knows, found by their labels, and their readings.
//
// Standard library only: the tables are generated at build time from the C
// library's iconv (make_tables.cc), never asked of iconv at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kaidoku::encoding {

// A character that the encoding does not define at that place.
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Every encoding of the WHATWG Encoding Standard.
enum class Encoding : std::uint8_t {
  kUnknown,  // no label, or one no browser knows
  kUtf8,
  kUtf16Le,
  kUtf16Be,
  // Japanese
  kShiftJis,  // as Windows reads Shift_JIS (code page 932)
  kEucJp,
  kIso2022Jp,
  // Chinese and Korean
  kGbk,
  kGb18030,
  kBig5,
  kEucKr,  // as Windows reads it (code page 949)
  // Single-byte
  kIbm866,
  kIso8859_2,
  kIso8859_3,
  kIso8859_4,
  kIso8859_5,
  kIso8859_6,
  kIso8859_7,
  kIso8859_8,
  kIso8859_8I,
  kIso8859_10,
  kIso8859_13,
  kIso8859_14,
  kIso8859_15,
  kIso8859_16,
  kKoi8R,
  kKoi8U,
  kMacintosh,
  kWindows874,
  kWindows1250,
  kWindows1251,
  kWindows1252,  // also every label of ISO-8859-1 and US-ASCII
  kWindows1253,
  kWindows1254,
  kWindows1255,
  kWindows1256,
  kWindows1257,
  kWindows1258,
  kXMacCyrillic,
  kXUserDefined,
  kReplacement,
};

// The encoding a label names, as a browser looks it up: ASCII blanks around
// it trimmed, any case ("Shift_JIS", " latin1 ", "x-sjis", "csEUCKR"...).
// kUnknown for a label no browser knows.
Encoding EncodingForLabel(std::string_view label);

// The encoding's name: "UTF-8", "Shift_JIS", "windows-1252", ...
std::string_view Name(Encoding encoding);

bool IsSingleByte(Encoding encoding);
bool IsJapanese(Encoding encoding);  // Shift_JIS, EUC-JP, ISO-2022-JP

}  // namespace kaidoku::encoding
