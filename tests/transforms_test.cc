// The byte transforms on literal bytes, and the round trip on random pages.
// Pure functions on bytes in memory, run against literal expected bytes and
// against the damage they undo (tests/support/damage.h); nothing needs
// faking.
#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "repair/byte_transforms.h"
#include "tests/support/bytes.h"
#include "tests/support/section_cases.h"

namespace kaidoku {
namespace {

using testing::Hex;
using Case = testing::ByteCase;

// Each case is a name, the input bytes as hex and the bytes Utf8ToLatin1 must give, both decoded
// by Hex before use.
class Utf8ToLatin1Test : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8ToLatin1Test, FoldsPairs) {
  const std::string in = Hex(GetParam().in);
  EXPECT_BYTES_EQ(Hex(GetParam().out), Utf8ToLatin1(in));
}

// The cases fix the arithmetic. After C3, a partner p gives p + 0x40 modulo 256, so 41 gives 81,
// C0 wraps to 00 and FF to 3F, and a following C2 or C3 is taken as the partner. After C2, the
// partner is copied as it is, but a following C2 or C3 drops the first C2 and leads instead. A
// lead with nothing after it yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToLatin1Test,
    ::testing::Values(
        Case{"empty", "", ""},
        Case{"ascii_passes", "41 42 3C 70 3E", "41 42 3C 70 3E"},
        Case{"word_kaidoku", "C2 89 C3 B0 C2 93 C3 87", "89 F0 93 C7"},
        Case{"c3_80", "C3 80", "C0"}, Case{"c3_a0", "C3 A0", "E0"},
        Case{"c3_bf", "C3 BF", "FF"}, Case{"c2_80", "C2 80", "80"},
        Case{"c2_bf", "C2 BF", "BF"},
        Case{"c2_after_c2_is_dropped", "C2 C2 41", "41"},
        Case{"c3_after_c2_leads", "C2 C3 A0", "E0"},
        Case{"ascii_partner_raised", "C3 41", "81"},
        Case{"c2_partner_of_c3", "C3 C2 41", "02 41"},
        Case{"c3_partner_of_c3", "C3 C3 A0", "03 A0"},
        Case{"zero_partner", "C3 00", "40"},
        Case{"c0_partner_gives_zero", "C3 C0", "00"},
        Case{"trailing_c3_vanishes", "41 C3", "41"}, Case{"lone_c2", "C2", ""},
        Case{"lone_c3", "C3", ""},
        Case{"other_lead_bytes_copied", "C4 80 E3 81 82", "C4 80 E3 81 82"},
        Case{"zero_bytes_kept", "00 41 00", "00 41 00"},
        Case{"partner_wraps", "C3 FF C3 BF", "3F FF"},
        Case{"chain_of_c3", "C3 C3 C3 C3 C3", "03 03"}),
    [](const auto& info) { return std::string(info.param.name); });

// C3 C0 folds to a zero, so only running the fold before the zero replacement turns that zero into
// a space; the reverse order would leave 00.
TEST(RepairWholePageTest, IsFoldThenNulToSpace) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"C3 C0", "20"},
      {"00 41 C3 C0 C2 00", "20 41 20 20"},
      {"C2 89 C3 B0 00", "89 F0 20"},
  };
  for (const auto& c : cases) {
    EXPECT_BYTES_EQ(Hex(c.out), RepairWholePage(Hex(c.in))) << c.in;
    EXPECT_BYTES_EQ(Hex(c.out), NulToSpace(Utf8ToLatin1(Hex(c.in)))) << c.in;
  }
}

TEST(NulToSpaceTest, ReplacesEveryZeroAndKeepsTheLength) {
  EXPECT_BYTES_EQ(Hex("20 41 20 20"), NulToSpace(Hex("00 41 00 00")));
  EXPECT_BYTES_EQ("", NulToSpace(""));
  EXPECT_BYTES_EQ(Hex("41 C2 FF"), NulToSpace(Hex("41 C2 FF")));
}

class RepairGarbledSectionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(RepairGarbledSectionsTest, RepairsOnlyGarbledSections) {
  const std::string in = Hex(GetParam().in);
  EXPECT_BYTES_EQ(Hex(GetParam().out), RepairGarbledSections(in));
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairGarbledSectionsTest,
                         ::testing::ValuesIn(testing::kSectionCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// The window is the `>` and the 127 bytes after it.
TEST(RepairGarbledSectionsTest, WindowEndsAt127BytesAfterTheTag) {
  const std::string tag = Hex("3C 48 52 3E");
  const std::string pair = Hex("28 C2 89");
  // The `>` sits at index 3 and 125 filler bytes put `(` at 129 and C2 at 130, the last byte of
  // the window 3..130; one more filler byte in `outside` moves C2 to 131, past it, so nothing
  // changes.
  const std::string inside = tag + std::string(125, 'x') + pair;
  EXPECT_BYTES_EQ(tag + std::string(125, 'x') + Hex("28 89"),
                  RepairGarbledSections(inside));
  const std::string outside = tag + std::string(126, 'x') + pair;
  EXPECT_BYTES_EQ(outside, RepairGarbledSections(outside));
}

TEST(SectionLooksGarbledTest, ReadsOnlyItsWindow) {
  // A tight heap copy lets AddressSanitizer see any read past the window.
  const std::string page = Hex("3E 28 C2");
  auto tight = std::make_unique<char[]>(page.size());
  std::copy(page.begin(), page.end(), tight.get());
  // The count limits the bytes read after the `>`: 2 reaches the C2 at index 2, while 1 stops at
  // the `(` and the section is not judged garbled.
  EXPECT_TRUE(SectionLooksGarbled(tight.get(), 2));
  EXPECT_FALSE(SectionLooksGarbled(tight.get(), 1));
  EXPECT_FALSE(SectionLooksGarbled(tight.get(), 0));
}

// Any page, damaged as the board damaged it, comes back exactly.
TEST(RoundTripTest, DamagedPagesComeBackExactly) {
  // A fixed seed makes any failing page repeat from run to run; page sizes grow by 7 from an empty
  // page up to 1393 bytes.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    std::string original(static_cast<std::size_t>(round * 7), '\0');
    for (auto& c : original) c = static_cast<char>(byte(rng));
    const std::string damaged = testing::Damage(original);
    EXPECT_BYTES_EQ(original, Utf8ToLatin1(damaged));
    // A whole page behind one garbled-looking <HR> comes back as well, its
    // zero bytes apart.
    const std::string marked = "<HR>(" + original;
    // Section repair turns zero bytes into spaces (as in page_zero_in_section), so the expectation
    // is the marked page with each zero as a space.
    std::string expected = marked;
    for (auto& c : expected) {
      if (c == '\0') c = ' ';
    }
    // erase(5, 1) drops the single byte at index 5, where the repaired A0 lands just past the five
    // bytes of `<HR>(`, leaving output that compares with the expectation.
    EXPECT_BYTES_EQ(
        expected, RepairGarbledSections(testing::Damage("<HR>(\xA0") + damaged)
                      .erase(5, 1));
  }
}

}  // namespace
}  // namespace kaidoku
