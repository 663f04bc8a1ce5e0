// The encodings a browser knows: their labels, the strict reader of each
// checked against glibc's iconv byte by byte and pair by pair (the few places
// where browsers read otherwise are named cases), the browser-like decoder's
// errors, streams and byte order marks, and the Shift_JIS inverse table. Pure
// functions on bytes in memory, against iconv (tests/support/iconv.h) and
// literal expected text; nothing needs faking.
#include "encoding/encoding.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/decode.h"
#include "tests/support/bytes.h"
#include "tests/support/iconv.h"

namespace kaidoku::encoding {
namespace {

using enum Encoding;
using testing::Hex;
using testing::ToHex;

// --- labels ----------------------------------------------------------------

struct LabelCase {
  std::string_view label;
  Encoding encoding;
};

TEST(EncodingForLabel, EveryKindOfLabel) {
  const LabelCase cases[] = {
      {"utf-8", kUtf8},
      {"UTF8", kUtf8},
      {"unicode-1-1-utf-8", kUtf8},
      {"x-unicode20utf8", kUtf8},
      {" \t\n\f\rutf-8 \r\n", kUtf8},
      {"Shift_JIS", kShiftJis},
      {"shift-jis", kShiftJis},
      {"x-sjis", kShiftJis},
      {"sjis", kShiftJis},
      {"ms932", kShiftJis},
      {"MS_Kanji", kShiftJis},
      {"windows-31j", kShiftJis},
      {"csShiftJIS", kShiftJis},
      {"euc-jp", kEucJp},
      {"x-euc-jp", kEucJp},
      {"cseucpkdfmtjapanese", kEucJp},
      {"iso-2022-jp", kIso2022Jp},
      {"csiso2022jp", kIso2022Jp},
      {"latin1", kWindows1252},
      {"ISO-8859-1", kWindows1252},
      {"iso_8859-1:1987", kWindows1252},
      {"ascii", kWindows1252},
      {"us-ascii", kWindows1252},
      {"ANSI_X3.4-1968", kWindows1252},
      {"cp819", kWindows1252},
      {"windows-1252", kWindows1252},
      {"iso-8859-9", kWindows1254},
      {"latin5", kWindows1254},
      {"iso-8859-11", kWindows874},
      {"tis-620", kWindows874},
      {"gb2312", kGbk},
      {"GBK", kGbk},
      {"x-gbk", kGbk},
      {"chinese", kGbk},
      {"csgb2312", kGbk},
      {"iso-ir-58", kGbk},
      {"gb18030", kGb18030},
      {"big5", kBig5},
      {"Big5-HKSCS", kBig5},
      {"x-x-big5", kBig5},
      {"cn-big5", kBig5},
      {"euc-kr", kEucKr},
      {"ks_c_5601-1987", kEucKr},
      {"windows-949", kEucKr},
      {"korean", kEucKr},
      {"iso-2022-kr", kReplacement},
      {"csiso2022kr", kReplacement},
      {"hz-gb-2312", kReplacement},
      {"iso-2022-cn-ext", kReplacement},
      {"utf-16", kUtf16Le},
      {"UTF-16LE", kUtf16Le},
      {"unicode", kUtf16Le},
      {"ucs-2", kUtf16Le},
      {"utf-16be", kUtf16Be},
      {"unicodefffe", kUtf16Be},
      {"x-user-defined", kXUserDefined},
      {"koi8-r", kKoi8R},
      {"koi", kKoi8R},
      {"koi8-ru", kKoi8U},
      {"cyrillic", kIso8859_5},
      {"greek", kIso8859_7},
      {"hebrew", kIso8859_8},
      {"visual", kIso8859_8},
      {"logical", kIso8859_8I},
      {"iso-8859-8-i", kIso8859_8I},
      {"arabic", kIso8859_6},
      {"l9", kIso8859_15},
      {"iso-8859-16", kIso8859_16},
      {"mac", kMacintosh},
      {"x-mac-roman", kMacintosh},
      {"x-mac-ukrainian", kXMacCyrillic},
      {"cp866", kIbm866},
      {"x-cp1250", kWindows1250},
      {"cp1258", kWindows1258},
      // Not labels of any encoding browsers know.
      {"", kUnknown},
      {"  ", kUnknown},
      {"utf-7", kUnknown},
      {"utf-32", kUnknown},
      {"iso-8859-12", kUnknown},
      {"cp932", kUnknown},
      {"eucjp", kUnknown},
      {"utf-8\v", kUnknown},
      {"utf -8", kUnknown},
      {"shift_jis2004", kUnknown},
      {std::string_view("utf-8\0", 6), kUnknown},
      {"a-label-much-longer-than-any-known-label", kUnknown},
  };
  for (const LabelCase& c : cases) {
    EXPECT_EQ(Name(EncodingForLabel(c.label)), Name(c.encoding))
        << "label \"" << c.label << '"';
  }
}

// Every encoding's name is one of its labels, and the name is the standard's.
TEST(EncodingForLabel, EveryNameIsALabel) {
  for (int i = 1; i <= static_cast<int>(kReplacement); ++i) {
    const auto e = static_cast<Encoding>(i);
    EXPECT_EQ(EncodingForLabel(Name(e)), e) << Name(e);
  }
  EXPECT_EQ(Name(kShiftJis), "Shift_JIS");
  EXPECT_EQ(Name(kGb18030), "gb18030");
  EXPECT_EQ(Name(kIso8859_8I), "ISO-8859-8-I");
  EXPECT_EQ(Name(kUnknown), "");
}

TEST(Encoding, Families) {
  EXPECT_TRUE(IsSingleByte(kIbm866));
  EXPECT_TRUE(IsSingleByte(kXMacCyrillic));
  EXPECT_FALSE(IsSingleByte(kXUserDefined));
  EXPECT_FALSE(IsSingleByte(kShiftJis));
  EXPECT_TRUE(IsJapanese(kIso2022Jp));
  EXPECT_FALSE(IsJapanese(kGbk));
  EXPECT_EQ(HighHalf(kShiftJis), nullptr);
  EXPECT_EQ(HighHalf(kUtf8), nullptr);
  ASSERT_NE(HighHalf(kXUserDefined), nullptr);
  EXPECT_EQ(HighHalf(kXUserDefined)[0x7F], 0xF7FF);
}

// --- the strict readers against iconv ---------------------------------------

// The code points iconv reads `bytes` as, whole; nullopt when it rejects them.
std::optional<std::u32string> IconvRead(const testing::Iconv& cd,
                                        std::string_view bytes) {
  std::string out(64, '\0');
  const auto written = testing::IconvInto(cd, bytes, out.data(), out.size());
  if (!written) return std::nullopt;
  std::u32string code_points;
  for (std::size_t i = 0; i + 3 < *written; i += 4) {
    char32_t c = 0;
    for (int k = 0; k < 4; ++k)
      c = c << 8 | static_cast<unsigned char>(out[i + k]);
    code_points.push_back(c);
  }
  return code_points;
}

testing::Iconv Open(const char* from) {
  testing::Iconv cd = testing::OpenIconv("UTF-32BE", from);
  if (!cd) ADD_FAILURE() << "iconv can't open " << from;
  return cd;
}

// What iconv reads as one character (the first of two, for Big5's letters
// with a mark), or kInvalid.
char32_t IconvChar(const testing::Iconv& cd, std::string_view bytes) {
  const auto c = IconvRead(cd, bytes);
  return c && !c->empty() && c->size() <= 2 ? (*c)[0] : kInvalid;
}

// NextChar over the whole of `bytes`, when it takes them all as one
// character; kInvalid otherwise.
char32_t OneChar(Encoding e, std::string_view bytes) {
  std::size_t at = 0;
  const char32_t c = NextChar(e, bytes, at);
  return at == bytes.size() ? c : kInvalid;
}

std::string Bytes(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Compares every sequence that `each` makes with iconv's reading of it, but
// for the `differences` (bytes as hex -> what browsers read). Returns how
// many sequences read as characters.
template <typename Each>
int CompareWithIconv(Encoding e, const char* iconv_name, Each each,
                     const std::map<std::string, char32_t>& differences = {}) {
  const testing::Iconv cd = Open(iconv_name);
  if (!cd) return 0;
  int defined = 0, differing = 0;
  each([&](const std::string& bytes) {
    const char32_t ours = OneChar(e, bytes);
    char32_t expected = IconvChar(cd, bytes);
    if (const auto d = differences.find(ToHex(bytes)); d != differences.end()) {
      EXPECT_NE(expected, d->second) << ToHex(bytes) << ": not a difference";
      expected = d->second;
      ++differing;
    }
    EXPECT_EQ(ours, expected) << Name(e) << ' ' << ToHex(bytes);
    defined += ours != kInvalid;
  });
  EXPECT_EQ(differing, static_cast<int>(differences.size()));
  return defined;
}

TEST(NextChar, ShiftJisAsIconvReadsCp932) {
  const int defined =
      CompareWithIconv(kShiftJis, "CP932",
                       [](auto check) {
                         for (unsigned b = 0; b <= 0xFF; ++b) {
                           const bool lead = (b >= 0x81 && b <= 0x9F) ||
                                             (b >= 0xE0 && b <= 0xFC);
                           if (!lead) check(Bytes({b}));
                           for (unsigned t = 0; lead && t <= 0xFF; ++t)
                             check(Bytes({b, t}));
                         }
                       },
                       // Windows and browsers read 80 as the C1 control;
                       // browsers read six pairs by JIS X 0208's mapping.
                       {{"80", 0x80},
                        {"81 60", 0x301C},
                        {"81 61", 0x2016},
                        {"81 7C", 0x2212},
                        {"81 91", 0x00A2},
                        {"81 92", 0x00A3},
                        {"81 CA", 0x00AC}});
  // JIS X 0208 with NEC's and IBM's extensions, the user-defined area (1880
  // in private use) and the single bytes.
  EXPECT_EQ(defined, 7724 + 1880 + 128 + 1 + 63);
}

TEST(NextChar, EucJpAsIconvReadsIt) {
  const int defined = CompareWithIconv(
      kEucJp, "EUC-JP",
      [](auto check) {
        for (unsigned b = 0; b <= 0xFF; ++b) {
          if (b < 0x80 || b == 0x80 || b == 0xFF || b == 0xA0)
            check(Bytes({b}));
        }
        for (unsigned t = 0x80; t <= 0xFF; ++t) check(Bytes({0x8E, t}));
        for (unsigned r = 0xA1; r <= 0xFE; ++r) {
          for (unsigned c = 0xA1; c <= 0xFE; ++c) {
            check(Bytes({r, c}));
            check(Bytes({0x8F, r, c}));
          }
        }
      },
      // glibc reads the C1 bytes as controls; browsers take them as errors.
      {{"80", kInvalid}});
  EXPECT_GT(defined, 6879 + 5801 + 63);
}

TEST(NextChar, Gb18030PairsAsIconvReadsThem) {
  const int defined = CompareWithIconv(
      kGb18030, "GB18030",
      [](auto check) {
        for (unsigned b = 0x80; b <= 0xFF; ++b) check(Bytes({b}));
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
          for (unsigned t = 0x40; t <= 0xFE; ++t) check(Bytes({lead, t}));
        }
      },
      {
          // 80 is the euro sign in browsers' GBK and gb18030.
          {"80", 0x20AC},
          // Six pairs that glibc reads beyond the BMP, browsers in private
          // use (the four-byte sequences are the way to those characters).
          {"FE 51", 0xE816},
          {"FE 52", 0xE817},
          {"FE 53", 0xE818},
          {"FE 6C", 0xE831},
          {"FE 76", 0xE83B},
          {"FE 91", 0xE855},
      });
  EXPECT_EQ(defined, 126 * 190 + 1);  // every pair, and the euro sign
}

TEST(NextChar, Gb18030FourByteSequencesByTheRanges) {
  const testing::Iconv cd = Open("GB18030");
  ASSERT_TRUE(cd);
  int filled = 0;
  for (unsigned p = 0; p < 39420; ++p) {
    const std::string bytes = Bytes({0x81 + p / 12600, 0x30 + p / 1260 % 10,
                                     0x81 + p / 10 % 126, 0x30 + p % 10});
    const char32_t ours = OneChar(kGb18030, bytes);
    const char32_t theirs = IconvChar(cd, bytes);
    if (ours != theirs) {
      // glibc follows GB18030-2022 and rejects the sequences of the
      // characters that got pairs then; browsers read them by the ranges.
      // Each such character does have a pair.
      ASSERT_EQ(theirs, kInvalid) << ToHex(bytes);
      const std::u32string one(1, ours);
      std::string utf32;
      for (char32_t c : one) {
        for (int k = 3; k >= 0; --k) utf32 += static_cast<char>(c >> (8 * k));
      }
      const testing::Iconv back = testing::OpenIconv("GB18030", "UTF-32BE");
      std::string out(8, '\0');
      const auto n = testing::IconvInto(back, utf32, out.data(), out.size());
      ASSERT_TRUE(n.has_value()) << ToHex(bytes);
      EXPECT_EQ(*n, 2u) << ToHex(bytes);
      ++filled;
    }
  }
  EXPECT_LE(filled, 24);
  EXPECT_EQ(OneChar(kGb18030, Hex("81 35 F4 37")), 0xE7C7u);
  EXPECT_EQ(OneChar(kGb18030, Hex("84 31 A4 39")), 0xFFFFu);
  EXPECT_EQ(OneChar(kGb18030, Hex("90 30 81 30")), 0x10000u);
  EXPECT_EQ(OneChar(kGb18030, Hex("E3 32 9A 35")), 0x10FFFFu);
  EXPECT_EQ(OneChar(kGb18030, Hex("84 31 A5 30")), kInvalid);  // past the BMP
  EXPECT_EQ(OneChar(kGb18030, Hex("E3 32 9A 36")), kInvalid);  // past U+10FFFF
}

TEST(NextChar, Big5AsIconvReadsBig5Hkscs) {
  const int defined = CompareWithIconv(
      kBig5, "BIG5-HKSCS",
      [](auto check) {
        for (unsigned b = 0x80; b <= 0xFF; ++b) check(Bytes({b}));
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
          for (unsigned t = 0x40; t <= 0xFE; ++t) check(Bytes({lead, t}));
        }
      },
      // glibc reads 80 as the C1 control; browsers take it as an error.
      {{"80", kInvalid}});
  EXPECT_GT(defined, 13000 + 4700);  // Big5 and the HKSCS characters
}

TEST(NextChar, EucKrAsIconvReadsCp949) {
  const int defined = CompareWithIconv(kEucKr, "CP949", [](auto check) {
    for (unsigned b = 0x80; b <= 0xFF; ++b) check(Bytes({b}));
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned t = 0x00; t <= 0xFF; ++t) check(Bytes({lead, t}));
    }
  });
  EXPECT_EQ(defined, 17048);  // UHC: 8822 Hangul more than KS X 1001's 8226
}

struct SingleByteCase {
  Encoding encoding;
  const char* iconv_name;
  // Where browsers read a byte that glibc does not, or otherwise.
  std::map<std::string, char32_t> differences;
};

// The bytes 80-9F that a Windows code page leaves undefined read as the C1
// controls, as Windows and browsers read them.
std::map<std::string, char32_t> C1(std::initializer_list<unsigned> bytes,
                                   std::map<std::string, char32_t> more = {}) {
  for (unsigned b : bytes) more[ToHex(Bytes({b}))] = b;
  return more;
}

TEST(NextChar, SingleByteEncodingsAsIconvReadsThem) {
  const SingleByteCase cases[] = {
      {kIbm866, "IBM866", {}},
      {kIso8859_2, "ISO-8859-2", {}},
      {kIso8859_3, "ISO-8859-3", {}},
      {kIso8859_4, "ISO-8859-4", {}},
      {kIso8859_5, "ISO-8859-5", {}},
      {kIso8859_6, "ISO-8859-6", {}},
      {kIso8859_7, "ISO-8859-7", {}},
      {kIso8859_8, "ISO-8859-8", {}},
      {kIso8859_8I, "ISO-8859-8", {}},
      {kIso8859_10, "ISO-8859-10", {}},
      {kIso8859_13, "ISO-8859-13", {}},
      {kIso8859_14, "ISO-8859-14", {}},
      {kIso8859_15, "ISO-8859-15", {}},
      {kIso8859_16, "ISO-8859-16", {}},
      {kKoi8R, "KOI8-R", {}},
      // Browsers' KOI8-U is KOI8-RU: Belarusian short u for two box drawings.
      {kKoi8U, "KOI8-U", {{"AE", 0x045E}, {"BE", 0x040E}}},
      // The Apple logo where Apple's table has it.
      {kMacintosh, "MACINTOSH", {{"F0", 0xF8FF}}},
      {kWindows874, "CP874", C1({0x81, 0x82, 0x83, 0x84, 0x86, 0x87, 0x88, 0x89,
                                 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98,
                                 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F})},
      {kWindows1250, "CP1250", C1({0x81, 0x83, 0x88, 0x90, 0x98})},
      {kWindows1251, "CP1251", C1({0x98})},
      {kWindows1252, "CP1252", C1({0x81, 0x8D, 0x8F, 0x90, 0x9D})},
      {kWindows1253, "CP1253",
       C1({0x81, 0x88, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x9A, 0x9C,
           0x9D, 0x9E, 0x9F})},
      {kWindows1254, "CP1254", C1({0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E})},
      // And the point holam haser for vav, which glibc lacks.
      {kWindows1255, "CP1255",
       C1({0x81, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9C, 0x9D, 0x9E,
           0x9F},
          {{"CA", 0x05BA}})},
      {kWindows1256, "CP1256", {}},
      {kWindows1257, "CP1257",
       C1({0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F})},
      {kWindows1258, "CP1258",
       C1({0x81, 0x8A, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9D, 0x9E})},
      // The euro sign of Mac OS 9's Cyrillic.
      {kXMacCyrillic, "MAC-CYRILLIC", {{"FF", 0x20AC}}},
  };
  ASSERT_EQ(std::size(cases), 28u);  // every single-byte encoding
  for (const SingleByteCase& c : cases) {
    ASSERT_TRUE(IsSingleByte(c.encoding));
    CompareWithIconv(
        c.encoding, c.iconv_name,
        [](auto check) {
          for (unsigned b = 0; b <= 0xFF; ++b) check(Bytes({b}));
        },
        c.differences);
  }
  // Undefined in browsers as in glibc: 1253's AA, 874's DB, 8859-3's A5.
  EXPECT_EQ(OneChar(kWindows1253, Hex("AA")), kInvalid);
  EXPECT_EQ(OneChar(kWindows874, Hex("DB")), kInvalid);
  EXPECT_EQ(OneChar(kIso8859_3, Hex("A5")), kInvalid);
  EXPECT_EQ(OneChar(kIso8859_2, Hex("85")), 0x85u);  // C1 in every ISO-8859
}

TEST(NextChar, UserDefinedReplacementAndStatefulOnes) {
  EXPECT_EQ(OneChar(kXUserDefined, Hex("80")), 0xF780u);
  EXPECT_EQ(OneChar(kXUserDefined, Hex("41")), 0x41u);
  for (Encoding e : {kIso2022Jp, kUtf16Le, kUtf16Be, kReplacement, kUnknown}) {
    std::size_t at = 0;
    EXPECT_EQ(NextChar(e, "AB", at), kInvalid) << Name(e);
    EXPECT_EQ(at, 1u) << Name(e);
  }
}

// --- how far an error reaches
// -------------------------------------------------

struct ErrorCase {
  std::string_view name;
  Encoding encoding;
  std::string_view hex;
  std::vector<std::size_t> stops;  // `at` after each character
};

TEST(NextChar, AnErrorTakesWhatABrowserTakes) {
  const ErrorCase cases[] = {
      {"utf8 maximal subpart", kUtf8, "E3 81 41", {2, 3}},
      {"utf8 surrogate", kUtf8, "ED A0 80", {1, 2, 3}},
      {"utf8 overlong", kUtf8, "E0 80 80", {1, 2, 3}},
      {"utf8 above U+10FFFF", kUtf8, "F4 90 80 80", {1, 2, 3, 4}},
      {"utf8 cut off", kUtf8, "41 F0 9F 98", {1, 4}},
      {"sjis ascii trail read again", kShiftJis, "85 41", {1, 2}},
      {"sjis high trail taken", kShiftJis, "85 81 41", {2, 3}},
      {"sjis trail 7F read again", kShiftJis, "81 7F", {1, 2}},
      {"sjis lead at the end", kShiftJis, "41 81", {1, 2}},
      {"eucjp 8E before a non-kana", kEucJp, "8E E0 41", {2, 3}},
      {"eucjp 8F row then ascii", kEucJp, "8F A1 41", {2, 3}},
      {"eucjp 8F undefined cell", kEucJp, "8F A1 A1 41", {3, 4}},
      {"gb18030 four bytes broken at the third",
       kGb18030,
       "81 30 41",
       {1, 2, 3}},
      {"gb18030 four bytes broken at the fourth",
       kGb18030,
       "81 30 81 41",
       {1, 2, 4}},
      {"gb18030 FF", kGb18030, "FF 41", {1, 2}},
      {"big5 ascii trail", kBig5, "81 41", {1, 2}},
      {"euckr high trail", kEucKr, "C9 A1 41", {2, 3}},
  };
  for (const ErrorCase& c : cases) {
    const std::string bytes = Hex(c.hex);
    std::vector<std::size_t> stops;
    for (std::size_t at = 0; at < bytes.size();) {
      NextChar(c.encoding, bytes, at);
      stops.push_back(at);
    }
    EXPECT_EQ(stops, c.stops) << c.name;
  }
}

// --- the browser-like decoder -----------------------------------------------

struct DecodeCase {
  std::string_view name;
  Encoding encoding;
  std::string_view in;   // hex
  std::string_view out;  // UTF-8 text
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

std::string FedInPieces(Encoding e, std::string_view bytes,
                        std::initializer_list<std::size_t> cuts) {
  Decoder decoder(e);
  std::string utf8;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    decoder.Feed(bytes.substr(from, cut - from), utf8);
    from = cut;
  }
  decoder.Feed(bytes.substr(from), utf8);
  decoder.Finish(utf8);
  return utf8;
}

TEST_P(DecodeTest, WholeAndCutAnywhere) {
  const DecodeCase& c = GetParam();
  const std::string in = Hex(c.in);
  EXPECT_BYTES_EQ(std::string(c.out), Decode(c.encoding, in));
  for (std::size_t i = 0; i <= in.size(); ++i) {
    for (std::size_t j = i; j <= in.size(); ++j) {
      ASSERT_EQ(ToHex(c.out), ToHex(FedInPieces(c.encoding, in, {i, j})))
          << "cuts at " << i << ", " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    ::testing::Values(
        DecodeCase{"utf8_bom_skipped", kUtf8, "EF BB BF 41 EF BB BF",
                   "A\uFEFF"},
        DecodeCase{"utf8_bom_start_only", kUtf8, "EF BB", "\uFFFD"},
        DecodeCase{"utf8_errors", kUtf8, "E3 81 41 FF F0 9F 98 80 ED A0 80",
                   "\uFFFDA\uFFFD😀\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"utf8_cut_at_the_end", kUtf8, "41 F0 9F 98", "A\uFFFD"},
        DecodeCase{"utf16le_bom_and_pair", kUtf16Le, "FF FE 3D D8 00 DE 41 00",
                   "😀A"},
        DecodeCase{"utf16le_lone_surrogates", kUtf16Le,
                   "00 DC 41 00 00 D8 42 00 00 D8", "\uFFFDA\uFFFDB\uFFFD"},
        DecodeCase{"utf16le_odd_byte", kUtf16Le, "41 00 42", "A\uFFFD"},
        DecodeCase{"utf16be", kUtf16Be, "FE FF 30 42 D8 3D DE 00", "あ😀"},
        DecodeCase{"utf16be_no_bom_of_the_other_order", kUtf16Be, "FF FE",
                   "\uFFFE"},
        DecodeCase{"shift_jis", kShiftJis,
                   "89 F0 93 C7 80 A0 B1 85 40 81 20 F0 40 FD 81",
                   "解読\u0080\uFFFDｱ\uFFFD@\uFFFD \uE000\uFFFD\uFFFD"},
        DecodeCase{"shift_jis_no_bom_skipped", kShiftJis, "EF BB BF",
                   "\uFFFDｿ"},
        DecodeCase{"euc_jp", kEucJp,
                   "B2 F2 C6 C9 8E B1 8F B0 A1 8E E0 A9 A1 B2",
                   "解読ｱ丂\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"gbk_euro_and_four_bytes", kGbk,
                   "80 C4 E3 81 30 81 30 90 30 81 30 81 30 41 FF",
                   "€你\u0080𐀀\uFFFD0A\uFFFD"},
        DecodeCase{"gb18030_same_as_gbk", kGb18030, "80 C4 E3", "€你"},
        DecodeCase{"big5_letter_and_mark", kBig5, "88 62 88 64 A4 40 88 A3 41",
                   "\u00CA\u0304\u00CA\u030C一\u00EA\u0304A"},
        DecodeCase{"big5_errors", kBig5, "80 81 41 FF", "\uFFFD\uFFFDA\uFFFD"},
        DecodeCase{"euc_kr", kEucKr, "B0 A1 81 41 C9 A1 80",
                   "가갂\uFFFD\uFFFD"},
        DecodeCase{"windows_1252", kWindows1252, "80 81 E9", "€\u0081é"},
        DecodeCase{"koi8_u", kKoi8U, "AE BE C1", "ўЎа"},
        DecodeCase{"iso_8859_8_undefined", kIso8859_8, "A1 E0", "\uFFFDא"},
        DecodeCase{"x_user_defined", kXUserDefined, "41 80 FF",
                   "A\uF780\uF7FF"},
        DecodeCase{"replacement", kReplacement, "41 42 43", "\uFFFD"},
        DecodeCase{"replacement_empty", kReplacement, "", ""},
        DecodeCase{
            "iso_2022_jp", kIso2022Jp,
            "41 1B 24 42 32 72 46 49 1B 28 4A 5C 7E 1B 28 49 31 1B 28 42 "
            "5C",
            "A解読¥‾ｱ\\"},
        DecodeCase{"iso_2022_jp_escape_after_escape", kIso2022Jp,
                   "1B 24 42 1B 28 42 41", "\uFFFDA"},
        DecodeCase{"iso_2022_jp_broken_escape", kIso2022Jp, "1B 24 41 1B 41",
                   "\uFFFD$A\uFFFDA"},
        DecodeCase{"iso_2022_jp_cut_pair", kIso2022Jp, "1B 24 42 32", "\uFFFD"},
        DecodeCase{"iso_2022_jp_escape_in_a_pair", kIso2022Jp,
                   "1B 24 42 32 1B 28 42 41", "\uFFFDA"},
        DecodeCase{"iso_2022_jp_escape_at_the_end", kIso2022Jp, "41 1B 28",
                   "A\uFFFD("},
        DecodeCase{"iso_2022_jp_shift_bytes", kIso2022Jp, "0E 0F 80",
                   "\uFFFD\uFFFD\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

// ISO-2022-JP as iconv reads it, for text that is well-formed.
TEST(Decode, Iso2022JpAsIconvReadsIt) {
  const testing::Iconv to = testing::OpenIconv("ISO-2022-JP", "UTF-8");
  const testing::Iconv from = testing::OpenIconv("UTF-8", "ISO-2022-JP");
  ASSERT_TRUE(to && from);
  const std::string text =
      "解読 は、日本語の文字化けを直します。ABC\n半角は無し";
  std::string jis(256, '\0');
  jis.resize(*testing::IconvInto(to, text, jis.data(), jis.size()));
  EXPECT_EQ(Decode(kIso2022Jp, jis), text);
}

// Random bytes drawn from what each encoding reacts to, decoded whole and in
// random pieces: the same text, and the strict reader's characters.
TEST(Decoder, RandomPiecesGiveTheWhole) {
  std::mt19937 rng(18030);
  const unsigned char interesting[] = {
      0x00, 0x1B, 0x24, 0x28, 0x30, 0x39, 0x40, 0x41, 0x42, 0x5C,
      0x7E, 0x7F, 0x80, 0x81, 0x88, 0x8E, 0x8F, 0x9F, 0xA0, 0xA1,
      0xB0, 0xC9, 0xD8, 0xDC, 0xDF, 0xE0, 0xEF, 0xF0, 0xFE, 0xFF};
  std::uniform_int_distribution<int> pick(0, std::size(interesting) - 1),
      any(0, 255), coin(0, 3);
  for (int e = 1; e <= static_cast<int>(kReplacement); ++e) {
    const auto encoding = static_cast<Encoding>(e);
    for (int round = 0; round < 40; ++round) {
      std::string bytes;
      const int size = std::uniform_int_distribution<int>(0, 64)(rng);
      for (int i = 0; i < size; ++i) {
        bytes +=
            static_cast<char>(coin(rng) ? interesting[pick(rng)] : any(rng));
      }
      const std::string whole = Decode(encoding, bytes);
      Decoder decoder(encoding);
      std::string pieces;
      for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(
            0, std::min<std::size_t>(5, bytes.size() - at))(rng);
        decoder.Feed(std::string_view(bytes).substr(at, n), pieces);
        at += n;
      }
      decoder.Finish(pieces);
      ASSERT_EQ(ToHex(whole), ToHex(pieces))
          << Name(encoding) << ' ' << ToHex(bytes);
    }
  }
}

// --- Shift_JIS both ways
// ------------------------------------------------------

TEST(ShiftJis, EveryPairComesBackOrHasAnEarlierTwin) {
  int pairs = 0;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      const char16_t c = ShiftJisPair(lead, trail);
      if (c == 0) continue;
      ++pairs;
      const unsigned back = ShiftJisBytesOf(c);
      ASSERT_LE(back, lead << 8 | trail) << std::hex << lead << trail;
      // The twin reads as c, in a browser or, for the six pairs they part
      // on, in Windows.
      ASSERT_TRUE(ShiftJisPair(back >> 8, back & 0xFF) == c ||
                  ShiftJisPairAsWindows(back >> 8, back & 0xFF) == c)
          << std::hex << lead << trail;
    }
  }
  EXPECT_EQ(pairs, 7724 + 1880);
  EXPECT_EQ(ShiftJisPair(0xA0, 0x40), 0);
  EXPECT_EQ(ShiftJisPair(0x81, 0x7F), 0);
  EXPECT_EQ(ShiftJisPair(0x81, 0x3F), 0);
}

// The pairs where a browser and Windows part ways read back to their bytes
// from either reading.
TEST(ShiftJis, BrowserAndWindowsReadingsOfSixPairs) {
  const struct {
    unsigned pair;
    char16_t browser, windows;
  } cases[] = {{0x8160, u'〜', u'～'}, {0x8161, u'‖', u'∥'},
               {0x817C, u'−', u'－'},  {0x8191, u'¢', u'￠'},
               {0x8192, u'£', u'￡'},  {0x81CA, u'¬', u'￢'}};
  for (const auto& c : cases) {
    EXPECT_EQ(ShiftJisPair(c.pair >> 8, c.pair & 0xFF), c.browser);
    EXPECT_EQ(ShiftJisPairAsWindows(c.pair >> 8, c.pair & 0xFF), c.windows);
    EXPECT_EQ(ShiftJisBytesOf(c.browser), c.pair);
    EXPECT_EQ(ShiftJisBytesOf(c.windows), c.pair);
  }
  EXPECT_EQ(ShiftJisPairAsWindows(0x89, 0xF0), u'解');
}

TEST(ShiftJis, BytesOfAsWindowsWritesThem) {
  EXPECT_EQ(ShiftJisBytesOf(U'A'), 0x41u);
  EXPECT_EQ(ShiftJisBytesOf(0x80), 0x80u);
  EXPECT_EQ(ShiftJisBytesOf(U'ｱ'), 0xB1u);
  EXPECT_EQ(ShiftJisBytesOf(U'解'), 0x89F0u);
  // JIS X 0208's ≒ and ¬ before NEC's row 13 and IBM's extensions.
  EXPECT_EQ(ShiftJisBytesOf(U'≒'), 0x81E0u);
  EXPECT_EQ(ShiftJisBytesOf(U'￢'), 0x81CAu);
  // NEC's selection of IBM's kanji before IBM's own (FA 5C).
  EXPECT_EQ(ShiftJisBytesOf(U'纊'), 0xED40u);
  EXPECT_EQ(ShiftJisBytesOf(U'\uE000'), 0xF040u);
  EXPECT_EQ(ShiftJisBytesOf(U'é'), 0u);
  EXPECT_EQ(ShiftJisBytesOf(U'😀'), 0u);
}

}  // namespace
}  // namespace kaidoku::encoding
