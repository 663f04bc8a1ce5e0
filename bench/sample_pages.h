// Pages for the benchmarks: a bulletin-board page in Shift_JIS as the server
// meant it; tests/support/damage.h turns it into the garbled page.
#pragma once

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace kaidoku::bench {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// `chars` characters of Shift_JIS text: hiragana, katakana and first-level
// kanji, about one in ten an ASCII digit.
std::string ShiftJisText(std::mt19937& rng, std::size_t chars);

// A board page in Shift_JIS (code page 932) whose damaged form is exactly
// `damaged_size` bytes: posts separated by <HR>, markup (links, line breaks,
// fonts) about a quarter of the damaged bytes, the rest Japanese text. About
// two posts in five open with "(" and a hiragana, so that once damaged their
// sections look garbled to "解読 2". No zero bytes. The same seed gives the
// same page.
std::string ShiftJisBoardPage(std::size_t damaged_size, unsigned seed = 2024);

// The same page handed to `piece` in order, a post at a time, for pages too
// large to hold in memory at once.
void ShiftJisBoardPageInPieces(
    std::size_t damaged_size, unsigned seed,
    const std::function<void(std::string_view)>& piece);

// A board page in UTF-8 as a browser would receive it with several kinds of
// mojibake at once, about `size` bytes: posts separated by <HR>, a third of
// them correct, the others CP932 or EUC-JP written as Latin-1 or
// Windows-1252 characters, or UTF-8 written again through either. Handed to
// `piece` a post at a time. The same seed gives the same page.
void MixedDamagePageInPieces(
    std::size_t size, unsigned seed,
    const std::function<void(std::string_view)>& piece);

}  // namespace kaidoku::bench
