// Build-time generator of the text models the diagnosis weighs readings
// with, counted from running text that Debian ships:
//  - GNOME's user documentation (gnome-user-docs: /usr/share/help/LANG/
//    gnome-help/*.page) in every language it has,
//  - Traditional and Simplified Chinese manual pages (manpages-zh),
//  - the SKK dictionary (skkdic), for the many kanji running text is too
//    short to show.
// Two models come out, each a cost per character (how rare it is) and a cost
// per pair of character classes (how unusual one class is after another):
//  - "text": how plausible a character is in correct text of any of those
//    languages, the best of them;
//  - "Japanese": how plausible it is in Japanese, with a bonus for the pairs
//    of Japanese characters seen often.
// Costs are in quarter bits of -log2 of a probability. The program that
// diagnoses pages reads only the generated source.
//
//   kaidoku_make_models OUTPUT.cc HELP_DIR MAN_DIR SKK-JISYO.L
#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diagnose/char_class.h"
#include "diagnose/model_hash.h"

namespace {

namespace fs = std::filesystem;
using kaidoku::diagnose::CharClass;
using kaidoku::diagnose::kClassCount;

constexpr int kScale = 4;  // quarter bits
// What correct text never holds (C1 controls, private use, U+FFFD) costs
// this much: far beyond any character seen, yet finite, so that a page of
// nothing else still has a reading.
constexpr double kNeverInTextBits = 40;
constexpr double kMaxBits = 63;
// Pages use the Latin-1 symbols and the typographic punctuation of
// Windows-1252 (© ° ± × « » “ ” – … and their kin) far more often than the
// documentation the model is counted from, which has no © at all: none
// costs more than a character seen about once in 4,000. (Without this bar
// "©2026" after a line of damaged Japanese is read as halfwidth "ｩ2026".)
constexpr double kWebSymbolBits = 12;
// A class pair's figure is drawn towards none as if it had been seen this
// many times more at the share its classes alone give it.
constexpr double kFollowPrior = 20;
// A language's figure for a character after a class is drawn towards what
// the classes alone say as if the class had been seen this many times more,
// so that a class seen seldom makes no rare character look common after it.
constexpr double kDetailPrior = 200;
// Halfwidth katakana stand in older Japanese pages where the usual kana
// would; no text the models count from has them, so each costs what its
// fullwidth kana does and this much more.
constexpr double kHalfwidthExtraBits = 4;

// The fullwidth katakana of a halfwidth one (U+FF66-U+FF9D), 0 for the
// halfwidth punctuation and sound marks.
char32_t FullwidthOf(char32_t c) {
  static constexpr char16_t kKana[] =
      u"ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネ"
      u"ノ"
      u"ハヒフヘホマミムメモヤユヨラリルレロワン";
  if (c >= 0xFF66 && c <= 0xFF9D) return kKana[c - 0xFF66];
  return 0;
}

// UTF-8 to code points; ill-formed bytes are skipped.
std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) {
      ++i;
      continue;
    }
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      ok &= (t & 0xC0) == 0x80;
      c = c << 6 | (t & 0x3F);
    }
    if (ok) out.push_back(c);
    i += ok ? n : 1;
  }
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream s;
  s << file.rdbuf();
  return s.str();
}

std::string ReadGzip(const fs::path& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  std::string out;
  char buffer[65536];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  gzclose(f);
  return out;
}

// The text of a Mallard page: what stands between its tags, without the
// <info> block (credits, addresses, dates), entities resolved.
std::string PageText(const std::string& page) {
  std::string out;
  std::size_t at = 0;
  while (at < page.size()) {
    if (page.compare(at, 6, "<info>") == 0) {
      const std::size_t end = page.find("</info>", at);
      at = end == std::string::npos ? page.size() : end + 7;
    } else if (page[at] == '<') {
      const std::size_t end = page.find('>', at);
      at = end == std::string::npos ? page.size() : end + 1;
      out.push_back(' ');
    } else if (page[at] == '&') {
      const std::size_t end = page.find(';', at);
      const std::string_view name =
          std::string_view(page).substr(at + 1, end - at - 1);
      out += name == "lt"     ? "<"
             : name == "gt"   ? ">"
             : name == "amp"  ? "&"
             : name == "quot" ? "\""
                              : "'";
      at = end == std::string::npos ? page.size() : end + 1;
    } else {
      out.push_back(page[at++]);
    }
  }
  return out;
}

// The text of a manual page's source: its lines without requests and with
// the common font escapes removed.
std::string ManText(const std::string& source) {
  std::string out;
  std::istringstream lines(source);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
      const std::size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      line = line.substr(space + 1);  // .B, .I and the like keep their text
    }
    for (std::size_t at; (at = line.find("\\f")) != std::string::npos;) {
      line.erase(at, at + 2 < line.size() ? 3 : 2);
    }
    out += line;
    out += '\n';
  }
  return out;
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// The SKK dictionary's words (readings and candidates), as text.
std::u32string SkkWords(const char* path) {
  const iconv_t cd = iconv_open("UTF-8", "EUC-JP");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv");
  std::unique_ptr<void, IconvCloser> closer(cd);
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(std::string("cannot read ") + path);
  std::string words;
  std::string line;
  auto add = [&](std::string euc) {
    std::string out(euc.size() * 2 + 8, '\0');
    char* in_at = euc.data();
    std::size_t in_left = euc.size();
    char* out_at = out.data();
    std::size_t out_left = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_at, &in_left, &out_at, &out_left) !=
        static_cast<std::size_t>(-1)) {
      words.append(out.data(), out_at - out.data());
      words.push_back('\n');
    }
  };
  while (std::getline(file, line)) {
    if (line.starts_with(";;")) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string reading = line.substr(0, space);
    while (!reading.empty() &&
           static_cast<unsigned char>(reading.back()) < 0x80) {
      reading.pop_back();  // okurigana letter, '>' of a prefix
    }
    add(reading);
    std::string_view rest = std::string_view(line).substr(space + 1);
    for (std::size_t at; (at = rest.find('/')) != std::string_view::npos;) {
      rest.remove_prefix(at + 1);
      const std::size_t end = rest.find('/');
      if (end == std::string_view::npos) break;
      std::string_view candidate = rest.substr(0, end);
      candidate = candidate.substr(0, candidate.find(';'));
      if (!candidate.empty() && candidate.front() != '(') {
        add(std::string(candidate));
      }
    }
  }
  return DecodeUtf8(words);
}

CharClass ClassOf(char32_t c) {
  const bool upper = c >= 0xC0 && std::iswupper(static_cast<wint_t>(c));
  return kaidoku::diagnose::ClassOfCodePoint(c, upper);
}

// Character counts and class transitions of one language's text.
struct Counts {
  std::unordered_map<char32_t, double> chars;
  double total = 0;
  double follow[kClassCount][kClassCount] = {};
  std::unordered_map<std::uint32_t, double> pairs;  // of BMP characters
  // Each detailed character after each class, and each class after it.
  double detail_in[kClassCount][kaidoku::diagnose::kDetailCount] = {};
  double detail_out[kaidoku::diagnose::kDetailCount][kClassCount] = {};
  double class_total[kClassCount] = {};
  // Characters of each class, and how many of them repeat the one before.
  double of_class[kClassCount] = {}, repeated[kClassCount] = {};

  void Add(const std::u32string& text, double weight, bool with_follow,
           bool with_pairs) {
    CharClass previous = kaidoku::diagnose::kSpace;
    char32_t previous_char = 0;
    for (char32_t c : text) {
      chars[c] += weight;
      total += weight;
      const CharClass k = ClassOf(c);
      if (with_follow) {
        of_class[k] += weight;
        if (c == previous_char) repeated[k] += weight;
      }
      // A character repeated (a row of dots, of dashes) is decoration, not
      // a pair the language makes: repetitions are counted apart.
      if (with_follow && c != previous_char) {
        follow[previous][k] += weight;
        class_total[previous] += weight;
        const int d = kaidoku::diagnose::DetailIndex(c);
        if (d >= 0) detail_in[previous][d] += weight;
        const int e = kaidoku::diagnose::DetailIndex(previous_char);
        if (e >= 0) detail_out[e][k] += weight;
      }
      if (with_pairs && previous_char >= 0x3000 && c >= 0x3000 && c < 0x10000 &&
          previous_char < 0x10000) {
        pairs[previous_char << 16 | c] += weight;
      }
      previous = k;
      previous_char = c;
    }
  }
  double P(char32_t c) const {
    const auto it = chars.find(c);
    return it == chars.end() ? 0 : it->second / total;
  }
};

// The lines of `text` with a character beyond ASCII in them: a translation
// leaves some paragraphs in English, which would pass for its language.
std::string TranslatedLines(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (std::any_of(line.begin(), line.end(), [](char c) {
          return static_cast<unsigned char>(c) >= 0x80;
        })) {
      out += line;
      out += '\n';
    }
  }
  return out;
}

std::u32string HelpText(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() == ".page") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& f : files) text += PageText(ReadFile(f));
  // English is a language of its own (C); in the others, only what was
  // translated.
  if (dir.filename() != "C") text = TranslatedLines(text);
  return DecodeUtf8(text);
}

std::u32string ManDirText(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::exists(dir)) return {};
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() == ".gz") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& f : files) text += ManText(ReadGzip(f));
  return DecodeUtf8(TranslatedLines(text));
}

std::uint8_t ToCost(double bits) {
  const double q = std::round(std::clamp(bits, 0.0, kMaxBits) * kScale);
  return static_cast<std::uint8_t>(q);
}

std::int8_t ToFollow(double bits) {
  const double q = std::round(std::clamp(bits, -31.0, 31.0) * kScale);
  return static_cast<std::int8_t>(q);
}

bool NeverInText(CharClass k) {
  return k == kaidoku::diagnose::kC1 || k == kaidoku::diagnose::kNotText ||
         k == kaidoku::diagnose::kAsciiControl;
}

// Halfwidth katakana, which no text counted shows, come and go among the
// other classes as the usual kana do.
void HalfwidthLikeKana(double (&follow)[kClassCount][kClassCount]) {
  using kaidoku::diagnose::kHalfwidthKana;
  using kaidoku::diagnose::kKana;
  const double share = std::exp2(-kHalfwidthExtraBits);
  for (int k = 0; k < kClassCount; ++k) {
    follow[kHalfwidthKana][k] = share * follow[kKana][k];
    follow[k][kHalfwidthKana] = share * follow[k][kKana];
  }
  follow[kHalfwidthKana][kHalfwidthKana] = share * follow[kKana][kKana];
}

// The cost of `c` where the best source gives it probability `p`, and
// `floor_bits` when none shows it.
double CostBits(char32_t c, double p, double floor_bits) {
  if (NeverInText(ClassOf(c)) && c != 0) return kNeverInTextBits;
  if (p <= 0) return floor_bits;
  return std::min(-std::log2(p), floor_bits);
}

// Transitions between classes, with how many sightings one unit of them
// stands for (the pooled counts of many languages are shares, each
// language's summing to one).
struct Follow {
  const double (&counts)[kClassCount][kClassCount];
  double sightings_per_unit = 1;

  // How much more (or less) likely class k is after class j than on its
  // own, as a cost to add: -log2 P(k | j) / P(k). Drawn towards 0 where the
  // text could have shown the pair only a few times (as if kFollowPrior
  // sightings more had shown it at its overall share), so that rare classes
  // get no firm word either way from a handful of sightings.
  double Bits(int j, int k) const {
    double total = 0, row = 0, column = 0;
    for (int a = 0; a < kClassCount; ++a) {
      row += counts[j][a];
      column += counts[a][k];
      for (int b = 0; b < kClassCount; ++b) total += counts[a][b];
    }
    if (total <= 0 || column <= 0 || row <= 0) return 0;
    const double expected = row * column / total * sightings_per_unit;
    const double seen = counts[j][k] * sightings_per_unit;
    return -std::log2((seen + kFollowPrior) / (expected + kFollowPrior));
  }
};

void WriteFollow(std::ostream& out, const char* name, const Follow& follow) {
  out << "const std::int8_t " << name << "[" << kClassCount * kClassCount
      << "] = {";
  for (int j = 0; j < kClassCount; ++j) {
    out << "\n   ";
    for (int k = 0; k < kClassCount; ++k) {
      out << " " << int{ToFollow(follow.Bits(j, k))} << ",";
    }
  }
  out << "\n};\n";
}

// The symbols and punctuation of Latin-1 and Windows-1252 that pages use.
bool IsWebSymbol(char32_t c) {
  static constexpr std::u32string_view kSymbols =
      U"\u00A0©®°±×÷«»·½¼¾§¶¿¡£¥¢€™‘’“”–—…•†‡²³µºª";
  return kSymbols.find(c) != std::u32string_view::npos;
}

// The detailed characters against their neighbours' classes:
//  - kTextDetailIn[j][d]: the cost of character d after class j, the
//    likeliest any language makes it (replacing its cost and the class
//    pair's); where no language shows it often enough, its cost plus the
//    class pair's;
//  - kTextDetailOut[d][k]: what class k after character d adds, counted
//    over every language that has d (replacing the class pair's).
void WriteDetails(std::ostream& out,
                  const std::map<std::string, Counts>& languages,
                  const std::vector<std::uint8_t>& text, const Follow& pooled) {
  const auto& follow = pooled.counts;
  using kaidoku::diagnose::kDetailCount;
  double of[kClassCount] = {}, total = 0;
  for (int j = 0; j < kClassCount; ++j) {
    for (int k = 0; k < kClassCount; ++k) {
      of[k] += follow[j][k];
      total += follow[j][k];
    }
  }
  auto code_point = [](int d) -> char32_t {
    return d < 128 ? 0x80 + d : kaidoku::diagnose::kWindows1252Extra[d - 128];
  };
  auto class_pair_bits = [&](int j, int k) { return pooled.Bits(j, k); };
  std::vector<double> in_bits(kClassCount * kDetailCount);
  for (int j = 0; j < kClassCount; ++j) {
    for (int d = 0; d < kDetailCount; ++d) {
      const char32_t c = code_point(d);
      // Each language's figure drawn, where it saw the class seldom, towards
      // what the classes alone say (the character's share of its text, as
      // likely after class j as its class is), then the likeliest of them.
      const double class_factor = std::exp2(-class_pair_bits(j, ClassOf(c)));
      double best = 0;
      for (const auto& [name, counts] : languages) {
        double share = counts.P(c);
        if (share <= 0) continue;
        if (IsWebSymbol(c)) share = std::max(share, std::exp2(-kWebSymbolBits));
        const double backoff = share * class_factor;
        best =
            std::max(best, (counts.detail_in[j][d] + kDetailPrior * backoff) /
                               (counts.class_total[j] + kDetailPrior));
      }
      double bits =
          best > 0 ? -std::log2(best)
                   : text[c] / double{kScale} + class_pair_bits(j, ClassOf(c));
      if (NeverInText(ClassOf(c))) bits = kNeverInTextBits;
      in_bits[j * kDetailCount + d] = bits;
    }
  }
  // Capitals are rare in running text, and accented ones rarer still: a
  // capital costs at most what its small letter costs after the small
  // counterpart of the class before it, and what a capital costs more than a
  // small letter there in ASCII ("ŠTÝL" reads as "štýl" would, in capitals).
  auto conditional_bits = [&](int j, int k) {
    double row = 0;
    for (int m = 0; m < kClassCount; ++m) row += follow[j][m];
    return row > 0 && follow[j][k] > 0 ? -std::log2(follow[j][k] / row)
                                       : kMaxBits;
  };
  using kaidoku::diagnose::kLatinLower;
  using kaidoku::diagnose::kLatinUpper;
  using kaidoku::diagnose::kLower;
  using kaidoku::diagnose::kUpper;
  auto small = [](int j) {
    return j == kUpper ? kLower : j == kLatinUpper ? kLatinLower : j;
  };
  for (int j = 0; j < kClassCount; ++j) {
    const double capital =
        conditional_bits(j, kUpper) - conditional_bits(small(j), kLower);
    for (int d = 0; d < kDetailCount; ++d) {
      const char32_t c = code_point(d);
      if (ClassOf(c) != kLatinUpper) continue;
      const int lower =
          kaidoku::diagnose::DetailIndex(std::towlower(static_cast<wint_t>(c)));
      if (lower < 0 || lower == d) continue;
      double& bits = in_bits[j * kDetailCount + d];
      bits = std::min(bits, in_bits[small(j) * kDetailCount + lower] +
                                std::max(0.0, capital));
    }
  }
  out << "const std::uint8_t kTextDetailIn[" << kClassCount * kDetailCount
      << "] = {";
  for (int j = 0; j < kClassCount; ++j) {
    out << "\n   ";
    for (int d = 0; d < kDetailCount; ++d) {
      out << " " << int{ToCost(in_bits[j * kDetailCount + d])} << ",";
    }
  }
  out << "\n};\n";
  out << "const std::int8_t kTextDetailOut[" << kDetailCount * kClassCount
      << "] = {";
  for (int d = 0; d < kDetailCount; ++d) {
    double row[kClassCount] = {}, sum = 0;
    for (const auto& [name, counts] : languages) {
      for (int k = 0; k < kClassCount; ++k) {
        row[k] += counts.detail_out[d][k];
        sum += counts.detail_out[d][k];
      }
    }
    out << "\n   ";
    const int own_class = ClassOf(code_point(d));
    for (int k = 0; k < kClassCount; ++k) {
      // As if the character had been seen twice more, followed by each
      // class as its own class is.
      const double pk = of[k] / total;
      const double by_class = pk * std::exp2(-class_pair_bits(own_class, k));
      const double prior = 2;
      const double p = (row[k] + prior * by_class) / (sum + prior);
      const double bits = pk > 0 && p > 0 ? -std::log2(p / pk) : 0.0;
      out << " " << int{ToFollow(bits)} << ",";
    }
  }
  out << "\n};\n";
}

void WriteBytes(std::ostream& out, const char* declaration,
                const std::vector<std::uint8_t>& values) {
  out << declaration << " = {";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out << (i % 24 == 0 ? "\n   " : "") << " " << int{values[i]} << ",";
  }
  out << "\n};\n";
}

void Generate(std::ostream& out, const fs::path& help, const fs::path& man,
              const char* skk) {
  // One model per language of the documentation, plus Chinese manual pages.
  std::map<std::string, Counts> languages;
  for (const auto& entry : fs::directory_iterator(help)) {
    if (!entry.is_directory()) continue;
    const std::u32string text = HelpText(entry.path());
    if (text.size() < 10000) continue;
    languages[entry.path().filename().string()].Add(text, 1, true, false);
  }
  for (const char* zh : {"zh_TW", "zh_CN"}) {
    languages[std::string("man-") + zh].Add(ManDirText(man / zh), 1, true,
                                            false);
  }
  // Japanese: running text, and the dictionary as much again for the kanji
  // running text is too short to show.
  Counts japanese;
  {
    const std::u32string running = HelpText(help / "ja");
    const std::u32string words = SkkWords(skk);
    japanese.Add(running, 1, true, true);
    const double running_mass = japanese.total;
    japanese.Add(words, running_mass / static_cast<double>(words.size()), false,
                 true);
  }

  // Classes, from the C library's letter cases.
  std::vector<std::uint8_t> classes(0x10000);
  for (char32_t c = 0; c < 0x10000; ++c) classes[c] = ClassOf(c);
  WriteBytes(out, "const std::uint8_t kClass[65536]", classes);

  // Text: the best of the languages for each character. Unseen characters
  // cost what one seen once in the largest text would.
  double largest = 0;
  for (const auto& [name, counts] : languages) {
    largest = std::max(largest, counts.total);
  }
  const double text_floor = -std::log2(0.5 / largest);
  std::vector<std::uint8_t> text(0x10000);
  for (char32_t c = 0; c < 0x10000; ++c) {
    double best = 0;
    for (const auto& [name, counts] : languages)
      best = std::max(best, counts.P(c));
    text[c] = ToCost(CostBits(c, best, text_floor));
  }
  for (char32_t c = 0xFF66; c <= 0xFF9D; ++c) {
    text[c] =
        ToCost(text[FullwidthOf(c)] / double{kScale} + kHalfwidthExtraBits);
  }
  for (char32_t c = 0xA0; c < 0x2200; ++c) {
    if (IsWebSymbol(c)) text[c] = std::min(text[c], ToCost(kWebSymbolBits));
  }
  WriteBytes(out, "const std::uint8_t kTextCost[65536]", text);
  out << "const int kTextUnseenCost = " << int{ToCost(text_floor)} << ";\n";

  // The class transitions of every language, each weighed alike: one unit
  // stands for as many sightings as a language has on average.
  double follow[kClassCount][kClassCount] = {};
  double sightings = 0;
  for (const auto& [name, counts] : languages) {
    double total = 0;
    for (const auto& row : counts.follow) {
      for (double v : row) total += v;
    }
    sightings += total;
    for (int j = 0; j < kClassCount; ++j) {
      for (int k = 0; k < kClassCount; ++k) {
        follow[j][k] += counts.follow[j][k] / total;
      }
    }
  }
  HalfwidthLikeKana(follow);
  const Follow pooled{follow,
                      sightings / static_cast<double>(languages.size())};
  WriteFollow(out, "kTextFollow", pooled);
  // A character repeated: how often each class repeats the character before
  // it, over every language together.
  {
    double of_class[kClassCount] = {}, repeated[kClassCount] = {};
    for (const auto& [name, counts] : languages) {
      for (int k = 0; k < kClassCount; ++k) {
        of_class[k] += counts.of_class[k];
        repeated[k] += counts.repeated[k];
      }
    }
    out << "const std::uint8_t kTextRepeat[" << int{kClassCount} << "] = {";
    for (int k = 0; k < kClassCount; ++k) {
      // As if each class had repeated once in a thousand more of it.
      const double p = (repeated[k] + 1) / (of_class[k] + 1000);
      out << " " << int{ToCost(-std::log2(p))} << ",";
    }
    out << "};\n";
  }
  WriteDetails(out, languages, text, pooled);

  // Japanese. ASCII is left to the text model: it reads alike everywhere.
  const double japanese_floor = -std::log2(0.5 / japanese.total);
  std::vector<std::uint8_t> ja(0x10000);
  for (char32_t c = 0; c < 0x10000; ++c) {
    ja[c] =
        c < 0x80 ? text[c] : ToCost(CostBits(c, japanese.P(c), japanese_floor));
  }
  for (char32_t c = 0xFF66; c <= 0xFF9D; ++c) {
    ja[c] = ToCost(ja[FullwidthOf(c)] / double{kScale} + kHalfwidthExtraBits);
  }
  WriteBytes(out, "const std::uint8_t kJapaneseCost[65536]", ja);
  out << "const int kJapaneseUnseenCost = " << int{ToCost(japanese_floor)}
      << ";\n";
  HalfwidthLikeKana(japanese.follow);
  WriteFollow(out, "kJapaneseFollow", Follow{japanese.follow, 1});

  // The frequent pairs, and what being one is worth on average: how much
  // likelier the pair is than its two characters apart.
  std::vector<std::pair<double, std::uint32_t>> pairs;
  for (const auto& [p, n] : japanese.pairs) pairs.emplace_back(n, p);
  std::sort(pairs.rbegin(), pairs.rend());
  constexpr std::size_t kPairs = 16000;
  if (pairs.size() > kPairs) pairs.resize(kPairs);
  double pair_total = 0;
  for (const auto& [key, n] : japanese.pairs) pair_total += n;
  double gain = 0, weight = 0;
  std::vector<std::uint64_t> bits(kaidoku::diagnose::kPairBits / 64, 0);
  for (const auto& [n, p] : pairs) {
    const char32_t a = p >> 16, b = p & 0xFFFF;
    const double pmi =
        std::log2((n / pair_total) / (japanese.P(a) * japanese.P(b)));
    gain += n * pmi;
    weight += n;
    const std::uint32_t h = kaidoku::diagnose::PairHash(
        static_cast<char16_t>(a), static_cast<char16_t>(b));
    bits[h / 64] |= std::uint64_t{1} << (h % 64);
  }
  out << "const int kJapanesePairBonus = "
      << static_cast<int>(std::round(gain / weight * kScale)) << ";\n";
  out << "const std::uint64_t kJapanesePairBits[" << bits.size() << "] = {";
  for (std::size_t i = 0; i < bits.size(); ++i) {
    out << (i % 4 == 0 ? "\n    " : " ") << bits[i] << "u,";
  }
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s OUTPUT.cc HELP_DIR MAN_DIR SKK-JISYO.L\n",
                 argv[0]);
    return 2;
  }
  std::setlocale(LC_CTYPE, "C.UTF-8");
  try {
    std::ostringstream out;
    out << "// Generated by diagnose/make_models.cc from GNOME's user "
           "documentation,\n// Chinese manual pages and SKK-JISYO.L.\n"
           "#include \"diagnose/models_generated.h\"\n\n"
           "namespace kaidoku::diagnose::models {\n\n";
    Generate(out, argv[2], argv[3], argv[4]);
    out << "\n}  // namespace kaidoku::diagnose::models\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file.flush()) throw std::runtime_error("cannot write output");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
