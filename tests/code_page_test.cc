// The locale-to-code-page table and the reading of ANSI bytes as UTF-8,
// checked against glibc's own iconv converters one character at a time, and
// against Microsoft's best-fit tables where they are beside the checkout.
// Pure functions on bytes in memory, run against glibc's iconv
// (tests/support/iconv.h), the best-fit tables and literal expected bytes;
// the locale is read from the real environment of a child process. Faked:
// nothing.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"
#include "tests/support/iconv.h"

namespace kaidoku {
namespace {

using testing::Hex;
using testing::Iconv;
using testing::IconvInto;
using testing::OpenIconv;
using testing::ToHex;

// --- the locale table -------------------------------------------------------

struct LocaleCase {
  // name becomes the test's suffix and printed name; locale is the string passed to
  // AnsiCodePageForLocale.
  std::string_view name, locale;
  int code_page;
};

// Lets googletest print a failing case by its name instead of a byte dump of the struct.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class AnsiCodePageForLocaleTest : public ::testing::TestWithParam<LocaleCase> {
};

// The cases show the rules the table keeps. The language decides and the codeset is ignored, so
// ja_JP.eucJP and zh_CN.GB18030 still give 932 and 936. Case does not matter, and a @latin or
// @cyrillic modifier moves Serbian and Uzbek between 1250, 1251 and 1254. The territory splits
// Chinese into 936 and 950, while C, POSIX, empty strings, unknown languages and a path give 1252.
TEST_P(AnsiCodePageForLocaleTest, MapsAsWindows) {
  EXPECT_EQ(GetParam().code_page, AnsiCodePageForLocale(GetParam().locale))
      << "locale \"" << GetParam().locale << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiCodePageForLocaleTest,
    ::testing::Values(
        LocaleCase{"japanese_utf8", "ja_JP.UTF-8", 932},
        LocaleCase{"japanese_eucjp", "ja_JP.eucJP", 932},
        LocaleCase{"japanese_bare", "ja", 932},
        LocaleCase{"japanese_codeset_without_territory", "ja.UTF-8", 932},
        LocaleCase{"japanese_modifier", "ja_JP.UTF-8@cjknarrow", 932},
        LocaleCase{"japanese_odd_case", "JA_jp.utf8", 932},
        LocaleCase{"c", "C", 1252}, LocaleCase{"c_utf8", "C.UTF-8", 1252},
        LocaleCase{"posix", "POSIX", 1252}, LocaleCase{"empty", "", 1252},
        LocaleCase{"english", "en_US.UTF-8", 1252},
        LocaleCase{"german_euro_modifier", "de_DE@euro", 1252},
        LocaleCase{"french_codeset_and_modifier", "fr_FR.ISO-8859-15@euro",
                   1252},
        LocaleCase{"unknown_language", "xx_YY.UTF-8", 1252},
        LocaleCase{"locale_path", "/usr/lib/locale/ja_JP", 1252},
        LocaleCase{"chinese_china", "zh_CN.GB18030", 936},
        LocaleCase{"chinese_singapore", "zh_SG.UTF-8", 936},
        LocaleCase{"chinese_bare", "zh", 936},
        LocaleCase{"chinese_taiwan", "zh_TW.Big5", 950},
        LocaleCase{"chinese_hong_kong", "zh_HK.UTF-8", 950},
        LocaleCase{"chinese_macao", "zh_MO", 950},
        LocaleCase{"chinese_lower_case_territory", "zh_tw", 950},
        LocaleCase{"korean", "ko_KR.EUC-KR", 949},
        LocaleCase{"russian", "ru_RU.KOI8-R", 1251},
        LocaleCase{"ukrainian", "uk_UA.UTF-8", 1251},
        LocaleCase{"belarusian", "be_BY", 1251},
        LocaleCase{"bulgarian", "bg_BG", 1251},
        LocaleCase{"macedonian", "mk_MK", 1251},
        LocaleCase{"kazakh", "kk_KZ", 1251},
        LocaleCase{"kyrgyz", "ky_KG", 1251}, LocaleCase{"tatar", "tt_RU", 1251},
        LocaleCase{"mongolian", "mn_MN", 1251},
        LocaleCase{"serbian_cyrillic", "sr_RS.UTF-8", 1251},
        LocaleCase{"serbian_latin_modifier", "sr_RS@latin", 1250},
        LocaleCase{"serbian_latin_modifier_after_codeset", "sr_RS.UTF-8@latin",
                   1250},
        LocaleCase{"serbian_montenegro_latin", "sr_ME.UTF-8", 1250},
        LocaleCase{"uzbek_latin", "uz_UZ.UTF-8", 1254},
        LocaleCase{"uzbek_cyrillic_modifier", "uz_UZ@cyrillic", 1251},
        LocaleCase{"polish", "pl_PL.UTF-8", 1250},
        LocaleCase{"czech", "cs_CZ", 1250}, LocaleCase{"slovak", "sk_SK", 1250},
        LocaleCase{"hungarian", "hu_HU", 1250},
        LocaleCase{"slovenian", "sl_SI", 1250},
        LocaleCase{"croatian", "hr_HR", 1250},
        LocaleCase{"bosnian_latin", "bs_BA", 1250},
        LocaleCase{"romanian", "ro_RO", 1250},
        LocaleCase{"albanian", "sq_AL", 1250},
        LocaleCase{"greek", "el_GR.UTF-8", 1253},
        LocaleCase{"turkish", "tr_TR.UTF-8", 1254},
        LocaleCase{"azerbaijani", "az_AZ", 1254},
        LocaleCase{"hebrew", "he_IL.UTF-8", 1255},
        LocaleCase{"hebrew_old_code", "iw_IL", 1255},
        LocaleCase{"arabic", "ar_EG.UTF-8", 1256},
        LocaleCase{"persian", "fa_IR", 1256}, LocaleCase{"urdu", "ur_PK", 1256},
        LocaleCase{"estonian", "et_EE", 1257},
        LocaleCase{"latvian", "lv_LV", 1257},
        LocaleCase{"lithuanian", "lt_LT", 1257},
        LocaleCase{"vietnamese", "vi_VN", 1258},
        LocaleCase{"thai", "th_TH.UTF-8", 874}),
    [](const auto& info) { return std::string(info.param.name); });

// The three pointers stand for LC_ALL, LC_CTYPE and LANG; nullptr is an unset variable, distinct
// from an empty string.
struct EnvironmentCase {
  std::string_view name;
  const char *lc_all, *lc_ctype, *lang;
  std::string_view chosen;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class CtypeLocaleNameTest : public ::testing::TestWithParam<EnvironmentCase> {};

// The first of LC_ALL, LC_CTYPE and LANG that is set and non-empty wins. "C" counts as a real
// value, and when none qualifies the result is empty.
TEST_P(CtypeLocaleNameTest, FirstSetAndNonEmpty) {
  const EnvironmentCase& c = GetParam();
  EXPECT_EQ(c.chosen, CtypeLocaleName(c.lc_all, c.lc_ctype, c.lang));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CtypeLocaleNameTest,
    ::testing::Values(
        EnvironmentCase{"all_unset", nullptr, nullptr, nullptr, ""},
        EnvironmentCase{"all_empty", "", "", "", ""},
        EnvironmentCase{"lang_only", nullptr, nullptr, "ja_JP.UTF-8",
                        "ja_JP.UTF-8"},
        EnvironmentCase{"ctype_before_lang", nullptr, "ru_RU", "ja_JP",
                        "ru_RU"},
        EnvironmentCase{"all_before_ctype", "el_GR", "ru_RU", "ja_JP", "el_GR"},
        EnvironmentCase{"empty_all_is_skipped", "", "ru_RU", "ja_JP", "ru_RU"},
        EnvironmentCase{"empty_ctype_is_skipped", nullptr, "", "ja_JP",
                        "ja_JP"},
        EnvironmentCase{"c_counts_as_set", "C", "ru_RU", "ja_JP", "C"}),
    [](const auto& info) { return std::string(info.param.name); });

// A child process started with LC_ALL=ja_JP.UTF-8 (a locale this machine
// need not have) reports 932; the parent's value doesn't follow later changes
// of its environment.
TEST(GetACPDeathTest, ReadsTheEnvironmentOfStartUp) {
  // The threadsafe style re-executes the test binary for each EXPECT_EXIT, so each child is a new
  // process started with the environment as it is at that moment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The value read first; the check below shows that setting LC_ALL in this process leaves GetACP
  // unchanged.
  const int at_start = GetACP();
  const char* old = std::getenv("LC_ALL");
  const std::optional<std::string> saved =
      old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(at_start, GetACP());
  // The child's exit code carries the comparison: 0 only when GetACP, in a child started under
  // ja_JP.UTF-8, is 932.
  EXPECT_EXIT(std::exit(GetACP() == 932 ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
  ::setenv("LC_ALL", "el_GR.UTF-8", 1);
  // A second child, started after the switch to a Greek locale, must report 1253, so each child
  // reads its own start-up environment.
  EXPECT_EXIT(std::exit(GetACP() == 1253 ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
  // Restores the parent's LC_ALL, unsetting it when there was none, so later tests are not
  // affected.
  if (saved) {
    ::setenv("LC_ALL", saved->c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

// --- iconv, as the yardstick ------------------------------------------------

// A converter from `from` to UTF-8; a failure of the test when iconv has none.
Iconv OpenToUtf8(const char* from) {
  // The converter is returned even when it failed to open, so each caller stops itself with
  // ASSERT_TRUE(cd).
  Iconv cd = OpenIconv("UTF-8", from);
  if (!cd) ADD_FAILURE() << "iconv can't open " << from;
  return cd;
}

// What iconv makes of `bytes` as a whole; nullopt when it rejects them.
std::optional<std::string> IconvWhole(const Iconv& cd, std::string_view bytes) {
  // Room for four output bytes per input byte plus 16: for a two-byte pair, 24 bytes.
  std::string out(16 + 4 * bytes.size(), '\0');
  const std::optional<std::size_t> written =
      IconvInto(cd, bytes, out.data(), out.size());
  // If iconv rejects any part of the input, the whole call gives nullopt, never a partial string.
  if (!written) return std::nullopt;
  out.resize(*written);
  return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), one per code point: E3 83 BB counts
// 1.
std::size_t CodePointCount(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

const std::string kMiddleDot = Hex("E3 83 BB");  // U+30FB

// Between the two lead ranges, A0-DF are single bytes.
bool IsLead932(unsigned byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// --- code page 932 ----------------------------------------------------------

TEST(Cp932, EveryPairAsIconvReadsIt) {
  // Every lead with every trail but zero must agree with iconv wherever iconv reads the pair as
  // one character; anything else must be U+30FB. That is 60 leads times 255 trails, 15,300 pairs.
  const Iconv cd = OpenToUtf8("CP932");
  ASSERT_TRUE(cd);
  int defined = 0;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsLead932(lead)) continue;
    for (unsigned trail = 0x01; trail <= 0xFF; ++trail) {
      const std::string pair = {static_cast<char>(lead),
                                static_cast<char>(trail)};
      const std::optional<std::string> expected = IconvWhole(cd, pair);
      const std::string actual = AnsiToUtf8(pair, 932);
      // A pair that iconv rejects, or reads as more than one character, counts as undefined here.
      if (expected && CodePointCount(*expected) == 1) {
        ++defined;
        // ASSERT stops at the first wrong pair, so a wrong table gives one message rather than
        // thousands.
        ASSERT_EQ(ToHex(*expected), ToHex(actual)) << "pair " << ToHex(pair);
      } else {
        ASSERT_EQ(ToHex(kMiddleDot), ToHex(actual)) << "pair " << ToHex(pair);
      }
    }
  }
  // JIS X 0208 with the NEC and IBM extensions and the user-defined area.
  EXPECT_GT(defined, 7000 + 1880);
}

TEST(Cp932, EverySingleByteAsIconvReadsIt) {
  const Iconv cd = OpenToUtf8("CP932");
  ASSERT_TRUE(cd);
  for (unsigned byte = 0x00; byte <= 0xFF; ++byte) {
    // Lead bytes are left out here; alone they fall under the lead-at-end rule tested with the
    // Invalid cases.
    if (IsLead932(byte)) continue;
    const std::string one(1, static_cast<char>(byte));
    const std::optional<std::string> expected = IconvWhole(cd, one);
    if (!expected) continue;  // Windows' own readings: Invalid/Cp932Test below
    EXPECT_EQ(ToHex(*expected), ToHex(AnsiToUtf8(one, 932)))
        << "byte " << ToHex(one);
  }
}

struct ConversionCase {
  std::string_view name, in, out;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<ConversionCase>& info) {
  return std::string(info.param.name);
}

class Cp932Test : public ::testing::TestWithParam<ConversionCase> {};

// One fixture serves both the Microsoft table cases and the invalid input cases; in and out are
// written in hex.
TEST_P(Cp932Test, ReadsAsWindows) {
  EXPECT_BYTES_EQ(Hex(GetParam().out), AnsiToUtf8(Hex(GetParam().in), 932));
}

// Where the Microsoft table differs from Shift_JIS, and the half-width kana.
INSTANTIATE_TEST_SUITE_P(
    MicrosoftTable, Cp932Test,
    ::testing::Values(
        ConversionCase{"empty", "", ""},
        ConversionCase{"backslash_not_yen", "5C", "5C"},
        ConversionCase{"tilde_not_overline", "7E", "7E"},
        ConversionCase{"wave_dash_is_fullwidth_tilde", "81 60", "EF BD 9E"},
        ConversionCase{"fullwidth_reverse_solidus", "81 5F", "EF BC BC"},
        ConversionCase{"parallel_to", "81 61", "E2 88 A5"},
        ConversionCase{"fullwidth_hyphen_minus", "81 7C", "EF BC 8D"},
        ConversionCase{"fullwidth_cent", "81 91", "EF BF A0"},
        ConversionCase{"fullwidth_pound", "81 92", "EF BF A1"},
        ConversionCase{"fullwidth_not", "81 CA", "EF BF A2"},
        ConversionCase{"nec_circled_one", "87 40", "E2 91 A0"},
        ConversionCase{"nec_selected_ibm_kanji", "ED 40", "E7 BA 8A"},
        ConversionCase{"ibm_small_roman_one", "FA 40", "E2 85 B0"},
        ConversionCase{"user_defined_area_start", "F0 40", "EE 80 80"},
        ConversionCase{"halfwidth_ideographic_full_stop", "A1", "EF BD A1"},
        ConversionCase{"halfwidth_katakana_a", "B1", "EF BD B1"},
        ConversionCase{"halfwidth_semi_voiced_mark", "DF", "EF BE 9F"},
        ConversionCase{"word_kaidoku", "89 F0 93 C7", "E8 A7 A3 E8 AA AD"},
        ConversionCase{"zero_bytes_are_characters", "41 00 00 42",
                       "41 00 00 42"},
        ConversionCase{"ascii_run_then_kanji",
                       "3C 68 74 6D 6C 3E 0A 3C 70 3E 89 F0",
                       "3C 68 74 6D 6C 3E 0A 3C 70 3E E8 A7 A3"}),
    CaseName);

// Invalid input never fails. A lead byte (81-9F, E0-FC) takes the next byte
// as its pair unless that byte is zero; an undefined pair, or a lead byte at
// the end, gives U+30FB; a lead byte before a zero gives U+30FB and the zero
// is then read on its own as U+0000.
INSTANTIATE_TEST_SUITE_P(
    Invalid, Cp932Test,
    ::testing::Values(
        ConversionCase{"byte_80", "80", "C2 80"},
        ConversionCase{"byte_a0", "A0", "EF A3 B0"},
        ConversionCase{"byte_fd", "FD", "EF A3 B1"},
        ConversionCase{"byte_fe", "FE", "EF A3 B2"},
        ConversionCase{"byte_ff", "FF", "EF A3 B3"},
        ConversionCase{"lead_at_end", "41 81", "41 E3 83 BB"},
        ConversionCase{"lone_lead", "E0", "E3 83 BB"},
        ConversionCase{"lead_then_zero", "81 00", "E3 83 BB 00"},
        ConversionCase{"lead_then_zero_then_text", "89 00 41",
                       "E3 83 BB 00 41"},
        ConversionCase{"lead_zero_lead_pair", "89 00 89 F0",
                       "E3 83 BB 00 E8 A7 A3"},
        ConversionCase{"undefined_pair_85", "85 40", "E3 83 BB"},
        ConversionCase{"undefined_pair_eb", "EB 40", "E3 83 BB"},
        ConversionCase{"undefined_trail_7f", "81 7F 41", "E3 83 BB 41"},
        ConversionCase{"undefined_trail_fd", "81 FD 41", "E3 83 BB 41"},
        ConversionCase{"lead_takes_space", "81 20 41", "E3 83 BB 41"},
        ConversionCase{"lead_takes_lead", "81 81 81", "EF BC 9D E3 83 BB"},
        ConversionCase{"lead_takes_kana_range_byte", "81 AD 41", "E3 83 BB 41"},
        ConversionCase{"two_bad_bytes_then_pair", "FF 80 89 F0",
                       "EF A3 B3 C2 80 E8 A7 A3"}),
    CaseName);

// --- streaming --------------------------------------------------------------

std::string FedInPieces(std::string_view bytes, int code_page,
                        std::initializer_list<std::size_t> cuts) {
  // Feeds the bytes in pieces split at the given cuts, which must be ascending and no larger than
  // the input; equal cuts make an empty piece. With "89 F0" and cuts {1}, 89 is fed alone and held
  // as a waiting lead, then F0 completes the pair.
  AnsiDecoder decoder(code_page);
  std::string utf8;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    decoder.Feed(bytes.substr(from, cut - from), utf8);
    from = cut;
  }
  decoder.Feed(bytes.substr(from), utf8);
  // Finish flushes a lead still waiting at the end, as the whole call would read it.
  decoder.Finish(utf8);
  return utf8;
}

struct StreamCase {
  std::string_view name, in;
  int code_page;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

// Every single cut and every pair of cuts, empty pieces included, must give exactly what
// AnsiToUtf8 gives on the whole input. For the 28 bytes of cp932_mixed, that is 29 single cuts and
// 435 pairs.
TEST_P(StreamTest, EverySplitGivesTheWholeCall) {
  const std::string in = Hex(GetParam().in);
  const int code_page = GetParam().code_page;
  const std::string whole = AnsiToUtf8(in, code_page);
  for (std::size_t i = 0; i <= in.size(); ++i) {
    EXPECT_BYTES_EQ(whole, FedInPieces(in, code_page, {i})) << "cut at " << i;
    for (std::size_t j = i; j <= in.size(); ++j) {
      // ASSERT ends the test at the first failing pair, so one fault does not flood the log.
      ASSERT_EQ(ToHex(whole), ToHex(FedInPieces(in, code_page, {i, j})))
          << "cuts at " << i << ", " << j;
    }
  }
}

// The double-byte inputs hold leads before zeros, leads in a row and a lead at the end: the places
// where a cut can fall between a lead and what follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamTest,
    ::testing::Values(
        StreamCase{"cp932_mixed",
                   "3C 70 3E 89 F0 93 C7 81 00 41 42 43 44 45 46 47 48 49 "
                   "81 20 85 40 A1 FF 80 88 9F 81",
                   932},
        StreamCase{"cp932_leads_in_a_row", "81 81 81 81 81 00 81", 932},
        StreamCase{"cp936_mixed", "C4 E3 BA C3 00 81 00 80 FF 41 81", 936},
        StreamCase{"cp1252", "80 81 00 41 FF", 1252}),
    [](const auto& info) { return std::string(info.param.name); });

// Finish gives U+30FB for the lead left waiting and clears it. The next Feed of 89 F0 then starts
// fresh and reads one character, and a Finish with nothing waiting adds nothing.
TEST(AnsiDecoder, FinishResetsForTheNextInput) {
  AnsiDecoder decoder(932);
  EXPECT_BYTES_EQ("", decoder.Feed(Hex("89")));
  EXPECT_BYTES_EQ(kMiddleDot, decoder.Finish());
  EXPECT_BYTES_EQ(Hex("E8 A7 A3"), decoder.Feed(Hex("89 F0")));
  EXPECT_BYTES_EQ("", decoder.Finish());
}

// An empty piece between a lead and its trail must neither drop nor flush the waiting lead.
TEST(AnsiDecoder, EmptyPieceKeepsTheWaitingLead) {
  AnsiDecoder decoder(932);
  std::string utf8;
  decoder.Feed(Hex("89"), utf8);
  decoder.Feed("", utf8);
  decoder.Feed(Hex("F0"), utf8);
  decoder.Finish(utf8);
  EXPECT_BYTES_EQ(Hex("E8 A7 A3"), utf8);
}

// Windows' rules written out plainly, with iconv reading each character: the
// yardstick for random input, which also runs the fast path over ASCII.
std::string Reference932(const Iconv& cd, std::string_view in) {
  // What Windows reads for the single bytes iconv rejects: 80, A0, FD, FE and FF, in that order.
  std::string out;
  const std::string bad_single[] = {Hex("C2 80"), Hex("EF A3 B0"),
                                    Hex("EF A3 B1"), Hex("EF A3 B2"),
                                    Hex("EF A3 B3")};
  for (std::size_t i = 0; i < in.size();) {
    const auto byte = static_cast<unsigned char>(in[i]);
    if (IsLead932(byte)) {
      // A lead at the end, or before a zero, gives U+30FB and consumes only itself, so the zero is
      // read next on its own.
      if (i + 1 == in.size() || in[i + 1] == '\0') {
        out += kMiddleDot;
        ++i;
        continue;
      }
      const auto c = IconvWhole(cd, in.substr(i, 2));
      // The same rule as in EveryPairAsIconvReadsIt: only a single character from iconv counts as
      // defined.
      out += c && CodePointCount(*c) == 1 ? *c : kMiddleDot;
      i += 2;
      continue;
    }
    if (const auto c = IconvWhole(cd, in.substr(i, 1))) {
      out += *c;
    } else {
      // Reached only for bytes iconv rejects. 80 takes slot 0, A0 slot 1, and FD, FE, FF take
      // FD−FB = 2, then 3 and 4.
      const int slot = byte == 0x80 ? 0 : byte == 0xA0 ? 1 : byte - 0xFB;
      out += bad_single[slot];
    }
    ++i;
  }
  return out;
}

TEST(Cp932, RandomPagesAsTheReference) {
  const Iconv cd = OpenToUtf8("CP932");
  ASSERT_TRUE(cd);
  // A fixed seed makes every run check the same 200 pages.
  std::mt19937 rng(932);
  // kind picks what comes next: 0-3 a printable ASCII byte, 4-7 a lead from 88-8F with a trail, 8
  // a zero, 9 any byte at all.
  std::uniform_int_distribution<int> kind(0, 9), any(0, 255), ascii(0x20, 0x7E);
  for (int round = 0; round < 200; ++round) {
    std::string page;
    const std::size_t size =
        std::uniform_int_distribution<std::size_t>(0, 300)(rng);
    // A pair can overshoot the drawn size by one byte, so a page has at most 301 bytes.
    while (page.size() < size) {
      const int k = kind(rng);
      if (k < 4) {
        page += static_cast<char>(ascii(rng));  // markup runs
      } else if (k < 8) {
        page += static_cast<char>(0x88 + any(rng) % 8);  // kanji leads
        // any % 0xBD runs from 0 to 0xBC, so trails run from 40 to FC.
        page += static_cast<char>(0x40 + any(rng) % 0xBD);
      } else if (k == 8) {
        page += '\0';
      } else {
        page += static_cast<char>(any(rng));
      }
    }
    // A tight copy, so that a read past the end shows under AddressSanitizer.
    const auto tight = std::make_unique<char[]>(page.size());
    std::copy(page.begin(), page.end(), tight.get());
    const std::string_view in(tight.get(), page.size());
    // Both readings run over the same tight view, so neither can read past the page.
    ASSERT_EQ(ToHex(Reference932(cd, in)), ToHex(AnsiToUtf8(in, 932)))
        << "page " << ToHex(page);
  }
}

// --- other code pages -------------------------------------------------------

class OtherCodePageTest
    : public ::testing::TestWithParam<std::tuple<int, ConversionCase>> {};

TEST_P(OtherCodePageTest, ReadsAsWindows) {
  // The code page comes from the first value list of each Combine, the case from the second.
  const auto& [code_page, c] = GetParam();
  EXPECT_BYTES_EQ(Hex(c.out), AnsiToUtf8(Hex(c.in), code_page));
}

INSTANTIATE_TEST_SUITE_P(
    Cp1252, OtherCodePageTest,
    ::testing::Combine(
        ::testing::Values(1252),
        ::testing::Values(
            ConversionCase{"euro", "80", "E2 82 AC"},
            ConversionCase{"undefined_81_as_c1", "81", "C2 81"},
            ConversionCase{"undefined_8d_9d", "8D 9D", "C2 8D C2 9D"},
            ConversionCase{"y_diaeresis_9f", "9F", "C5 B8"},
            ConversionCase{"latin1_half", "A9 E9 FF", "C2 A9 C3 A9 C3 BF"},
            ConversionCase{"zero", "41 00", "41 00"},
            ConversionCase{"kaidoku_bytes_as_latin", "89 F0 93 C7",
                           "E2 80 B0 C3 B0 E2 80 9C C3 87"})),
    [](const auto& info) { return std::string(std::get<1>(info.param).name); });

// Unlike 932, an undefined or incomplete pair here gives '?' (3F), and a lead before a zero gives
// '?' while the zero is kept.
INSTANTIATE_TEST_SUITE_P(
    Cp936, OtherCodePageTest,
    ::testing::Combine(
        ::testing::Values(936),
        ::testing::Values(
            ConversionCase{"ni_hao", "C4 E3 BA C3", "E4 BD A0 E5 A5 BD"},
            ConversionCase{"gbk_extension", "81 40", "E4 B8 82"},
            ConversionCase{"euro_single_byte", "80", "E2 82 AC"},
            ConversionCase{"byte_ff", "FF", "EF A3 B5"},
            ConversionCase{"lead_at_end", "41 C4", "41 3F"},
            ConversionCase{"lead_then_zero", "C4 00 41", "3F 00 41"},
            ConversionCase{"undefined_trail", "81 7F 41", "3F 41"},
            ConversionCase{"lead_takes_space", "C4 20", "3F"},
            // The user-defined areas, in private use from U+E000, in the
            // order of Microsoft's table (not of the bytes).
            ConversionCase{"user_defined_aaa1", "AA A1", "EE 80 80"},
            ConversionCase{"user_defined_affe", "AF FE", "EE 88 B3"},
            ConversionCase{"user_defined_f8a1", "F8 A1", "EE 88 B4"},
            ConversionCase{"user_defined_fefe", "FE FE", "EE 93 85"},
            ConversionCase{"user_defined_a140", "A1 40", "EE 93 86"},
            ConversionCase{"user_defined_a1a0", "A1 A0", "EE 94 A5"},
            ConversionCase{"unassigned_a2ab", "A2 AB", "EE 9D A6"},
            ConversionCase{"unassigned_a6f3", "A6 F3", "EE 9E 96"},
            ConversionCase{"unassigned_fe50", "FE 50", "EE A0 95"},
            ConversionCase{"last_private_use_fea0", "FE A0", "EE A1 A4"},
            ConversionCase{"small_roman_ten_beside_them", "A2 AA",
                           "E2 85 B9"})),
    [](const auto& info) { return std::string(std::get<1>(info.param).name); });

// 949's user-defined pairs read from U+E000 up, while undefined pairs around them read as '?'.
INSTANTIATE_TEST_SUITE_P(
    Cp949, OtherCodePageTest,
    ::testing::Combine(
        ::testing::Values(949),
        ::testing::Values(
            ConversionCase{"byte_ff", "FF", "EF A3 B7"},
            ConversionCase{"user_defined_c9a1", "C9 A1", "EE 80 80"},
            ConversionCase{"user_defined_c9fe", "C9 FE", "EE 81 9D"},
            ConversionCase{"user_defined_fea1", "FE A1", "EE 81 9E"},
            ConversionCase{"user_defined_fefe", "FE FE", "EE 82 BB"},
            ConversionCase{"undefined_c941", "C9 41", "3F"},
            ConversionCase{"undefined_c9a0", "C9 A0", "3F"},
            ConversionCase{"undefined_fe7f", "FE 7F", "3F"})),
    [](const auto& info) { return std::string(std::get<1>(info.param).name); });

// 950's private-use run starts with U+E000 at FA 40, not at 81 40; C8 FE is read as private use as
// iconv reads it.
INSTANTIATE_TEST_SUITE_P(
    Cp950, OtherCodePageTest,
    ::testing::Combine(
        ::testing::Values(950),
        ::testing::Values(
            ConversionCase{"byte_ff", "FF", "EF A3 B8"},
            ConversionCase{"user_defined_8140", "81 40", "EE BA B8"},
            ConversionCase{"user_defined_817e", "81 7E", "EE BB B6"},
            ConversionCase{"user_defined_81a1", "81 A1", "EE BB B7"},
            ConversionCase{"user_defined_8e40", "8E 40", "EE 8C 91"},
            ConversionCase{"user_defined_a0fe", "A0 FE", "EE BA B7"},
            ConversionCase{"user_defined_fa40", "FA 40", "EE 80 80"},
            ConversionCase{"user_defined_fefe", "FE FE", "EE 8C 90"},
            ConversionCase{"iconv_private_use_c8fe", "C8 FE", "EF A1 88"},
            ConversionCase{"undefined_8180", "81 80", "3F"},
            ConversionCase{"undefined_fe7f", "FE 7F", "3F"})),
    [](const auto& info) { return std::string(std::get<1>(info.param).name); });

// Every byte that glibc's converters lack and Windows reads, and neighbours
// that they do read.
INSTANTIATE_TEST_SUITE_P(
    Cp874, OtherCodePageTest,
    ::testing::Combine(
        ::testing::Values(874),
        ::testing::Values(ConversionCase{"private_use_db_de", "DB DC DD DE",
                                         "EF A3 81 EF A3 82 EF A3 83 EF A3 84"},
                          ConversionCase{"private_use_fc_ff", "FC FD FE FF",
                                         "EF A3 85 EF A3 86 EF A3 87 EF A3 88"},
                          ConversionCase{"thai_beside_them", "DA DF",
                                         "E0 B8 BA E0 B8 BF"})),
    [](const auto& info) { return std::string(std::get<1>(info.param).name); });

INSTANTIATE_TEST_SUITE_P(
    Cp1253, OtherCodePageTest,
    ::testing::Combine(
        ::testing::Values(1253),
        ::testing::Values(ConversionCase{"private_use_aa_d2_ff", "AA D2 FF",
                                         "EF A3 B9 EF A3 BA EF A3 BB"},
                          ConversionCase{"latin1_beside_them", "A9 AB",
                                         "C2 A9 C2 AB"})),
    [](const auto& info) { return std::string(std::get<1>(info.param).name); });

INSTANTIATE_TEST_SUITE_P(
    Cp1255, OtherCodePageTest,
    ::testing::Combine(
        ::testing::Values(1255),
        ::testing::Values(
            ConversionCase{"holam_haser_for_vav_ca", "CA", "D6 BA"},
            ConversionCase{"private_use_d9_df", "D9 DA DB DC DD DE DF",
                           "EF A2 8D EF A2 8E EF A2 8F EF A2 90 EF A2 91 "
                           "EF A2 92 EF A2 93"},
            ConversionCase{"private_use_fb_fc_ff", "FB FC FF",
                           "EF A2 94 EF A2 95 EF A2 96"},
            ConversionCase{"points_beside_them", "C9 CB", "D6 B9 D6 BB"})),
    [](const auto& info) { return std::string(std::get<1>(info.param).name); });

INSTANTIATE_TEST_SUITE_P(
    Cp1257, OtherCodePageTest,
    ::testing::Combine(
        ::testing::Values(1257),
        ::testing::Values(
            ConversionCase{"private_use_a1_a5", "A1 A5", "EF A3 BC EF A3 BD"},
            ConversionCase{"latin1_beside_them", "A0 A4", "C2 A0 C2 A4"})),
    [](const auto& info) { return std::string(std::get<1>(info.param).name); });

// Windows reads a base letter and a combining mark as two characters: no
// composition, unlike glibc's stateful 1255 and 1258 converters.
INSTANTIATE_TEST_SUITE_P(
    Cp1258, OtherCodePageTest,
    ::testing::Combine(::testing::Values(1258),
                       ::testing::Values(ConversionCase{"no_composition",
                                                        "61 EC", "61 CC 81"})),
    [](const auto& info) { return std::string(std::get<1>(info.param).name); });

// Every byte of each single-byte code page reads as iconv reads it alone, or
// where iconv knows none, as the code point of the same value; but for the
// bytes that Windows reads as characters of its own (the Cp874, Cp1253,
// Cp1255 and Cp1257 cases above).
struct SingleByteCase {
  // code_page is Windows' number and iconv_name the converter to compare with. windows_own lists,
  // in hex, the bytes Windows reads as its own characters; they are skipped here.
  int code_page;
  const char* iconv_name;
  std::string_view windows_own;  // hex
};

void PrintTo(const SingleByteCase& c, std::ostream* os) {
  *os << "cp" << c.code_page;
}

class SingleByteCodePageTest : public ::testing::TestWithParam<SingleByteCase> {
};

TEST_P(SingleByteCodePageTest, EveryByte) {
  const auto& [code_page, iconv_name, windows_own] = GetParam();
  const Iconv cd = OpenToUtf8(iconv_name);
  ASSERT_TRUE(cd);
  const std::string skipped = Hex(windows_own);
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    // Each skipped byte's reading is pinned by the explicit cases for its code page.
    if (skipped.find(one) != std::string::npos) continue;
    const std::optional<std::string> by_iconv = IconvWhole(cd, one);
    // Without an iconv reading, a byte below 80 stands for itself, and one above for the code
    // point of its own value. For 81, C0|(81>>6) = C2 and 80|(81&3F) = 81, giving C2 81 as in
    // undefined_81_as_c1.
    const std::string expected =
        by_iconv      ? *by_iconv
        : byte < 0x80 ? one
                      : std::string{static_cast<char>(0xC0 | (byte >> 6)),
                                    static_cast<char>(0x80 | (byte & 0x3F))};
    EXPECT_EQ(ToHex(expected), ToHex(AnsiToUtf8(one, code_page)))
        << "code page " << code_page << ", byte " << ToHex(one);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SingleByteCodePageTest,
    ::testing::Values(SingleByteCase{874, "CP874", "DB DC DD DE FC FD FE FF"},
                      SingleByteCase{1250, "CP1250", ""},
                      SingleByteCase{1251, "CP1251", ""},
                      SingleByteCase{1252, "CP1252", ""},
                      SingleByteCase{1253, "CP1253", "AA D2 FF"},
                      SingleByteCase{1254, "CP1254", ""},
                      SingleByteCase{1255, "CP1255",
                                     "CA D9 DA DB DC DD DE DF FB FC FF"},
                      SingleByteCase{1256, "CP1256", ""},
                      SingleByteCase{1257, "CP1257", "A1 A5"},
                      SingleByteCase{1258, "CP1258", ""}),
    [](const auto& info) {
      // Test names become cp874, cp1250 and so on.
      return "cp" + std::to_string(info.param.code_page);
    });

// The UTF-8 of a code point of the Basic Multilingual Plane.
std::string Utf8Of(char32_t c) {
  // Only the one-, two- and three-byte forms, so the code point must be below U+10000. U+30FB
  // gives E3, 83, BB.
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  if (c < 0x800) {
    return {static_cast<char>(0xC0 | (c >> 6)),
            static_cast<char>(0x80 | (c & 0x3F))};
  }
  return {static_cast<char>(0xE0 | (c >> 12)),
          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

// The code point of three-byte UTF-8, or 0 for another length.
char32_t CodePointOf3(std::string_view utf8) {
  // Returning 0 for other lengths puts such output below U+E000, so the test below skips it.
  if (utf8.size() != 3) return 0;
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(utf8[i]));
  };
  // E3 83 BB gives 3<<12 | 3<<6 | 3B = 0x30FB.
  return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
}

// The user-defined areas of the Chinese and Korean code pages read pair by
// pair as private-use characters from U+E000, each its own, as many as
// Windows' tables list (in 950, 408 of them iconv reads already): a run left
// out of the decoder's list, or one put twice, shows without the tables.
TEST(AnsiDecoder, UserDefinedAreasReadDistinctPrivateUseCharacters) {
  struct Case {
    int code_page, pairs;
    char32_t last;
  };
  // pairs is how many pairs must read as private use, and last the highest code point. Each count
  // fills its run from U+E000 exactly: 0xE864 − 0xE000 + 1 = 2149, and likewise 188 and 6217.
  for (const auto& [code_page, pairs, last] :
       {Case{936, 2149, U'\uE864'}, Case{949, 188, U'\uE0BB'},
        Case{950, 6217, U'\uF848'}}) {
    std::set<char32_t> seen;
    int count = 0;
    // 126 leads times 191 trails, 24,066 pairs per code page.
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        const std::string pair = {static_cast<char>(lead),
                                  static_cast<char>(trail)};
        const char32_t c = CodePointOf3(AnsiToUtf8(pair, code_page));
        // Only the private-use range U+E000-U+F8FF counts.
        if (c < 0xE000 || c > 0xF8FF) continue;
        ++count;
        seen.insert(c);
      }
    }
    EXPECT_EQ(pairs, count) << "code page " << code_page;
    // A set as large as the count means no character is shared by two pairs; with the first and
    // last checked below, the run has no gap.
    EXPECT_EQ(pairs, std::ssize(seen)) << "code page " << code_page;
    ASSERT_FALSE(seen.empty()) << "code page " << code_page;
    EXPECT_EQ(U'\uE000', *seen.begin()) << "code page " << code_page;
    EXPECT_EQ(last, *seen.rbegin()) << "code page " << code_page;
  }
}

// --- Microsoft's best-fit tables
// -----------------------------------------------

// What MultiByteToWideChar reads, as bestfitN.txt lists it.
struct BestFitTable {
  // '?' until a CPINFO line gives the file's own default.
  char32_t default_char = U'?';
  std::map<unsigned, char32_t> single;  // by byte
  // Lead 81 with trail 40 gives the key 0x8140.
  std::map<unsigned, char32_t> pairs;   // by lead << 8 | trail
  std::set<unsigned> leads;
};

// CPINFO's third field is the default character; MBTABLE lists the single
// bytes, and each DBCSTABLE (";LeadByte = 0xLL") the pairs of one lead. The
// other sections (DBCSRANGE, WCTABLE for the other direction) are passed
// over. Nullopt when there is no such file.
std::optional<BestFitTable> ReadBestFit(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  BestFitTable table;
  enum class Section { kOther, kSingle, kPairs } section = Section::kOther;
  unsigned lead = 0;
  for (std::string line; std::getline(file, line);) {
    // The text after ';' is kept apart, since a DBCSTABLE line names its lead there; the part
    // before it is split into words.
    const std::size_t semicolon = line.find(';');
    const std::string comment =
        semicolon == std::string::npos ? "" : line.substr(semicolon + 1);
    std::istringstream words(line.substr(0, semicolon));
    std::string first, second, third;
    // Blank and comment-only lines are skipped and keep the current section.
    if (!(words >> first)) continue;
    words >> second >> third;
    if (first == "CPINFO") {
      // The third word of CPINFO is the default character in hex.
      table.default_char =
          static_cast<char32_t>(std::stoul(third, nullptr, 16));
      section = Section::kOther;
    } else if (first == "MBTABLE") {
      section = Section::kSingle;
    } else if (first == "DBCSTABLE") {
      section = Section::kPairs;
      lead = static_cast<unsigned>(
          std::stoul(comment.substr(comment.find("0x")), nullptr, 16));
      table.leads.insert(lead);
    } else if (first.starts_with("0x") && section != Section::kOther) {
      const auto at = static_cast<unsigned>(std::stoul(first, nullptr, 16));
      const auto c = static_cast<char32_t>(std::stoul(second, nullptr, 16));
      if (section == Section::kSingle) {
        table.single[at] = c;
      } else {
        table.pairs[lead << 8 | at] = c;
      }
    } else if (!first.starts_with("0x")) {
      section = Section::kOther;
    }
  }
  return table;
}

class BestFitTest : public ::testing::TestWithParam<int> {};

// Every single byte, every lead byte at the end, and every lead with every
// trail but zero (whose rule the Cp932 and Cp936 cases hold).
TEST_P(BestFitTest, EveryByteAndPairAsWindowsTableReadsThem) {
  const int code_page = GetParam();
  // KAIDOKU_BESTFIT_DIR is a macro given by the build.
  const std::string path = std::string(KAIDOKU_BESTFIT_DIR) + "/bestfit" +
                           std::to_string(code_page) + ".txt";
  const std::optional<BestFitTable> table = ReadBestFit(path);
  if (!table) {
    GTEST_SKIP() << "no " << path
                 << " (Microsoft's best-fit table, kept beside the checkout)";
  }
  ASSERT_FALSE(table->single.empty()) << path << " has no MBTABLE";
  int mismatches = 0;
  // Every mismatch is counted, but only the first ten are reported, so a wrong table does not
  // print thousands of failures.
  const auto check = [&](std::string_view bytes, char32_t windows) {
    const std::string ours = AnsiToUtf8(bytes, code_page);
    if (ours != Utf8Of(windows) && ++mismatches <= 10) {
      ADD_FAILURE() << "code page " << code_page << ", " << ToHex(bytes) << ": "
                    << ToHex(ours) << ", Windows " << ToHex(Utf8Of(windows));
    }
  };
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    // A lead alone at the end reads as the default character. Each trail from 01 to FF reads as
    // listed, or as the default when the table lists none.
    if (table->leads.contains(byte)) {
      check(one, table->default_char);
      for (unsigned trail = 0x01; trail <= 0xFF; ++trail) {
        const auto found = table->pairs.find(byte << 8 | trail);
        check(one + static_cast<char>(trail), found == table->pairs.end()
                                                  ? table->default_char
                                                  : found->second);
      }
    } else if (const auto found = table->single.find(byte);
               found != table->single.end()) {
      check(one, found->second);
    } else {
      // A byte that is neither a lead nor in MBTABLE leaves the file without a full reading, and
      // fails the test.
      ADD_FAILURE() << path << " gives no reading of byte " << ToHex(one);
    }
  }
  EXPECT_EQ(0, mismatches) << "bytes and pairs read otherwise than in " << path;
}

INSTANTIATE_TEST_SUITE_P(Windows, BestFitTest,
                         ::testing::Values(874, 932, 936, 949, 950, 1250, 1251,
                                           1252, 1253, 1254, 1255, 1256, 1257,
                                           1258),
                         [](const auto& info) {
                           return "cp" + std::to_string(info.param);
                         });

TEST(AnsiDecoder, UnsupportedCodePagesAreRefused) {
  // Neither the constructor nor AnsiToUtf8 may accept these code pages, not even with empty input;
  // both throw std::invalid_argument.
  for (const int code_page : {0, 1, 437, 850, 1200, 1259, 20932, 65001, -1}) {
    EXPECT_FALSE(IsSupportedCodePage(code_page)) << code_page;
    EXPECT_THROW(AnsiDecoder{code_page}, std::invalid_argument) << code_page;
    EXPECT_THROW(AnsiToUtf8("", code_page), std::invalid_argument) << code_page;
  }
  // The fourteen code pages that BestFitTest covers, each of which must construct.
  for (const int code_page : {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253,
                              1254, 1255, 1256, 1257, 1258}) {
    EXPECT_TRUE(IsSupportedCodePage(code_page)) << code_page;
    EXPECT_NO_THROW(AnsiDecoder{code_page}) << code_page;
  }
}

TEST(AnsiDecoder, DoubleByteCodePagesReadTheirText) {
  // 한국 in 949 and 中文 in 950: the tables of the other Asian code pages load.
  EXPECT_BYTES_EQ(Hex("ED 95 9C EA B5 AD"),
                  AnsiToUtf8(Hex("C7 D1 B1 B9"), 949));
  EXPECT_BYTES_EQ(Hex("E4 B8 AD E6 96 87"),
                  AnsiToUtf8(Hex("A4 A4 A4 E5"), 950));
  // As in 936, a lead before a zero gives '?' and keeps the zero, and a lone lead at the end gives
  // '?'.
  EXPECT_BYTES_EQ(Hex("3F 00"), AnsiToUtf8(Hex("B1 00"), 949));
  EXPECT_BYTES_EQ(Hex("3F"), AnsiToUtf8(Hex("A4"), 950));
}

}  // namespace
}  // namespace kaidoku
