// The damage helper the tests, benchmarks and fuzz targets share: a byte from
// 0x80 up becomes the UTF-8 form of the Latin-1 character with its code.
// A pure function, run against literal expected bytes and glibc's iconv
// (ISO-8859-1 to UTF-8); nothing needs faking.
#include "tests/support/damage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/iconv.h"

namespace kaidoku::testing {
namespace {

struct Case {
  std::string_view name, original_hex, damaged_hex;
};

const Case kCases[] = {
    {"Empty", "", ""},
    {"AsciiAndZeroStay", "00 28 3C 7F", "00 28 3C 7F"},
    {"LowestHighByte", "80", "C2 80"},
    {"LastBeforeC3", "BF", "C2 BF"},
    {"FirstWithC3", "C0", "C3 80"},
    {"HighestByte", "FF", "C3 BF"},
    {"ShiftJisKai", "89 F0", "C2 89 C3 B0"},
    {"Mixed", "3C 48 52 3E 28 82 A0", "3C 48 52 3E 28 C2 82 C2 A0"},
};

TEST(DamageTest, WritesHighBytesAsLatin1InUtf8) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_BYTES_EQ(Hex(c.damaged_hex), Damage(Hex(c.original_hex)));
  }
}

// Every byte against glibc's iconv, which writes the Latin-1 character of
// each byte in UTF-8 by its own tables.
TEST(DamageTest, EveryByteAsIconvWritesItsLatin1CharacterInUtf8) {
  const Iconv latin1_to_utf8 = OpenIconv("UTF-8", "ISO-8859-1");
  ASSERT_TRUE(latin1_to_utf8);
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    char out[4];
    const std::optional<std::size_t> n =
        IconvInto(latin1_to_utf8, byte, out, sizeof out);
    ASSERT_TRUE(n) << "byte " << b;
    EXPECT_BYTES_EQ(std::string(out, *n), Damage(byte)) << "byte " << b;
  }
}

TEST(DamageTest, AppendKeepsWhatIsThere) {
  std::string out = Hex("C3");
  AppendDamaged(out, Hex("41 C0"));
  AppendDamaged(out, "");
  AppendDamaged(out, Hex("A0"));
  EXPECT_BYTES_EQ(Hex("C3 41 C3 80 C2 A0"), out);
}

}  // namespace
}  // namespace kaidoku::testing
