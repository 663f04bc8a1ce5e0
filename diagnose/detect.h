// Which legacy encoding a page that declares none is in, told as a browser
// tells it: each reading that meets a sequence its encoding leaves undefined
// (or a C1 control) is ruled out, and the readings left are weighed by models
// of the languages each encoding is used for (language_model.h): the page's
// non-ASCII characters, each given the character before it. A reading also
// carries a small prior cost, by how common its encoding is among legacy
// pages. Japanese is chosen only where it wins clearly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "encoding/encoding.h"

namespace kaidoku::diagnose {

struct LegacyGuess {
  encoding::Encoding encoding =
      encoding::Encoding::kWindows1252;  // the browsers' default
  // Bits by which the chosen reading beats the best reading that decodes the
  // bytes seen differently (log2 of how many times likelier it is), at most
  // LegacyDetector::kSettledBits; 0 when nothing was fed or nothing weighs.
  int margin = 0;
  // The language whose model explained the bytes best ("western", "cs",
  // "ru", "ja", "zh_TW", ...); empty for the default.
  std::string_view language;
};

// Accumulates the bytes of a page that are not valid UTF-8 (each stretch as it
// is found, in page order) and says which legacy encoding they are in. Each
// stretch is read on its own: a character cut off at its end costs
// kCutOffBits but does not rule its encoding out. A word seen before is
// skipped: what a page repeats in its title, menus and labels says no more
// about its encoding than once. Memory is fixed; time is
// linear in the bytes fed until one encoding is left, and nothing after that.
class LegacyDetector {
 public:
  // A reading this many bits behind the best is dropped for good: the rest of
  // a page in one encoding does not make up that much.
  static constexpr int kSettledBits = 100;
  // Japanese wins only this many bits ahead of the best other reading: a
  // short run of han, Chinese names above all, reads as Japanese nearly as
  // well as Chinese; kana settle it at once.
  static constexpr int kJapaneseMarginBits = 20;
  // Japanese without one kana wins only this many bits per kanji ahead:
  // GB2312's common hanzi are JIS's common kanji in EUC-JP, and a list of
  // Chinese names reads in it about 2 bits per character worse than as
  // Chinese, a list of Japanese names 7 to 10 bits better.
  static constexpr int kKanaFreeBitsPerKanji = 4;
  // A more common encoding holds against one that reads no more than one in
  // this many of the page's bytes beyond ASCII otherwise: a few of them say
  // little, and the models then tell languages apart, not encodings.
  static constexpr std::size_t kFewReadOtherwise = 50;
  // A character cut off by the end of a stretch costs as much as a rare one:
  // the caller may cut inside a character, so it does not rule the reading
  // out, but a reading must not win by leaving its last bytes unread.
  static constexpr int kCutOffBits = 24;
  // Bytes 80-FF weighed at most: past this many the guess stands (about ten
  // kilobytes of Cyrillic, a hundred or two of French), and a page costs
  // no more time however long it is.
  static constexpr std::size_t kWeighedHighBytes = 8 * 1024;

  LegacyDetector();
  void Feed(std::string_view stretch);
  LegacyGuess Guess() const;  // may be called at any time; cheap

  // Every encoding still in the running with its cost in bits (prior
  // included), best first; for explanations and tests.
  struct Standing {
    encoding::Encoding encoding;
    int bits;
    std::string_view language;
  };
  std::vector<Standing> Ranking() const;

 private:
  struct Probe {
    std::int64_t cost = 0;  // quarter bits
    std::uint8_t before = 0;
    bool spaced = false;
    bool after_ascii = true;
    bool capital = false;     // the character before was a capital beyond ASCII
    int kana = 0, kanji = 0;  // read so far
    bool alive = true;
    std::size_t at = 0;
  };
  void Run(std::size_t index, std::string_view stretch, std::size_t end);
  void Prune();
  // The bits by which probe `index` must win: kJapaneseMarginBits, or more
  // for Japanese without kana (kKanaFreeBitsPerKanji); 0 for others.
  int MarginNeeded(std::size_t index) const;
  bool SeenBefore(std::string_view word);

  std::vector<Probe> probes_;
  // Hashes of the words with bytes 80-FF weighed so far (open addressing;
  // 0 is an empty slot): a word the page repeats, in its menus, titles and
  // labels, is one piece of evidence, weighed once.
  std::vector<std::uint64_t> words_;
  std::size_t word_count_ = 0;
  std::size_t high_bytes_ = 0;          // the bytes 80-FF fed
  std::uint32_t high_count_[128] = {};  // ... of each
  bool settled_ = false;  // one encoding left, or enough bytes weighed
};

}  // namespace kaidoku::diagnose
