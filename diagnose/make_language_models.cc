// Build-time generator of the language models that tell a page's legacy
// encoding (language_model.h): counted from running text that Debian ships,
// never from the translation catalogs the tests measure with. GNOME's user
// help (gnome-user-docs: /usr/share/help/LANG/gnome-help/*.page) for most
// languages; the Chinese manual pages (manpages-zh) for Chinese; Turkish and
// Romanian manual pages (manpages-tr, manpages-ro) beside their thin help;
// the SKK dictionary (skkdic) with the Japanese help; and, for the languages
// the help lacks, the word lists of hunspell-he, -ar, -lt and -th.
//
//   kaidoku_make_language_models OUTPUT.cc HELP_DIR MAN_DIR SKK-JISYO.L
//                                HUNSPELL_DIR
#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

#include "diagnose/language_model.h"
#include "encoding/decode.h"

namespace {

namespace fs = std::filesystem;
namespace lm = kaidoku::diagnose::language_model;
using kaidoku::encoding::Encoding;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

std::string ReadGzip(const fs::path& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::string out;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  gzclose(file);
  if (n < 0) throw std::runtime_error("cannot unpack " + path.string());
  return out;
}

std::vector<fs::path> Sorted(const fs::path& dir, std::string_view suffix) {
  std::vector<fs::path> paths;
  if (!fs::is_directory(dir)) {
    throw std::runtime_error("missing " + dir.string());
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().string().ends_with(suffix)) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string FromUtf8(std::string_view utf8) {
  std::u32string text;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t cp = kaidoku::encoding::NextUtf8(p, utf8.size(), at);
    if (cp != kaidoku::encoding::kInvalid) text += cp;
  }
  return text;
}

// Mallard pages: the text between the tags, comments left out, the XML
// entities read.
std::string MallardText(const std::string& xml) {
  std::string out;
  for (std::size_t at = 0; at < xml.size();) {
    if (xml.compare(at, 4, "<!--") == 0) {
      const std::size_t end = xml.find("-->", at);
      at = end == std::string::npos ? xml.size() : end + 3;
      out += '\n';
    } else if (xml[at] == '<') {
      const std::size_t end = xml.find('>', at);
      at = end == std::string::npos ? xml.size() : end + 1;
      out += '\n';
    } else if (xml[at] == '&') {
      const std::size_t end = xml.find(';', at);
      if (end == std::string::npos || end - at > 10) {
        out += xml[at++];
        continue;
      }
      const std::string name = xml.substr(at + 1, end - at - 1);
      at = end + 1;
      if (name == "amp")
        out += '&';
      else if (name == "lt")
        out += '<';
      else if (name == "gt")
        out += '>';
      else if (name == "quot")
        out += '"';
      else if (name == "apos")
        out += '\'';
      else if (name.starts_with("#x"))
        AppendUtf8(out, std::stoul(name.substr(2), nullptr, 16));
      else if (name.starts_with("#"))
        AppendUtf8(out, std::stoul(name.substr(1)));
    } else {
      out += xml[at++];
    }
  }
  return out;
}

std::string HelpText(const fs::path& help, std::string_view language) {
  std::string out;
  for (const auto& page :
       Sorted(help / std::string(language) / "gnome-help", ".page")) {
    out += MallardText(ReadFile(page));
    out += '\n';
  }
  return out;
}

// Manual pages: the text of the lines and of the macros that carry text,
// without the font and character escapes.
std::string RoffText(const std::string& roff) {
  std::string out;
  std::istringstream lines(roff);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(".") || line.starts_with("'")) {
      static const char* const kTextMacros[] = {
          "SH", "SS", "TP", "IP", "B", "I", "BR", "IR", "RB", "RI", "BI", "IB"};
      const std::size_t space = line.find_first_of(" \t");
      if (space == std::string::npos) continue;
      const std::string macro = line.substr(1, space - 1);
      if (std::find(std::begin(kTextMacros), std::end(kTextMacros), macro) ==
          std::end(kTextMacros)) {
        continue;
      }
      line = line.substr(space + 1);
    }
    for (std::size_t at = 0; at < line.size();) {
      if (line[at] != '\\') {
        out += line[at++];
        continue;
      }
      if (at + 1 >= line.size()) break;
      const char kind = line[at + 1];
      if (kind == 'f' || kind == '(' || kind == '[') {
        // \fB, \f(CW, \f[I]; \(em, \[em]: a font change, or a named
        // character read as a space
        std::size_t next = at + (kind == 'f' ? 2 : 1);
        if (next < line.size() && line[next] == '(') {
          next += 3;
        } else if (next < line.size() && line[next] == '[') {
          const std::size_t end = line.find(']', next);
          next = end == std::string::npos ? line.size() : end + 1;
        } else if (kind == 'f') {
          next += 1;
        }
        if (kind != 'f') out += ' ';
        at = std::min(next, line.size());
      } else {
        at += 2;  // \- \& \, \/ \e ...
      }
    }
    out += '\n';
  }
  return out;
}

std::string ManText(const fs::path& man, std::string_view language,
                    std::size_t limit) {
  std::string out;
  for (const auto& section : Sorted(man / std::string(language), "")) {
    for (const auto& page : Sorted(section, ".gz")) {
      out += RoffText(ReadGzip(page));
      if (out.size() > limit) return out;
    }
  }
  return out;
}

// A hunspell word list: the words, without their affix flags, one a line.
std::string WordListText(const fs::path& dic, Encoding encoding,
                         std::size_t limit) {
  const std::string bytes = ReadFile(dic);
  std::string out;
  std::istringstream lines(bytes);
  std::string line;
  std::getline(lines, line);  // the count
  while (std::getline(lines, line) && out.size() < limit) {
    const std::string word = line.substr(0, line.find_first_of("/ \t\r"));
    out += encoding == Encoding::kUtf8
               ? word
               : kaidoku::encoding::Decode(encoding, word);
    out += '\n';
  }
  return out;
}

// The SKK dictionary: the readings (kana) and the candidates (kanji and
// kana), without annotations, okurigana letters or Lisp expressions.
std::string SkkText(const fs::path& path) {
  const std::string utf8 =
      kaidoku::encoding::Decode(Encoding::kEucJp, ReadFile(path));
  std::string out;
  std::istringstream lines(utf8);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(";;")) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string reading = line.substr(0, space);
    while (!reading.empty() &&
           static_cast<unsigned char>(reading.back()) < 0x80) {
      reading.pop_back();
    }
    out += reading;
    std::string_view rest(line);
    rest.remove_prefix(space + 1);
    std::size_t at;
    while ((at = rest.find('/')) != std::string_view::npos) {
      rest.remove_prefix(at + 1);
      const std::size_t end = rest.find('/');
      if (end == std::string_view::npos) break;
      std::string_view candidate = rest.substr(0, end);
      candidate = candidate.substr(0, candidate.find(';'));
      if (!candidate.empty() && candidate.front() != '(') {
        out += ' ';
        out += candidate;
      }
    }
    out += '\n';
  }
  return out;
}

// Vietnamese as windows-1258 writes it: the tone marks apart from their
// letters (glibc's converter decomposes), then read back byte for byte as a
// browser reads windows-1258.
std::string AsWindows1258(const std::string& utf8) {
  const iconv_t cd = iconv_open("CP1258//TRANSLIT", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("no iconv converter to CP1258");
  }
  std::string in = utf8;
  std::string out(in.size() * 2 + 16, '\0');
  char* in_at = in.data();
  std::size_t in_left = in.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in_at, &in_left, &out_at, &out_left) ==
        static_cast<std::size_t>(-1)) {
      ++in_at;  // a character it cannot write
      --in_left;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return kaidoku::encoding::Decode(Encoding::kWindows1258, out);
}

std::string Replace(std::string text, std::string_view from,
                    std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool IsLetter(char32_t cp) {
  if (cp < 0x80) return false;
  // combining marks: Latin accents, Hebrew points, Arabic harakat, Thai
  // vowels and tone marks
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0591 && cp <= 0x05C7) ||
      (cp >= 0x064B && cp <= 0x065F) || cp == 0x0E31 ||
      (cp >= 0x0E34 && cp <= 0x0E3A) || (cp >= 0x0E47 && cp <= 0x0E4E)) {
    return true;
  }
  return std::iswalpha(static_cast<wint_t>(cp)) != 0;
}

struct Language {
  std::string name;
  bool cjk = false;   // script classes only, no alphabet
  bool latin = true;  // a letter of its own script glued to a Latin one is rare
  std::vector<std::pair<std::string, int>> texts;  // UTF-8 text, weight
};

struct Built {
  std::vector<char32_t> alphabet;
  std::vector<std::uint8_t> alphabet_is_letter;
  std::vector<std::uint8_t> costs;
  std::vector<std::uint32_t> members;
  std::uint8_t unlisted[lm::kScriptCount];
};

// The letters of an alphabet at most; the rest fall to the script classes.
constexpr int kAlphabetLetters = 48;
// A character joins the alphabet only if seen this often; a symbol only if
// seen kAlphabetSymbolCount times.
constexpr std::uint64_t kAlphabetMinCount = 3;
constexpr std::uint64_t kAlphabetSymbolCount = 50;
// Weight of the back-off estimate against the counted pairs (additive
// smoothing towards the group's share of the class).
constexpr double kBackoffWeight = 2.0;
// Bits added to a letter of a non-Latin script glued to an ASCII letter: in
// Cyrillic, Greek, Hebrew, Arabic or Thai text that happens seldom, and the
// word lists that stand for some of them have no Latin text to show it.
constexpr double kGluedBits = 8.0;
// The members of a script class listed with their own cost.
constexpr std::size_t kMembersCjk = 4000;
constexpr std::size_t kMembersOther = 200;
// How many characters each script class holds, for the share of the unlisted.
constexpr double kScriptSize[lm::kScriptCount] = {96, 96, 64, 28000, 11172,
                                                  94, 94, 63, 1000,  4000};

std::uint8_t QuarterBits(double bits) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(bits * 4), 0L, 255L));
}

// The lowercase form of a letter beyond ASCII, or the letter itself.
char32_t LowerOf(char32_t c) {
  if (c < 0x80 || c >= 0x10000 || !IsLetter(c)) return c;
  return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

// Text as the models weigh it: a capital beyond ASCII inside a word in
// capitals (one beside another capital) as its small letter, and the ASCII
// capitals beside it as small letters too, so that a word in capitals
// (DESCRIPCIÓN, TAKŻE) weighs as the word does. A capital that opens a word
// (Žilina, Ñandú) stays itself: the text shows how often words open so.
std::u32string FoldCapitals(std::u32string text) {
  const auto capital = [](char32_t c) {
    return (c >= 'A' && c <= 'Z') || LowerOf(c) != c;
  };
  std::vector<bool> fold(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    fold[i] = LowerOf(text[i]) != text[i] &&
              ((i > 0 && capital(text[i - 1])) ||
               (i + 1 < text.size() && capital(text[i + 1])));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!fold[i]) continue;
    text[i] = LowerOf(text[i]);
    if (i > 0 && text[i - 1] >= 'A' && text[i - 1] <= 'Z') text[i - 1] += 32;
    if (i + 1 < text.size() && text[i + 1] >= 'A' && text[i + 1] <= 'Z')
      text[i + 1] += 32;
  }
  return text;
}

Built Build(const Language& language) {
  std::vector<std::pair<std::u32string, int>> texts;
  std::unordered_map<char32_t, std::uint64_t> counts;
  for (const auto& [utf8, weight] : language.texts) {
    texts.emplace_back(FoldCapitals(FromUtf8(utf8)), weight);
    for (char32_t c : texts.back().first) {
      if (c >= 0x80 && c != 0xA0) counts[c] += weight;
    }
  }
  Built built;
  std::unordered_map<char32_t, int> alphabet;
  std::vector<std::uint8_t> group = {lm::kGroupSpace, lm::kGroupPunct,
                                     lm::kGroupDigit, lm::kGroupUpper,
                                     lm::kGroupLower, lm::kGroupSpace};
  if (!language.cjk) {
    std::vector<std::pair<std::uint64_t, char32_t>> by_count;
    for (const auto& [c, n] : counts) by_count.emplace_back(n, c);
    std::sort(by_count.begin(), by_count.end(), [](auto a, auto b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto& [n, c] : by_count) {
      if (static_cast<int>(built.alphabet.size()) >= kAlphabetLetters ||
          n < kAlphabetMinCount) {
        break;
      }
      const bool letter = IsLetter(c);
      if (!letter && n < kAlphabetSymbolCount) continue;
      alphabet[c] =
          lm::kAlphabetStart + static_cast<int>(built.alphabet.size());
      built.alphabet.push_back(c);
      built.alphabet_is_letter.push_back(letter);
      group.push_back(letter ? lm::kGroupLetter : lm::kGroupOther);
    }
  }
  const int first_script =
      lm::kAlphabetStart + static_cast<int>(built.alphabet.size());
  for (int s = 0; s < lm::kScriptCount; ++s)
    group.push_back(lm::kScriptGroup[s]);
  const int classes = first_script + lm::kScriptCount;
  const auto class_of = [&](char32_t c) -> int {
    if (c < 0x80) return lm::AsciiClass(c);
    if (c == 0xA0) return lm::kNbsp;
    if (const auto it = alphabet.find(c); it != alphabet.end())
      return it->second;
    return first_script + lm::ScriptOf(c, IsLetter(c));
  };

  // Rows: class before, or kGroupCount rows of the group before a space.
  const int rows = classes + lm::kGroupCount;
  std::vector<double> pairs(static_cast<std::size_t>(rows) * classes, 0);
  std::vector<double> total(classes, 0);
  std::vector<std::unordered_map<char32_t, double>> within(lm::kScriptCount);
  for (const auto& [text, weight] : texts) {
    int before = lm::kSpace;
    bool spaced = false;
    for (char32_t c : text) {
      const int k = class_of(c);
      total[k] += weight;
      if (k >= first_script) within[k - first_script][c] += weight;
      if (k == lm::kSpace) {
        if (!spaced) pairs[before * classes + k] += weight;
        spaced = true;
        continue;
      }
      const int row = spaced ? classes + group[before] : before;
      pairs[row * classes + k] += weight;
      before = k;
      spaced = false;
    }
  }
  double group_total[lm::kGroupCount] = {};
  double group_size[lm::kGroupCount] = {};
  for (int k = 0; k < classes; ++k) {
    group_total[group[k]] += total[k];
    group_size[group[k]] += 1;
  }
  built.costs.resize(static_cast<std::size_t>(rows) * classes);
  for (int row = 0; row < rows; ++row) {
    double row_total = 0;
    double row_group[lm::kGroupCount] = {};
    for (int k = 0; k < classes; ++k) {
      row_total += pairs[row * classes + k];
      row_group[group[k]] += pairs[row * classes + k];
    }
    std::vector<double> p(classes);
    double ascii = 0;
    for (int k = 0; k < classes; ++k) {
      const double group_share =
          (row_group[group[k]] + 1) /
          (row_total + static_cast<double>(lm::kGroupCount));
      const double in_group = (total[k] + 0.5) / (group_total[group[k]] +
                                                  0.5 * group_size[group[k]]);
      p[k] =
          (pairs[row * classes + k] + kBackoffWeight * group_share * in_group) /
          (row_total + kBackoffWeight);
      if (k < lm::kAsciiClasses) ascii += p[k];
    }
    const int before = row < classes ? row : -1;
    const std::uint8_t before_group =
        row < classes ? group[row] : static_cast<std::uint8_t>(row - classes);
    // In a script of its own, a Latin word after one of the script's words
    // is seldom: that weighs, where the character being ASCII does not.
    const bool leaves_script =
        !language.latin && !language.cjk &&
        (before_group == lm::kGroupLetter || before_group == lm::kGroupOther);
    for (int k = 0; k < classes; ++k) {
      const bool latin_letter = k == lm::kUpper || k == lm::kLower;
      double bits =
          leaves_script && latin_letter
              ? -std::log2(p[k])
              : -std::log2(p[k] / (k < lm::kAsciiClasses ? ascii : 1 - ascii));
      if (!language.latin && before >= 0) {
        const bool latin_then_letter =
            (before == lm::kUpper || before == lm::kLower) &&
            group[k] == lm::kGroupLetter;
        const bool letter_then_latin = (k == lm::kUpper || k == lm::kLower) &&
                                       group[before] == lm::kGroupLetter;
        if (latin_then_letter || letter_then_latin) bits += kGluedBits;
      }
      built.costs[row * classes + k] = QuarterBits(bits);
    }
  }

  for (int s = 0; s < lm::kScriptCount; ++s) {
    const auto& members = within[s];
    double sum = 0, singles = 0;
    for (const auto& [c, n] : members) {
      sum += n;
      // a character seen once (at any weight) tells how many are unseen
      if (n <= 8 && counts[c] == static_cast<std::uint64_t>(n)) singles += 1;
    }
    const double unseen_share =
        std::clamp(std::max(singles, 1.0) / (sum + 1), 0.01, 1.0);
    const double unseen =
        std::max(kScriptSize[s] - static_cast<double>(members.size()), 1.0);
    built.unlisted[s] = QuarterBits(-std::log2(unseen_share / unseen));
    std::vector<std::pair<double, char32_t>> by_count;
    for (const auto& [c, n] : members) by_count.emplace_back(n, c);
    std::sort(by_count.begin(), by_count.end(), [](auto a, auto b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    const std::size_t keep = language.cjk ? kMembersCjk : kMembersOther;
    if (by_count.size() > keep) by_count.resize(keep);
    for (const auto& [n, c] : by_count) {
      const double bits = -std::log2((1 - unseen_share) * n / sum);
      built.members.push_back(static_cast<std::uint32_t>(c) << 8 |
                              QuarterBits(bits));
    }
  }
  std::sort(built.members.begin(), built.members.end());
  return built;
}

template <typename T>
void WriteArray(std::ostream& out, const std::string& declaration,
                const std::vector<T>& values) {
  out << declaration << "[" << std::max<std::size_t>(values.size(), 1)
      << "] = {";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << +values[i] << "u,";
  }
  if (values.empty()) out << "0";
  out << "\n};\n";
}

std::vector<Language> Languages(const fs::path& help, const fs::path& man,
                                const fs::path& skk, const fs::path& hunspell) {
  constexpr std::size_t kManLimit = 12'000'000;
  constexpr std::size_t kWordLimit = 2'000'000;
  std::vector<Language> languages;
  const auto add = [&](std::string name,
                       std::vector<std::pair<std::string, int>> texts) {
    Language language;
    language.name = std::move(name);
    language.texts = std::move(texts);
    languages.push_back(std::move(language));
    return &languages.back();
  };
  // The languages of windows-1252 with a model each, and one model of them
  // all for the others (each alone has too few accented letters in the help).
  std::vector<std::pair<std::string, int>> western;
  for (const char* l : {"fr", "de", "es", "it", "pt", "pt_BR", "nl", "sv", "da",
                        "fi", "ca", "gl"}) {
    western.emplace_back(HelpText(help, l), 1);
  }
  add("western", western);
  for (const char* l : {"fr", "de", "es", "it"})
    add(l, {{HelpText(help, l), 1}});
  add("pt", {{HelpText(help, "pt"), 1}, {HelpText(help, "pt_BR"), 1}});
  for (const char* l : {"cs", "pl", "hu", "sl"})
    add(l, {{HelpText(help, l), 1}});
  add("hr", {{HelpText(help, "hr"), 1}, {HelpText(help, "sr@latin"), 1}});
  // Romanian in the legacy encodings writes ş ţ with a cedilla: they have no
  // letters with a comma below.
  std::string romanian = HelpText(help, "ro") + ManText(man, "ro", kManLimit);
  for (const auto& [from, to] :
       {std::pair{"ș", "ş"}, {"ț", "ţ"}, {"Ș", "Ş"}, {"Ț", "Ţ"}}) {
    romanian = Replace(romanian, from, to);
  }
  add("ro", {{romanian, 1}});
  for (const char* l : {"ru", "uk", "sr", "el"}) {
    add(l, {{HelpText(help, l), 1}})->latin = false;
  }
  add("tr", {{HelpText(help, "tr"), 1}, {ManText(man, "tr", kManLimit), 1}});
  add("he",
      {{WordListText(hunspell / "he_IL.dic", Encoding::kUtf8, kWordLimit), 1}})
      ->latin = false;
  add("ar",
      {{WordListText(hunspell / "ar.dic", Encoding::kUtf8, kWordLimit), 1}})
      ->latin = false;
  // windows-1256 has the Arabic yeh where Persian writes its own.
  add("fa", {{Replace(HelpText(help, "fa"), "ی", "ي"), 1}})->latin = false;
  add("lt",
      {{WordListText(hunspell / "lt_LT.dic", Encoding::kIso8859_13, kWordLimit),
        1}});
  add("lv", {{HelpText(help, "lv"), 1}});
  add("vi", {{AsWindows1258(HelpText(help, "vi")), 1}});
  add("th",
      {{WordListText(hunspell / "th_TH.dic", Encoding::kUtf8, kWordLimit), 1}})
      ->latin = false;
  // The help is running text but short; the dictionary lists words once each.
  add("ja", {{HelpText(help, "ja"), 8}, {SkkText(skk), 1}})->cjk = true;
  add("zh_CN",
      {{HelpText(help, "zh_CN"), 1}, {ManText(man, "zh_CN", kManLimit), 1}})
      ->cjk = true;
  add("zh_TW", {{ManText(man, "zh_TW", kManLimit), 1}})->cjk = true;
  add("ko", {{HelpText(help, "ko"), 1}})->cjk = true;
  return languages;
}

void Write(std::ostream& out, const std::vector<Language>& languages) {
  out << "// Generated by diagnose/make_language_models.cc from GNOME's help, "
         "manual pages,\n// the SKK dictionary and hunspell word lists.\n"
         "#include \"diagnose/language_model.h\"\n\n"
         "namespace kaidoku::diagnose::generated {\nnamespace {\n\n";
  std::size_t bytes = 0;
  std::ostringstream models;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    const Built built = Build(languages[i]);
    const std::string n = std::to_string(i);
    std::vector<std::uint32_t> alphabet(built.alphabet.begin(),
                                        built.alphabet.end());
    WriteArray(out, "constexpr char32_t kAlphabet" + n, alphabet);
    WriteArray(out, "constexpr std::uint8_t kIsLetter" + n,
               built.alphabet_is_letter);
    WriteArray(out, "constexpr std::uint8_t kCosts" + n, built.costs);
    WriteArray(out, "constexpr std::uint32_t kMembers" + n, built.members);
    bytes +=
        alphabet.size() * 5 + built.costs.size() + built.members.size() * 4;
    models << "    {\"" << languages[i].name << "\", " << built.alphabet.size()
           << ", kAlphabet" << n << ", kIsLetter" << n << ", kCosts" << n
           << ", " << built.members.size() << ", kMembers" << n << ", {";
    for (int s = 0; s < lm::kScriptCount; ++s)
      models << +built.unlisted[s] << ", ";
    models << "}},\n";
    std::fprintf(
        stderr, "  %-8s %3zu letters, %5zu members, %6zu bytes\n",
        languages[i].name.c_str(), built.alphabet.size(), built.members.size(),
        alphabet.size() * 5 + built.costs.size() + built.members.size() * 4);
  }
  std::fprintf(stderr, "language models: %zu bytes in all\n", bytes);
  out << "\n}  // namespace\n\nconst language_model::Model kLanguageModels[] = "
         "{\n"
      << models.str()
      << "};\nconst std::size_t kLanguageModelCount = " << languages.size()
      << ";\n\n";
  std::vector<std::uint64_t> letters(0x10000 / 64, 0);
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (IsLetter(c)) letters[c / 64] |= std::uint64_t{1} << (c % 64);
  }
  std::vector<std::uint32_t> capitals;
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (LowerOf(c) != c) capitals.push_back(c << 16 | LowerOf(c));
  }
  bool fits = true;
  for (char32_t c = 0x80; c < 0x10000; ++c) fits &= LowerOf(c) < 0x10000;
  if (!fits) throw std::runtime_error("a small letter beyond the BMP");
  WriteArray(out, "const std::uint32_t kCapitals", capitals);
  out << "const std::size_t kCapitalCount = " << capitals.size() << ";\n\n";
  std::vector<std::uint64_t> capital_bits(0x10000 / 64, 0);
  for (const std::uint32_t c : capitals)
    capital_bits[(c >> 16) / 64] |= std::uint64_t{1} << ((c >> 16) % 64);
  out << "const std::uint64_t kCapitalBits[0x10000 / 64] = {";
  for (std::size_t i = 0; i < capital_bits.size(); ++i) {
    out << (i % 4 == 0 ? "\n    " : " ") << capital_bits[i] << "u,";
  }
  out << "\n};\n\n";
  out << "const std::uint64_t kLetterBits[0x10000 / 64] = {";
  for (std::size_t i = 0; i < letters.size(); ++i) {
    out << (i % 4 == 0 ? "\n    " : " ") << letters[i] << "u,";
  }
  out << "\n};\n\n}  // namespace kaidoku::diagnose::generated\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(
        stderr,
        "usage: %s OUTPUT.cc HELP_DIR MAN_DIR SKK-JISYO.L HUNSPELL_DIR\n",
        argv[0]);
    return 2;
  }
  try {
    // Unicode's letters, as glibc's C.UTF-8 classifies them.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) {
      throw std::runtime_error("no C.UTF-8 locale");
    }
    const auto languages = Languages(argv[2], argv[3], argv[4], argv[5]);
    std::ostringstream out;
    Write(out, languages);
    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file.flush()) throw std::runtime_error("cannot write output");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
