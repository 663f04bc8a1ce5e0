// Build-time generator of the diagnosis data: the Japanese-likeness model,
// counted from the SKK dictionary (SKK-JISYO.L of Debian's skkdic package,
// read from EUC-JP through the C library's iconv). The program that diagnoses
// pages reads only the generated source: it links no iconv and opens no
// dictionary. (The code-page tables come from encoding/make_tables.cc.)
//
//   kaidoku_make_tables OUTPUT.cc SKK-JISYO.L
#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diagnose/model_hash.h"

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Iconv = std::unique_ptr<void, IconvCloser>;

Iconv Open(const char* to, const char* from) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error(std::string("no iconv converter from ") + from);
  }
  return Iconv(cd);
}

void WriteArray(std::ostream& out, const char* declaration,
                const std::vector<std::uint16_t>& values) {
  out << declaration << " = {";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << values[i] << ",";
  }
  out << "\n};\n";
}

std::u16string ToUtf16(void* cd, const std::string& euc) {
  const auto conv = static_cast<iconv_t>(cd);
  iconv(conv, nullptr, nullptr, nullptr, nullptr);
  std::string in = euc;
  std::string out(in.size() * 4 + 8, '\0');
  char* in_at = in.data();
  std::size_t in_left = in.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  if (iconv(conv, &in_at, &in_left, &out_at, &out_left) ==
      static_cast<std::size_t>(-1)) {
    return {};
  }
  std::u16string text;
  for (char* p = out.data(); p + 1 < out_at; p += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) << 8 |
                                         static_cast<unsigned char>(p[1])));
  }
  return text;
}

struct Counts {
  std::unordered_map<char16_t, std::uint64_t> chars;
  std::unordered_map<std::uint32_t, std::uint64_t> pairs;
  void Add(const std::u16string& text) {
    char16_t previous = 0;
    for (char16_t c : text) {
      if (c < 0x80 || (c >= 0xD800 && c < 0xE000)) {
        previous = 0;
        continue;
      }
      ++chars[c];
      // The scorer looks up pairs of Japanese characters only (U+3000 up).
      if (previous >= 0x3000 && c >= 0x3000) {
        ++pairs[std::uint32_t{previous} << 16 | c];
      }
      previous = c;
    }
  }
};

// Words of the dictionary: the readings (kana) and the candidates (kanji and
// kana), without annotations, okurigana letters or Lisp expressions.
Counts CountDictionary(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(std::string("cannot read ") + path);
  Iconv cd = Open("UTF-16BE", "EUC-JP");
  Counts counts;
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with(";;")) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string reading = line.substr(0, space);
    while (!reading.empty() &&
           static_cast<unsigned char>(reading.back()) < 0x80) {
      reading.pop_back();  // okurigana letter, '>' of a prefix
    }
    counts.Add(ToUtf16(cd.get(), reading));
    std::string_view rest(line);
    rest.remove_prefix(space + 1);
    std::size_t at = 0;
    while ((at = rest.find('/')) != std::string_view::npos) {
      rest.remove_prefix(at + 1);
      const std::size_t end = rest.find('/');
      if (end == std::string_view::npos) break;
      std::string_view candidate = rest.substr(0, end);
      candidate = candidate.substr(0, candidate.find(';'));
      if (!candidate.empty() && candidate.front() != '(') {
        counts.Add(ToUtf16(cd.get(), std::string(candidate)));
      }
    }
  }
  return counts;
}

// Weights 1-8 by the character's share of the dictionary, on a log scale; the
// 2,000 most frequent characters keep theirs, rarer ones are left to the
// character classes of the scorer (a rare kanji counts against a reading).
void WriteModel(std::ostream& out, const Counts& counts) {
  std::vector<std::pair<std::uint64_t, char16_t>> by_count;
  for (const auto& [c, n] : counts.chars) by_count.emplace_back(n, c);
  std::sort(by_count.rbegin(), by_count.rend());
  constexpr std::size_t kChars = 2000;
  if (by_count.size() > kChars) by_count.resize(kChars);
  const double top = std::log2(static_cast<double>(by_count.front().first));
  const double bottom = std::log2(static_cast<double>(by_count.back().first));
  std::vector<std::uint16_t> chars;
  for (const auto& [n, c] : by_count) {
    const double share = (std::log2(static_cast<double>(n)) - bottom) /
                         std::max(1.0, top - bottom);
    const int weight = 1 + static_cast<int>(share * 7.999);
    chars.push_back(static_cast<std::uint16_t>(c));
    chars.push_back(static_cast<std::uint16_t>(weight));
  }
  out << "const std::size_t kModelCharCount = " << by_count.size() << ";\n";
  WriteArray(out, "const std::uint16_t kModelChars[2 * kModelCharCount]",
             chars);

  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
  for (const auto& [p, n] : counts.pairs) pairs.emplace_back(n, p);
  std::sort(pairs.rbegin(), pairs.rend());
  constexpr std::size_t kPairs = 16000;
  if (pairs.size() > kPairs) pairs.resize(kPairs);
  std::vector<std::uint64_t> bits(kaidoku::diagnose::kPairBits / 64, 0);
  for (const auto& [n, p] : pairs) {
    const std::uint32_t h = kaidoku::diagnose::PairHash(
        static_cast<char16_t>(p >> 16), static_cast<char16_t>(p & 0xFFFF));
    bits[h / 64] |= std::uint64_t{1} << (h % 64);
  }
  out << "const std::uint64_t kModelPairBits[" << bits.size() << "] = {";
  for (std::size_t i = 0; i < bits.size(); ++i) {
    out << (i % 4 == 0 ? "\n    " : " ") << bits[i] << "u,";
  }
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.cc SKK-JISYO.L\n", argv[0]);
    return 2;
  }
  try {
    std::ostringstream out;
    out << "// Generated by diagnose/make_tables.cc from SKK-JISYO.L "
           "(skkdic).\n"
           "#include \"diagnose/generated.h\"\n\n"
           "namespace kaidoku::diagnose::generated {\n\n";
    WriteModel(out, CountDictionary(argv[2]));
    out << "\n}  // namespace kaidoku::diagnose::generated\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file.flush()) throw std::runtime_error("cannot write output");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
