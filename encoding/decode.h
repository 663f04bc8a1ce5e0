// Reading bytes in an encoding: a character at a time and strictly, for the
// diagnosis that weighs readings against each other; or whole texts as a
// browser shows them, every undefined sequence a U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/decode_inline.h"  // NextShiftJis, NextEucJp, ...: inline
#include "encoding/encoding.h"

namespace kaidoku::encoding {

// The character at `at` in `bytes` read in `encoding`, with `at` moved past
// it; kInvalid where the encoding defines no character (a byte or pair it
// leaves undefined, or a sequence the end cuts off), `at` then moving past
// the bytes a browser's decoder takes for that error (at least one).
// ISO-2022-JP, UTF-16 and the replacement encoding are not read this way
// (they need state or are never a guess): always kInvalid.
// For the few Big5 pairs that stand for two code points, the first.
char32_t NextChar(Encoding encoding, std::string_view bytes, std::size_t& at);

// The code points of the bytes 0x80-0xFF in a single-byte encoding or
// x-user-defined, 0 where it defines none; nullptr for any other encoding.
const char16_t* HighHalf(Encoding encoding);

// Shift_JIS (code page 932): the code point of a pair as browsers read it,
// 0 where undefined.
char16_t ShiftJisPair(unsigned lead, unsigned trail);
// The same as Windows reads it: six pairs differ (81 60 is ～ there, 〜 in a
// browser; 81 61, 81 7C, 81 91, 81 92 and 81 CA likewise).
char16_t ShiftJisPairAsWindows(unsigned lead, unsigned trail);
// The Shift_JIS bytes of `code_point`: a single byte in the low 8 bits, a
// pair as lead << 8 | trail; 0 when it has none. Where several pairs read as
// one character the first in byte order wins: JIS X 0208 before NEC's and
// IBM's extensions, as Windows writes them, and NEC's selection of IBM's
// kanji (ED-EE) before IBM's own (FA-FC), where Windows writes IBM's: the
// bytes that UTF-8 read as Shift_JIS came from are never FA-FC.
unsigned ShiftJisBytesOf(char32_t code_point);

// Reads text as a browser shows it: the encoding's characters, and U+FFFD
// for each sequence it leaves undefined. A byte order mark at the start is
// not text: the decoder skips the mark of its own encoding (UTF-8, UTF-16LE,
// UTF-16BE); SniffBom tells which encoding a mark names. Pieces split
// anywhere give the text of the whole. The replacement encoding, and
// kUnknown, read any input as one U+FFFD.
class Decoder {
 public:
  explicit Decoder(Encoding encoding);
  // Appends the UTF-8 text of `bytes` to `utf8`.
  void Feed(std::string_view bytes, std::string& utf8);
  // The input has ended: appends what was held back (a cut-off sequence
  // gives U+FFFD) and makes the decoder ready for new input.
  void Finish(std::string& utf8);

 private:
  void FeedIso2022Jp(const unsigned char* p, std::size_t n, std::string& utf8);

  Encoding encoding_;
  // The start of a sequence that the end of a piece cut off (or of a byte
  // order mark), read again with the next piece.
  unsigned char held_[4] = {};
  std::uint8_t held_size_ = 0;
  std::uint32_t state_ = 0;  // ISO-2022-JP's modes; the replacement's error
  bool started_ = false;     // past the place of a byte order mark
};

// The whole of `bytes`, as Decoder reads it.
std::string Decode(Encoding encoding, std::string_view bytes);

}  // namespace kaidoku::encoding
