#include "bench/sample_pages.h"

namespace kaidoku::bench {

namespace {

// How long `original` becomes once damaged.
std::size_t DamagedSize(std::string_view original) {
  std::size_t size = original.size();
  for (unsigned char b : original) size += b >= 0x80;
  return size;
}

std::string Post(std::mt19937& rng, int number) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::string post = "<HR>";
  if (percent(rng) < 40) {
    post += "(\x82\xA0" + ShiftJisText(rng, 6) + ")";
  } else {
    post += "<B>" + ShiftJisText(rng, 8) + "</B>";
  }
  post += " <FONT SIZE=\"-1\">No." + std::to_string(number) +
          "</FONT><BR>\n<A HREF=\"/cgi-bin/Quillmoor/wwwlng.cgi?print+" +
          std::to_string(number) + "\">" + ShiftJisText(rng, 4) +
          "</A><BR>\n<BLOCKQUOTE>";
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
    const int k = kind(rng);
    if (k < 4) {
      out += '\x82';
      out += static_cast<char>(hiragana(rng));
    } else if (k < 6) {
      const int t = katakana(rng);
      out += '\x83';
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
  std::size_t size = DamagedSize(head) + end.size();
  for (int number = 1;; ++number) {
    const std::string post = Post(rng, number);
    const std::size_t post_size = DamagedSize(post);
    if (size + post_size > damaged_size) break;
    piece(post);
    size += post_size;
  }
  // Blanks make up the rest, so that the damaged page has the exact size.
  if (size < damaged_size) piece(std::string(damaged_size - size, '\n'));
  piece(end);
}

std::string ShiftJisBoardPage(std::size_t damaged_size, unsigned seed) {
  std::string page;
  ShiftJisBoardPageInPieces(damaged_size, seed,
                            [&page](std::string_view piece) { page += piece; });
  return page;
}

}  // namespace kaidoku::bench
