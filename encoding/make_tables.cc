// Build-time generator of the encoding tables: every byte and byte sequence
// of each encoding asked of the C library's iconv once, and the answers
// written out as a C++ source (encoding/tables.h declares what it defines).
// The library itself links no iconv.
//
// Where glibc's converter and the browsers' reading part, the browsers'
// reading is written instead, each in kBrowserReadings or in a named step
// below, so that the few differences stay in one place.
//
//   kaidoku_make_encoding_tables OUTPUT.cc
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/encoding.h"

namespace {

using kaidoku::encoding::Encoding;

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Iconv = std::unique_ptr<void, IconvCloser>;

Iconv Open(const char* from) {
  const iconv_t cd = iconv_open("UTF-32BE", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error(std::string("no iconv converter from ") + from);
  }
  return Iconv(cd);
}

// The code points that iconv reads `bytes` as, whole, from its initial state
// and flushed (the 1255, 1258 and Big5-HKSCS converters hold a letter back
// in case a combining mark follows); empty when it rejects them or reads
// them only in part.
std::vector<char32_t> CodePoints(void* cd, std::string_view bytes) {
  const auto conv = static_cast<iconv_t>(cd);
  iconv(conv, nullptr, nullptr, nullptr, nullptr);
  char in[4];
  std::memcpy(in, bytes.data(), bytes.size());
  char out[32];
  char* in_at = in;
  std::size_t in_left = bytes.size();
  char* out_at = out;
  std::size_t out_left = sizeof out;
  if (iconv(conv, &in_at, &in_left, &out_at, &out_left) ==
          static_cast<std::size_t>(-1) ||
      in_left != 0 ||
      iconv(conv, nullptr, nullptr, &out_at, &out_left) ==
          static_cast<std::size_t>(-1)) {
    return {};
  }
  std::vector<char32_t> code_points;
  for (const char* p = out; p + 3 < out_at; p += 4) {
    char32_t c = 0;
    for (int i = 0; i < 4; ++i) c = c << 8 | static_cast<unsigned char>(p[i]);
    code_points.push_back(c);
  }
  return code_points;
}

// The one code point of `bytes`, 0 when there is not exactly one.
char32_t OneCodePoint(void* cd, std::string_view bytes) {
  const std::vector<char32_t> c = CodePoints(cd, bytes);
  return c.size() == 1 ? c[0] : 0;
}

std::string Bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s.push_back(static_cast<char>(v));
  return s;
}

template <typename T>
void WriteArray(std::ostream& out, const char* declaration,
                const std::vector<T>& values) {
  out << declaration << " = {";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ")
        << static_cast<std::uint32_t>(values[i]) << ",";
  }
  out << "\n};\n";
}

// --- Shift_JIS (code page 932) ---------------------------------------------

// Six pairs that browsers read by JIS X 0208's own mapping where Windows
// (and glibc's CP932) read the fullwidth forms: 〜 ‖ − ¢ £ ¬ rather than
// ～ ∥ － ￠ ￡ ￢. The page is read as a browser shows it; the window's
// reading in code page 932 puts Windows' back (ShiftJisPairAsWindows).
constexpr struct {
  unsigned pair;
  char16_t browser, windows;
} kShiftJisBrowserReadings[] = {
    {0x8160, 0x301C, 0xFF5E}, {0x8161, 0x2016, 0x2225},
    {0x817C, 0x2212, 0xFF0D}, {0x8191, 0x00A2, 0xFFE0},
    {0x8192, 0x00A3, 0xFFE1}, {0x81CA, 0x00AC, 0xFFE2},
};

// Lead bytes 81-9F and E0-FC by trail bytes 40-FC.
std::vector<char16_t> ShiftJisPairs() {
  Iconv cd = Open("CP932");
  std::vector<char16_t> pairs;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      char32_t c = OneCodePoint(cd.get(), Bytes({lead, trail}));
      for (const auto& r : kShiftJisBrowserReadings) {
        if (r.pair == (lead << 8 | trail)) {
          if (c != r.windows) throw std::runtime_error("CP932 changed");
          c = r.browser;
        }
      }
      pairs.push_back(c < 0x10000 ? static_cast<char16_t>(c) : 0);
    }
  }
  return pairs;
}

// Code point -> bytes. Where several pairs read as one character the first
// in byte order wins, which prefers JIS X 0208 to NEC's and IBM's extensions
// as Windows does when it writes them.
std::vector<std::uint16_t> ShiftJisBytes(const std::vector<char16_t>& pairs) {
  std::vector<std::uint16_t> bytes(0x10000, 0);
  for (unsigned b = 1; b <= 0x80; ++b) bytes[b] = static_cast<std::uint16_t>(b);
  for (unsigned b = 0xA1; b <= 0xDF; ++b) bytes[0xFF61 + b - 0xA1] = b;
  std::size_t at = 0;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail, ++at) {
      const char16_t c = pairs[at];
      if (c != 0 && bytes[c] == 0) {
        bytes[c] = static_cast<std::uint16_t>(lead << 8 | trail);
      }
    }
  }
  // What Windows reads those six pairs as goes back to them too.
  for (const auto& r : kShiftJisBrowserReadings) {
    if (bytes[r.windows] == 0 || bytes[r.windows] > r.pair) {
      bytes[r.windows] = static_cast<std::uint16_t>(r.pair);
    }
  }
  return bytes;
}

// --- EUC-JP ------------------------------------------------------------------

void WriteEucJp(std::ostream& out) {
  Iconv cd = Open("EUC-JP");
  std::vector<char16_t> jis0208, jis0212;
  for (unsigned row = 0xA1; row <= 0xFE; ++row) {
    for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
      const char32_t two = OneCodePoint(cd.get(), Bytes({row, cell}));
      const char32_t three = OneCodePoint(cd.get(), Bytes({0x8F, row, cell}));
      jis0208.push_back(two < 0x10000 ? static_cast<char16_t>(two) : 0);
      jis0212.push_back(three < 0x10000 ? static_cast<char16_t>(three) : 0);
    }
  }
  WriteArray(out, "const char16_t kJis0208[94 * 94]", jis0208);
  WriteArray(out, "const char16_t kJis0212[94 * 94]", jis0212);
}

// --- gb18030 and GBK ---------------------------------------------------------

// The six pairs that glibc reads as characters beyond the BMP, and browsers
// as the private-use characters that GB18030 gave them first: the BMP-only
// reading keeps the four-byte sequences the only way to those characters.
struct PairReading {
  unsigned bytes;
  char16_t code_point;
};
constexpr PairReading kGb18030PrivateUse[] = {
    {0xFE51, 0xE816}, {0xFE52, 0xE817}, {0xFE53, 0xE818},
    {0xFE6C, 0xE831}, {0xFE76, 0xE83B}, {0xFE91, 0xE855},
};

void WriteGb18030(std::ostream& out) {
  Iconv cd = Open("GB18030");
  std::vector<char16_t> pairs;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      char32_t c = OneCodePoint(cd.get(), Bytes({lead, trail}));
      for (const PairReading& r : kGb18030PrivateUse) {
        if (r.bytes == (lead << 8 | trail)) c = r.code_point;
      }
      pairs.push_back(c < 0x10000 ? static_cast<char16_t>(c) : 0);
    }
  }
  WriteArray(out, "const char16_t kGb18030Pairs[126 * 190]", pairs);

  // Four-byte sequences of the BMP, by pointer (the sequence's number).
  constexpr unsigned kPointers = 39420;
  std::vector<char32_t> four(kPointers);
  for (unsigned p = 0; p < kPointers; ++p) {
    four[p] =
        OneCodePoint(cd.get(), Bytes({0x81 + p / 12600, 0x30 + p / 1260 % 10,
                                      0x81 + p / 10 % 126, 0x30 + p % 10}));
  }
  // Since GB18030-2022 glibc rejects the four-byte sequences of the
  // characters that gained a pair then; browsers read them by the linear
  // ranges still. A gap that lies inside one linear run is filled from it.
  for (unsigned p = 1; p < kPointers;) {
    if (four[p] != 0) {
      ++p;
      continue;
    }
    unsigned end = p;
    while (end < kPointers && four[end] == 0) ++end;
    if (end < kPointers && four[p - 1] != 0 &&
        four[end] == four[p - 1] + (end - (p - 1))) {
      for (unsigned q = p; q < end; ++q) four[q] = four[p - 1] + (q - (p - 1));
    }
    p = end;
  }
  // Runs: a pointer where the run starts and its code point (0 for a run of
  // sequences that read as nothing).
  std::vector<std::uint16_t> starts;
  std::vector<char16_t> code_points;
  for (unsigned p = 0; p < kPointers; ++p) {
    const bool continues =
        p > 0 &&
        ((four[p] == 0 && four[p - 1] == 0) ||
         (four[p] != 0 && four[p - 1] != 0 && four[p] == four[p - 1] + 1));
    if (!continues) {
      starts.push_back(static_cast<std::uint16_t>(p));
      code_points.push_back(static_cast<char16_t>(four[p]));
    }
  }
  out << "const std::size_t kGb18030RunCount = " << starts.size() << ";\n";
  WriteArray(out, "const std::uint16_t kGb18030RunStarts[kGb18030RunCount]",
             starts);
  WriteArray(out, "const char16_t kGb18030RunCodePoints[kGb18030RunCount]",
             code_points);
}

// --- Big5 --------------------------------------------------------------------

// Lead bytes 81-FE by trail bytes 40-7E and A1-FE. The four pairs that read
// as a letter and a combining mark keep the letter here; the decoder adds the
// mark.
void WriteBig5(std::ostream& out) {
  Iconv cd = Open("BIG5-HKSCS");
  std::vector<char32_t> pairs;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail > 0x7E && trail < 0xA1) continue;
      const std::vector<char32_t> c =
          CodePoints(cd.get(), Bytes({lead, trail}));
      pairs.push_back(c.empty() ? 0 : c[0]);
    }
  }
  WriteArray(out, "const char32_t kBig5Pairs[126 * 157]", pairs);
}

// --- EUC-KR (code page 949) --------------------------------------------------

void WriteEucKr(std::ostream& out) {
  Iconv cd = Open("CP949");
  std::vector<char16_t> pairs;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x41; trail <= 0xFE; ++trail) {
      const char32_t c = OneCodePoint(cd.get(), Bytes({lead, trail}));
      pairs.push_back(c < 0x10000 ? static_cast<char16_t>(c) : 0);
    }
  }
  WriteArray(out, "const char16_t kEucKrPairs[126 * 190]", pairs);
}

// --- single-byte encodings ---------------------------------------------------

struct SingleByte {
  Encoding encoding;
  const char* iconv_name;
  // Windows' code pages read the bytes 80-9F they leave undefined as the C1
  // control of the same value, and so do browsers; glibc rejects them.
  bool c1_for_undefined;
};

// In the order of the Encoding enumeration, which indexes the table.
constexpr SingleByte kSingleBytes[] = {
    {Encoding::kIbm866, "IBM866", false},
    {Encoding::kIso8859_2, "ISO-8859-2", false},
    {Encoding::kIso8859_3, "ISO-8859-3", false},
    {Encoding::kIso8859_4, "ISO-8859-4", false},
    {Encoding::kIso8859_5, "ISO-8859-5", false},
    {Encoding::kIso8859_6, "ISO-8859-6", false},
    {Encoding::kIso8859_7, "ISO-8859-7", false},
    {Encoding::kIso8859_8, "ISO-8859-8", false},
    {Encoding::kIso8859_8I, "ISO-8859-8", false},
    {Encoding::kIso8859_10, "ISO-8859-10", false},
    {Encoding::kIso8859_13, "ISO-8859-13", false},
    {Encoding::kIso8859_14, "ISO-8859-14", false},
    {Encoding::kIso8859_15, "ISO-8859-15", false},
    {Encoding::kIso8859_16, "ISO-8859-16", false},
    {Encoding::kKoi8R, "KOI8-R", false},
    {Encoding::kKoi8U, "KOI8-U", false},
    {Encoding::kMacintosh, "MACINTOSH", false},
    {Encoding::kWindows874, "CP874", true},
    {Encoding::kWindows1250, "CP1250", true},
    {Encoding::kWindows1251, "CP1251", true},
    {Encoding::kWindows1252, "CP1252", true},
    {Encoding::kWindows1253, "CP1253", true},
    {Encoding::kWindows1254, "CP1254", true},
    {Encoding::kWindows1255, "CP1255", true},
    {Encoding::kWindows1256, "CP1256", true},
    {Encoding::kWindows1257, "CP1257", true},
    {Encoding::kWindows1258, "CP1258", true},
    {Encoding::kXMacCyrillic, "MAC-CYRILLIC", false},
};

// Where browsers read a byte otherwise than glibc does.
struct ByteReading {
  Encoding encoding;
  unsigned char byte;
  char16_t code_point;
};
constexpr ByteReading kBrowserReadings[] = {
    // Browsers' KOI8-U is KOI8-RU: Belarusian short u, not box drawings.
    {Encoding::kKoi8U, 0xAE, 0x045E},
    {Encoding::kKoi8U, 0xBE, 0x040E},
    // The Apple logo, in private use where Apple's own table puts it.
    {Encoding::kMacintosh, 0xF0, 0xF8FF},
    // Hebrew point holam haser for vav, which glibc's 1255 lacks.
    {Encoding::kWindows1255, 0xCA, 0x05BA},
    // The euro sign of Mac OS 9's Cyrillic, where older tables had the
    // currency sign.
    {Encoding::kXMacCyrillic, 0xFF, 0x20AC},
};

void WriteSingleBytes(std::ostream& out) {
  std::vector<char16_t> high;
  int index = 0;
  for (const SingleByte& s : kSingleBytes) {
    if (static_cast<int>(s.encoding) !=
        static_cast<int>(Encoding::kIbm866) + index++) {
      throw std::logic_error("single-byte table out of enumeration order");
    }
    Iconv cd = Open(s.iconv_name);
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      char32_t c = OneCodePoint(cd.get(), Bytes({b}));
      if (c == 0 && s.c1_for_undefined && b < 0xA0) c = b;
      for (const ByteReading& r : kBrowserReadings) {
        if (r.encoding == s.encoding && r.byte == b) c = r.code_point;
      }
      high.push_back(c < 0x10000 ? static_cast<char16_t>(c) : 0);
    }
  }
  // x-user-defined: the high bytes in private use from U+F780.
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    high.push_back(static_cast<char16_t>(0xF780 + b - 0x80));
  }
  out << "const char16_t kSingleByteHighHalves[" << std::size(kSingleBytes) + 1
      << "][128] = {";
  for (std::size_t i = 0; i < high.size(); ++i) {
    if (i % 128 == 0) out << (i == 0 ? "" : "\n    },") << "\n    {";
    out << (i % 16 == 0 ? "\n        " : " ")
        << static_cast<std::uint32_t>(high[i]) << ",";
  }
  out << "\n    },\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cc\n", argv[0]);
    return 2;
  }
  try {
    std::ostringstream out;
    out << "// Generated by encoding/make_tables.cc from glibc's iconv.\n"
           "#include \"encoding/tables.h\"\n\n"
           "namespace kaidoku::encoding::tables {\n\n";
    const std::vector<char16_t> shift_jis = ShiftJisPairs();
    WriteArray(out, "const char16_t kShiftJisPairs[60 * 189]", shift_jis);
    WriteArray(out, "const std::uint16_t kShiftJisBytes[0x10000]",
               ShiftJisBytes(shift_jis));
    WriteEucJp(out);
    WriteGb18030(out);
    WriteBig5(out);
    WriteEucKr(out);
    WriteSingleBytes(out);
    out << "\n}  // namespace kaidoku::encoding::tables\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file.flush()) throw std::runtime_error("cannot write output");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
