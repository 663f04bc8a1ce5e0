/*
 * Builds seeded, repeatable Japanese bulletin-board pages for the benchmarks from one std::mt19937
 * per page. The text generators draw random characters. Post and MixedPost wrap that text in board
 * markup. The *InPieces functions pass a page to a callback one post at a time, so the whole page
 * is never held in memory. The Shift_JIS page is sized by predicting its length after damage. The
 * mixed page garbles each post as it builds it. Every draw takes the next value from the page's
 * rng, so reordering any call changes the page a seed gives.
 */
#include "bench/sample_pages.h"

#include "tests/support/mojibake.h"

namespace kaidoku::bench {

namespace {

// How long `original` becomes once damaged.
std::size_t DamagedSize(std::string_view original) {
  std::size_t size = original.size();
  // Each byte at or above 0x80 is counted twice, since it becomes two bytes once damaged:
  // "(\x82\xA0)" is 4 bytes and counts as 6.
  for (unsigned char b : original) size += b >= 0x80;
  return size;
}

std::string Post(std::mt19937& rng, int number) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::string post = "<HR>";
  // About two posts in five open with "(" and the hiragana 0x82 0xA0.
  if (percent(rng) < 40) {
    post += "(\x82\xA0" + ShiftJisText(rng, 6) + ")";
  } else {
    post += "<B>" + ShiftJisText(rng, 8) + "</B>";
  }
  post += " <FONT SIZE=\"-1\">No." + std::to_string(number) +
          "</FONT><BR>\n<A HREF=\"/cgi-bin/Quillmoor/wwwlng.cgi?print+" +
          std::to_string(number) + "\">" + ShiftJisText(rng, 4) +
          "</A><BR>\n<BLOCKQUOTE>";
  // Gives 3 to 8 lines, each of 20 to 49 characters.
  const int lines = 3 + percent(rng) % 6;
  for (int l = 0; l < lines; ++l) {
    post += ShiftJisText(rng, 20 + percent(rng) % 30) + "<BR>\n";
  }
  post += "</BLOCKQUOTE>\n";
  return post;
}

}  // namespace

std::string ShiftJisText(std::mt19937& rng, std::size_t chars) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> hiragana(0x9F, 0xF1);
  std::uniform_int_distribution<int> katakana(0x40, 0x96);
  std::uniform_int_distribution<int> kanji_lead(0x89, 0x97);
  std::uniform_int_distribution<int> trail(0x40, 0xFC);
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) {
    // A roll of 0-3 gives hiragana (40%), 4-5 katakana (20%), 6-8 kanji (30%) and 9 a digit (10%).
    const int k = kind(rng);
    if (k < 4) {
      out += '\x82';
      out += static_cast<char>(hiragana(rng));
    } else if (k < 6) {
      const int t = katakana(rng);
      out += '\x83';
      // 0x7F is not a Shift_JIS trail byte, so it becomes 0x80.
      out += static_cast<char>(t == 0x7F ? 0x80 : t);
    } else if (k < 9) {
      const int t = trail(rng);
      out += static_cast<char>(kanji_lead(rng));
      out += static_cast<char>(t == 0x7F ? 0x80 : t);
    } else {
      out += static_cast<char>('0' + rng() % 10);
    }
  }
  return out;
}

void ShiftJisBoardPageInPieces(
    std::size_t damaged_size, unsigned seed,
    const std::function<void(std::string_view)>& piece) {
  std::mt19937 rng(seed);
  const std::string head =
      "<HTML><HEAD><TITLE>Q and A</TITLE></HEAD><BODY BGCOLOR=\"#FFFFFF\">\n";
  const std::string end = "</BODY></HTML>\n";
  piece(head);
  // The end tag is pure ASCII, so its damaged size is its plain size.
  std::size_t size = DamagedSize(head) + end.size();
  for (int number = 1;; ++number) {
    const std::string post = Post(rng, number);
    const std::size_t post_size = DamagedSize(post);
    // A post that would overrun the target is not written. Below the target only newline padding
    // is added. If the target is smaller than the head and end, no posts are written and the page
    // comes out longer than the target.
    if (size + post_size > damaged_size) break;
    piece(post);
    size += post_size;
  }
  // Blanks make up the rest, so that the damaged page has the exact size.
  if (size < damaged_size) piece(std::string(damaged_size - size, '\n'));
  // The end tag always comes last, after the padding.
  piece(end);
}

namespace {

// EUC-JP text: hiragana, katakana and first-level kanji (rows B0-CF), about
// one in ten an ASCII digit.
std::string EucJpText(std::mt19937& rng, std::size_t chars) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> kana(0xA1, 0xF3);
  std::uniform_int_distribution<int> kanji_row(0xB0, 0xCE);
  std::uniform_int_distribution<int> cell(0xA1, 0xFE);
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) {
    const int k = kind(rng);
    if (k < 6) {
      // Rows 0xA4 and 0xA5 are hiragana and katakana. Their cells are limited to 0xA1-0xF3.
      out += static_cast<char>(k < 4 ? 0xA4 : 0xA5);
      out += static_cast<char>(kana(rng));
    } else if (k < 9) {
      out += static_cast<char>(kanji_row(rng));
      out += static_cast<char>(cell(rng));
    } else {
      out += static_cast<char>('0' + rng() % 10);
    }
  }
  return out;
}

// Writes only the three-byte form, so cp must lie in 0x800-0xFFFF. All kana and kanji used here
// do.
void AppendUtf8(std::string& out, char32_t cp) {
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

// UTF-8 text: hiragana, katakana and common kanji.
std::string Utf8Text(std::mt19937& rng, std::size_t chars) {
  static constexpr char32_t kKanji[] =
      U"日本人大年中出生時行見月分後前間東今高学校会社事自手国長場家問題"
      U"気方地言話私者上下入来思新使発何同作動意感書物円金道";
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> kana(0, 0x52);
  // The U"" literal ends in a zero code point, and the -2 keeps that terminator out of the draw.
  std::uniform_int_distribution<std::size_t> kanji(0, std::size(kKanji) - 2);
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) {
    const int k = kind(rng);
    if (k < 4) {
      AppendUtf8(out, 0x3041 + kana(rng));
    } else if (k < 6) {
      AppendUtf8(out, 0x30A1 + kana(rng));
    } else if (k < 9) {
      AppendUtf8(out, kKanji[kanji(rng)]);
    } else {
      out += static_cast<char>('0' + rng() % 10);
    }
  }
  return out;
}

std::string MixedPost(std::mt19937& rng, int number) {
  std::uniform_int_distribution<int> percent(0, 99);
  const int kind = percent(rng);
  // Each post's text in its source encoding, and how it reached the page.
  std::function<std::string(std::size_t)> text;
  std::function<std::string(std::string_view)> garble;
  // The shares are 34% correct UTF-8, 26% CP932 through Latin-1, 12% CP932 through 1252, 10%
  // EUC-JP through Latin-1, and 9% each for UTF-8 through Latin-1 and 1252.
  if (kind < 34) {
    // These lambdas capture rng by reference, so they are only valid during this call.
    text = [&](std::size_t n) { return Utf8Text(rng, n); };
    garble = [](std::string_view t) { return std::string(t); };
  } else if (kind < 60) {
    text = [&](std::size_t n) { return ShiftJisText(rng, n); };
    garble = testing::ThroughLatin1;
  } else if (kind < 72) {
    text = [&](std::size_t n) { return ShiftJisText(rng, n); };
    garble = testing::Through1252;
  } else if (kind < 82) {
    text = [&](std::size_t n) { return EucJpText(rng, n); };
    garble = testing::ThroughLatin1;
  } else if (kind < 91) {
    text = [&](std::size_t n) { return Utf8Text(rng, n); };
    garble = testing::ThroughLatin1;
  } else {
    text = [&](std::size_t n) { return Utf8Text(rng, n); };
    garble = testing::Through1252;
  }
  std::string post = "<HR>";
  // Only the text pieces are garbled. The ASCII markup around them is left as it is.
  post += percent(rng) < 50 ? "(" + garble(text(6)) + ")"
                            : "<B>" + garble(text(8)) + "</B>";
  post += " <FONT SIZE=\"-1\">No." + std::to_string(number) +
          "</FONT><BR>\n<BLOCKQUOTE>";
  const int lines = 3 + percent(rng) % 6;
  for (int l = 0; l < lines; ++l) {
    post += garble(text(20 + static_cast<std::size_t>(percent(rng) % 30))) +
            "<BR>\n";
  }
  post += "</BLOCKQUOTE>\n";
  return post;
}

}  // namespace

void MixedDamagePageInPieces(
    std::size_t size, unsigned seed,
    const std::function<void(std::string_view)>& piece) {
  std::mt19937 rng(seed);
  const std::string head = "<HTML><HEAD><TITLE>Q and A</TITLE></HEAD><BODY>\n";
  piece(head);
  std::size_t written = head.size();
  // The loop stops only after the total reaches `size`, so the page can overshoot by up to one
  // post plus the end tag.
  for (int number = 1; written < size; ++number) {
    const std::string post = MixedPost(rng, number);
    piece(post);
    written += post.size();
  }
  piece("</BODY></HTML>\n");
}

std::string ShiftJisBoardPage(std::size_t damaged_size, unsigned seed) {
  std::string page;
  ShiftJisBoardPageInPieces(damaged_size, seed,
                            [&page](std::string_view piece) { page += piece; });
  return page;
}

}  // namespace kaidoku::bench
