// The charset declarations of a page set to UTF-8, whole and in pieces cut
// at every place. Pure functions on text in memory, run against literal
// expected text and against the whole-text result; nothing needs faking.
#include "repair/charset_declaration.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kaidoku::testing {
namespace {

// One table row: `name` labels the test and its printout, `in` is the page text and `out` the text
// expected back.
struct Case {
  std::string_view name, in, out;
};

// GoogleTest prints a failing parameter with this, so a failure shows the case name rather than
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every row runs three ways: whole, cut in two at every place, and fed byte by byte. The streaming
// form must therefore match the whole-text result however the input is cut. Rows that must stay
// unchanged sit beside the rewrites.
const Case kCases[] = {
    {"MetaCharsetQuoted", R"(<meta charset="Shift_JIS">)",
     R"(<meta charset="UTF-8">)"},
    {"MetaCharsetSingleQuotes", "<meta charset='x-sjis'/>",
     "<meta charset='UTF-8'/>"},
    {"MetaCharsetBare", "<META CHARSET=shift_jis>", "<META CHARSET=UTF-8>"},
    {"BlanksAroundEquals", "<meta\ncharset = \"EUC-JP\" >",
     "<meta\ncharset = \"UTF-8\" >"},
    {"HttpEquiv",
     R"(<meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">)",
     R"(<meta http-equiv="Content-Type" content="text/html; charset=UTF-8">)"},
    {"HttpEquivContentFirstAnyCase",
     R"(<Meta Content="text/html;CHARSET=x-sjis" HTTP-EQUIV=content-type>)",
     R"(<Meta Content="text/html;CHARSET=UTF-8" HTTP-EQUIV=content-type>)"},
    {"HttpEquivQuotedCharsetInContent",
     R"(<meta http-equiv="content-type" content='text/html; charset="sjis"; x'>)",
     R"(<meta http-equiv="content-type" content='text/html; charset="UTF-8"; x'>)"},
    {"HttpEquivWithoutCharsetStays",
     R"(<meta http-equiv="Content-Type" content="text/html">)",
     R"(<meta http-equiv="Content-Type" content="text/html">)"},
    {"OtherHttpEquivStays",
     R"(<meta http-equiv="refresh" content="0; charset=sjis">)",
     R"(<meta http-equiv="refresh" content="0; charset=sjis">)"},
    {"OtherMetaStays", R"(<meta name="charset" content="sjis">)",
     R"(<meta name="charset" content="sjis">)"},
    {"GreaterThanInsideQuotes", R"(<meta name="a>b" charset="sjis">after)",
     R"(<meta name="a>b" charset="UTF-8">after)"},
    {"NotAMetaTag", "<metadata charset=sjis><p>charset=sjis</p>",
     "<metadata charset=sjis><p>charset=sjis</p>"},
    {"TextAroundAndTwoTags",
     "<html><head><meta charset=sjis><title>解読</title>"
     "<meta http-equiv=Content-Type content=\"text/html; charset=sjis\">"
     "</head><body>解読</body></html>",
     "<html><head><meta charset=UTF-8><title>解読</title>"
     "<meta http-equiv=Content-Type content=\"text/html; charset=UTF-8\">"
     "</head><body>解読</body></html>"},
    {"UnclosedTagAtTheEndStays", "<p>x</p><meta charset=\"sjis",
     "<p>x</p><meta charset=\"sjis"},
    {"LoneLessThanAtTheEnd", "a < b <", "a < b <"},
    {"EmptyCharsetStays", "<meta charset=\"\">", "<meta charset=\"\">"},
};

class CharsetDeclarationTest : public ::testing::TestWithParam<Case> {};

TEST_P(CharsetDeclarationTest, Whole) {
  EXPECT_EQ(DeclareUtf8Charset(GetParam().in), GetParam().out);
}

TEST_P(CharsetDeclarationTest, InTwoPiecesCutAnywhere) {
  const std::string_view in = GetParam().in;
  // Cuts run from 0 to the full size, so an empty first piece and an empty second piece are both
  // tried; a 26-byte input gives 27 runs, each on a fresh stream.
  for (std::size_t cut = 0; cut <= in.size(); ++cut) {
    CharsetDeclarationStream stream;
    std::string out;
    stream.Feed(in.substr(0, cut), out);
    stream.Feed(in.substr(cut), out);
    // Finish follows the last Feed; the expected text includes a tag left unclosed at the end,
    // which the stream must have written by then.
    stream.Finish(out);
    EXPECT_EQ(out, GetParam().out) << "cut at " << cut;
  }
}

TEST_P(CharsetDeclarationTest, ByteByByte) {
  const std::string_view in = GetParam().in;
  CharsetDeclarationStream stream;
  std::string out;
  // One-byte pieces: every tag spans many Feed calls.
  for (char c : in) stream.Feed(std::string_view(&c, 1), out);
  stream.Finish(out);
  EXPECT_EQ(out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, CharsetDeclarationTest,
                         ::testing::ValuesIn(kCases), [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(CharsetDeclarationStreamTest, ATagLongerThanTheLimitPassesUnchanged) {
  // `too_long` carries `limit` bytes of padding inside the tag, longer than kMaxHeldTag, so its
  // charset stays. `fits` has 25 bytes, then limit - 40 bytes of padding, then 2 more, limit - 13
  // in all, and is rewritten. This needs kMaxHeldTag of at least 40.
  const std::size_t limit = CharsetDeclarationStream::kMaxHeldTag;
  const std::string padding(limit, 'x');
  const std::string too_long = "<meta name=\"" + padding + "\" charset=sjis>";
  const std::string fits =
      "<meta charset=sjis name=\"" + std::string(limit - 40, 'x') + "\">";
  EXPECT_EQ(DeclareUtf8Charset(too_long), too_long);
  EXPECT_EQ(DeclareUtf8Charset(fits), "<meta charset=UTF-8 name=\"" +
                                          std::string(limit - 40, 'x') + "\">");
  // The same in pieces, however they are cut: memory stays bounded and the
  // answer does not depend on the cuts.
  for (std::size_t piece : {1u, 7u, 1000u}) {
    for (const std::string& in : {too_long, fits}) {
      CharsetDeclarationStream stream;
      std::string out;
      for (std::size_t at = 0; at < in.size(); at += piece) {
        // substr stops at the end, so the last piece may be shorter.
        stream.Feed(std::string_view(in).substr(at, piece), out);
      }
      stream.Finish(out);
      EXPECT_EQ(out, DeclareUtf8Charset(in)) << "pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace kaidoku::testing
