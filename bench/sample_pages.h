// Pages for the benchmarks: a bulletin-board page in Shift_JIS as the server
// meant it, and the same page damaged the way the garbled pages are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kaidoku::bench {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// Writes every byte from 0x80 up as the UTF-8 form of the Latin-1 character
// with its code (x < 0xC0 -> C2 x, x >= 0xC0 -> C3 x-0x40).
std::string Damage(std::string_view original);

// A board page in Shift_JIS (code page 932) whose damaged form is exactly
// `damaged_size` bytes: posts separated by <HR>, markup (links, line breaks,
// fonts) about a quarter of the bytes, the rest Japanese text. About two
// posts in five open with "(" and a hiragana, so that once damaged their
// sections look garbled to "解読 2". No zero bytes. The same seed gives the
// same page.
std::string ShiftJisBoardPage(std::size_t damaged_size, unsigned seed = 2024);

}  // namespace kaidoku::bench
