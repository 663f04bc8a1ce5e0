/*
 * Converts between bytes and spaced hex, draws random pages that lean toward the bytes the
 * transforms react to, and reports byte mismatches as hex dumps. BytesEq uses ToHex for its
 * report.
 */
#include "tests/support/bytes.h"

#include <stdexcept>

namespace kaidoku::testing {

std::string Hex(std::string_view hex) {
  std::string out;
  // This is -1 while no digit of the current pair has been read; otherwise it holds the first
  // digit's value. For "C2", high becomes 12, then 12*16+2 = 0xC2 is pushed.
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      throw std::invalid_argument("not hex");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  // A digit left over means the digit count was odd, as in "C2 8".
  if (high >= 0) throw std::invalid_argument("odd hex digit count");
  return out;
}

std::string ToHex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string InterestingBytes(std::mt19937& rng, std::size_t size) {
  static const unsigned char kPool[] = {'<',  'H',  'R', '>',  '(',  0xC2,
                                        0xC3, 0x00, 'h', 0x89, 0xB0, 0xC0};
  // There are 12 pool entries and 16 outcomes, so indices 12 to 15 pick a uniformly random byte
  // instead: about one byte in four.
  std::uniform_int_distribution<int> pick(0, sizeof kPool + 3);
  std::uniform_int_distribution<int> any(0, 255);
  std::string out(size, '\0');
  for (auto& c : out) {
    const int k = pick(rng);
    c = static_cast<char>(k < static_cast<int>(sizeof kPool) ? kPool[k]
                                                             : any(rng));
  }
  // Reserves no space for the pool's NUL byte; 0x00 can appear like any other value.
  return out;
}

::testing::AssertionResult BytesEq(std::string_view expected,
                                   std::string_view actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() &&
         expected[at] == actual[at]) {
    ++at;
  }
  // Shows up to 16 bytes before the first difference and 48 bytes from there. The min keeps
  // substr's start inside a shorter string.
  const std::size_t from = at > 16 ? at - 16 : 0;
  return ::testing::AssertionFailure()
         << "bytes differ at offset " << at << " (sizes " << expected.size()
         << " expected, " << actual.size() << " actual)\n  expected from "
         << from << ": "
         << ToHex(expected.substr(std::min(from, expected.size()), 48))
         << "\n  actual   from " << from << ": "
         << ToHex(actual.substr(std::min(from, actual.size()), 48));
}

}  // namespace kaidoku::testing
