// What a page declares of its encoding: the rewrite of its declarations to
// UTF-8, whole and in pieces cut at every place; the browser's prescan of a
// page's start; the server's Content-Type; the byte order mark. Pure
// functions on text in memory, run against literal expected text and against
// the whole-text result; nothing needs faking.
#include "encoding/declaration.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kaidoku::encoding {
namespace {

struct Case {
  std::string_view name, in, out;
};

// gtest finds this PrintTo by argument-dependent lookup and uses it to print a parameter, so a
// failing case shows its name instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Each case is checked three ways by DeclareUtf8Test: whole, split in two at every position, and
// fed one byte at a time. All three must give the same out. When in and out are equal, nothing
// should be rewritten.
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
    // A '<' right before the <meta> tag's own, or before a tag that is none.
    {"LessThansRightBeforeMeta", "<<meta charset=sjis><b<META charset=sjis>",
     "<<meta charset=UTF-8><b<META charset=UTF-8>"},
    {"EmptyCharsetStays", "<meta charset=\"\">", "<meta charset=\"\">"},
    {"Utf8AlreadyStays", "<meta charset=utf8><meta charset='Utf-8'>",
     "<meta charset=utf8><meta charset='Utf-8'>"},
    {"FirstCharsetAttributeCounts", "<meta charset=sjis charset=euc-jp>",
     "<meta charset=UTF-8 charset=euc-jp>"},
    {"CharsetBeforeContent",
     R"(<meta content="text/html; charset=euc-jp" http-equiv=Content-Type charset=sjis>)",
     R"(<meta content="text/html; charset=euc-jp" http-equiv=Content-Type charset=UTF-8>)"},
    {"SlashAfterMeta", "<meta/charset=sjis>", "<meta/charset=UTF-8>"},
    {"QuotedGreaterThanThenRealTag",
     R"(<meta name='<meta charset=a>' charset=b>)",
     R"(<meta name='<meta charset=a>' charset=UTF-8>)"},
    // A tag that never closes passes as it is, and the tags after its '<'
    // are read on their own.
    {"UnclosedQuoteHidesNothingAfter", R"(<meta name="x <meta charset=sjis>)",
     R"(<meta name="x <meta charset=UTF-8>)"},
    {"ManyOpenTagsThenOneClosed", "<meta a<meta a<meta a<meta charset=sjis>",
     "<meta a<meta a<meta a<meta charset=UTF-8>"},
    {"XmlDeclaration", R"(<?xml version="1.0" encoding="Shift_JIS"?><html>)",
     R"(<?xml version="1.0" encoding="UTF-8"?><html>)"},
    {"XmlDeclarationSingleQuotesAndBlanks",
     "<?xml version='1.0'\nencoding = 'euc-jp' standalone='yes'?>\n<p>",
     "<?xml version='1.0'\nencoding = 'UTF-8' standalone='yes'?>\n<p>"},
    {"XmlDeclarationAfterByteOrderMark",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"sjis\"?>",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
    {"XmlDeclarationThenMeta",
     "<?xml version=\"1.0\" encoding=\"sjis\"?><meta charset=sjis>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><meta charset=UTF-8>"},
    {"XmlDeclarationWithoutEncodingStays", "<?xml version=\"1.0\"?><p>",
     "<?xml version=\"1.0\"?><p>"},
    {"XmlDeclarationUtf8Stays", "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>"},
    {"XmlDeclarationNotAtTheStartStays",
     "<p>\n<?xml version=\"1.0\" encoding=\"sjis\"?>",
     "<p>\n<?xml version=\"1.0\" encoding=\"sjis\"?>"},
    {"XmlStylesheetIsNoDeclaration", "<?xml-stylesheet encoding=\"sjis\"?>",
     "<?xml-stylesheet encoding=\"sjis\"?>"},
    {"UnclosedXmlDeclarationStays", "<?xml version=\"1.0\" encoding=\"sjis\"",
     "<?xml version=\"1.0\" encoding=\"sjis\""},
    {"ShortTextLikeTheXmlStart", "<?x", "<?x"},
};

// The fixture is empty; it only binds the Case parameter so the three TEST_P bodies below run once
// per entry of kCases.
class DeclareUtf8Test : public ::testing::TestWithParam<Case> {};

TEST_P(DeclareUtf8Test, Whole) {
  EXPECT_EQ(DeclareUtf8(GetParam().in), GetParam().out);
}

// Splitting at every cut tests that the streaming rewriter gives the same result however a tag, a
// quote or a charset value is split across Feed calls.
TEST_P(DeclareUtf8Test, InTwoPiecesCutAnywhere) {
  const std::string_view in = GetParam().in;
  // The cut runs up to and including in.size(), so both an empty first piece and an empty second
  // piece are fed.
  for (std::size_t cut = 0; cut <= in.size(); ++cut) {
    DeclarationRewriter stream;
    std::string out;
    stream.Feed(in.substr(0, cut), out);
    stream.Feed(in.substr(cut), out);
    // Feed appends only what it can already decide to out and holds back a tag that has not yet
    // closed. Finish must come last to flush that held-back text; without it an unclosed tag at
    // the end would be lost.
    stream.Finish(out);
    EXPECT_EQ(out, GetParam().out) << "cut at " << cut;
  }
}

TEST_P(DeclareUtf8Test, ByteByByte) {
  const std::string_view in = GetParam().in;
  DeclarationRewriter stream;
  std::string out;
  // Each byte is passed as its own one-byte view. This is the worst case for held-back state:
  // every tag, quote and value arrives one character at a time.
  for (char c : in) stream.Feed(std::string_view(&c, 1), out);
  stream.Finish(out);
  EXPECT_EQ(out, GetParam().out);
}

// The name generator turns each case's name into the test's name, so every name in kCases must be
// unique and contain only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, DeclareUtf8Test, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(DeclarationRewriterTest, ATagLongerThanTheLimitPassesUnchanged) {
  // kMaxHeldTag bounds how much the rewriter holds back while it waits for a tag's '>'. A tag
  // longer than that is passed through without being read.
  const std::size_t limit = DeclarationRewriter::kMaxHeldTag;
  const std::string padding(limit, 'x');
  // too_long is 12 + limit + 15 = limit + 27 bytes. Its charset comes after the padding, so the
  // tag goes over the limit before it closes.
  const std::string too_long = "<meta name=\"" + padding + "\" charset=sjis>";
  // fits is 25 + (limit - 40) + 2 = limit - 13 bytes. With its charset first, the whole tag stays
  // within the limit and is rewritten.
  const std::string fits =
      "<meta charset=sjis name=\"" + std::string(limit - 40, 'x') + "\">";
  EXPECT_EQ(DeclareUtf8(too_long), too_long);
  EXPECT_EQ(DeclareUtf8(fits), "<meta charset=UTF-8 name=\"" +
                                   std::string(limit - 40, 'x') + "\">");
  // The same in pieces, however they are cut: memory stays bounded and the
  // answer does not depend on the cuts.
  for (std::size_t piece : {1u, 7u, 1000u}) {
    // Both strings are cut into pieces of 1, 7 and 1000 bytes. The last piece of each may be
    // shorter, since substr stops at the end.
    for (const std::string& in : {too_long, fits}) {
      DeclarationRewriter stream;
      std::string out;
      for (std::size_t at = 0; at < in.size(); at += piece) {
        stream.Feed(std::string_view(in).substr(at, piece), out);
      }
      stream.Finish(out);
      // The streamed result is compared with the one-call result rather than a literal. This ties
      // the streaming path to DeclareUtf8 for both the rewritten and the untouched tag.
      EXPECT_EQ(out, DeclareUtf8(in)) << "pieces of " << piece;
    }
  }
}

// A tag closed at the very last byte of the limit is read; one byte more and
// it passes as it is.
TEST(DeclarationRewriterTest, TheLimitCountsTheWholeTag) {
  const std::size_t limit = DeclarationRewriter::kMaxHeldTag;
  const std::string head = "<meta charset=sjis name=\"";
  // The 25-byte head, limit - 27 padding bytes and the two-byte closing quote and '>' add up to
  // exactly limit. The '>' is the last byte that may be held.
  const std::string fits =
      head + std::string(limit - head.size() - 2, 'x') + "\">";
  ASSERT_EQ(fits.size(), limit);
  // The first 20 bytes cover "<meta charset=UTF-8 ", which is enough to show the rewrite happened
  // without spelling out the padding.
  EXPECT_EQ(DeclareUtf8(fits).substr(0, 20), "<meta charset=UTF-8 ");
  // One more padding byte makes the tag limit + 1 bytes long, so its '>' falls one byte past the
  // limit and the whole tag passes unchanged.
  const std::string over =
      head + std::string(limit - head.size() - 1, 'x') + "\">";
  EXPECT_EQ(DeclareUtf8(over), over);
  // The XML head is also 25 bytes, and its closing "\"?>" takes three, so xml_fits pads with limit
  // - 28 bytes to reach exactly limit.
  const std::string xml_head = "<?xml encoding=\"sjis\" x=\"";
  const std::string xml_fits =
      xml_head + std::string(limit - xml_head.size() - 3, 'x') + "\"?>";
  ASSERT_EQ(xml_fits.size(), limit);
  EXPECT_EQ(DeclareUtf8(xml_fits).substr(0, 22), "<?xml encoding=\"UTF-8\"");
  // This inserts one extra 'x' into xml_fits, making it limit + 1 bytes, so the XML declaration's
  // limit is checked the same way as the meta tag's.
  const std::string xml_over =
      xml_head + "x" + xml_fits.substr(xml_head.size());
  EXPECT_EQ(DeclareUtf8(xml_over), xml_over);
}

// Thousands of tags left open, each inside the window of those before it:
// every one passes unchanged and the closed one after them is still
// rewritten, however the text is cut. (How long this takes is the
// benchmark's business: bench/encoding_bench.cc.)
TEST(DeclarationRewriterTest, OpenTagsByTheThousand) {
  std::string in;
  // Every third tag, starting at i == 0, is the 12-byte "<meta b='<x ", which opens a quote. The
  // other two of each three are the 7-byte "<meta a". None of them closes, which gives 1000 * 12 +
  // 2000 * 7 = 26000 bytes before the 24-byte tail.
  for (int i = 0; i < 3000; ++i) in += i % 3 ? "<meta a" : "<meta b='<x ";
  in += "'><meta charset=sjis><p>";
  const std::string out = DeclareUtf8(in);
  // The tail "'><meta charset=sjis><p>" is 24 bytes. Everything before it must come out byte for
  // byte, and only the tail's charset is rewritten.
  EXPECT_EQ(out.substr(0, in.size() - 24), in.substr(0, in.size() - 24));
  EXPECT_EQ(out.substr(in.size() - 24), "'><meta charset=UTF-8><p>");
  // The piece sizes include single bytes, so a long run of open tags is also checked for memory
  // bound and result when it arrives in small pieces.
  for (std::size_t piece : {1u, 3u, 4095u, 4097u}) {
    DeclarationRewriter stream;
    std::string streamed;
    for (std::size_t at = 0; at < in.size(); at += piece) {
      stream.Feed(std::string_view(in).substr(at, piece), streamed);
      // Nothing is held back longer than a tag may be.
      const auto fed = static_cast<long>(std::min(at + piece, in.size()));
      // The difference is taken as signed because the output can run ahead of the input: "UTF-8"
      // is one byte longer than "sjis". An unsigned subtraction would wrap in that case.
      EXPECT_LE(fed - static_cast<long>(streamed.size()),
                static_cast<long>(DeclarationRewriter::kMaxHeldTag));
    }
    stream.Finish(streamed);
    EXPECT_EQ(streamed, out) << "pieces of " << piece;
  }
}

// --- the prescan ----------------------------------------------------------

struct PrescanCase {
  std::string_view name, head;
  // declared is the encoding the prescan should report for head. It is kUnknown when nothing in
  // the head declares an encoding it accepts.
  Encoding declared;
};

// This works the same way as the PrintTo for Case: it prints only the case name when a PrescanCase
// parameter is shown in a failure.
void PrintTo(const PrescanCase& c, std::ostream* os) { *os << c.name; }

class PrescanTest : public ::testing::TestWithParam<PrescanCase> {};

TEST_P(PrescanTest, FindsWhatABrowserFinds) {
  // Both sides pass through Name(), so on failure gtest prints what Name() returns for each side
  // rather than raw enum values.
  EXPECT_EQ(Name(PrescanDeclaration(GetParam().head)),
            Name(GetParam().declared));
}

using enum Encoding;

// The cases also fix how labels map to encodings. utf-16 declared in a meta tag or an XML
// declaration comes back as kUtf8. x-user-defined and iso-8859-1 come back as kWindows1252. An
// unknown label lets a later meta tag decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrescanTest,
    ::testing::Values(
        PrescanCase{"Html5",
                    "<!DOCTYPE html><html><head><meta charset=\"Shift_JIS\">",
                    kShiftJis},
        PrescanCase{"HttpEquiv",
                    "<html><head><meta http-equiv=\"Content-Type\" "
                    "content=\"text/html; charset=EUC-JP\"></head>",
                    kEucJp},
        PrescanCase{"HttpEquivAfterContentAnyCase",
                    "<META CONTENT='text/html;Charset=x-sjis' "
                    "HTTP-EQUIV='CONTENT-TYPE'>",
                    kShiftJis},
        PrescanCase{"ContentWithoutHttpEquivCountsNot",
                    "<meta content=\"text/html; charset=euc-jp\">"
                    "<meta charset=gbk>",
                    kGbk},
        PrescanCase{"OtherHttpEquivCountsNot",
                    "<meta http-equiv=refresh content=\"0; charset=sjis\">",
                    kUnknown},
        PrescanCase{"AttributesBeforeCharset",
                    "<meta name=viewport content=\"width=device-width\" "
                    "charset=big5>",
                    kBig5},
        PrescanCase{"BareValue", "<meta charset=euc-kr>", kEucKr},
        PrescanCase{"QuotedGreaterThanInAnEarlierTag",
                    "<a title=\"<meta charset=koi8-r>\"><meta charset=gb18030>",
                    kGb18030},
        PrescanCase{"CommentHidesAMeta",
                    "<!-- <meta charset=sjis> --><meta charset=euc-jp>",
                    kEucJp},
        PrescanCase{"ShortestComment", "<!--><meta charset=euc-jp>", kEucJp},
        PrescanCase{"BangTagSkipped", "<!DOCTYPE x \"<meta charset=sjis>\">",
                    kUnknown},
        PrescanCase{"ProcessingInstructionSkipped",
                    "<?php echo '<meta charset=sjis>' ?><meta charset=big5>",
                    kBig5},
        PrescanCase{"EndTagAttributesSkipped",
                    "</p title='<meta charset=sjis>'><meta charset=big5>",
                    kBig5},
        // The prescan knows no scripts: a <meta inside one counts.
        PrescanCase{"MetaInsideAScript",
                    "<script>document.write('<meta charset=euc-jp>')</script>",
                    kEucJp},
        PrescanCase{"FirstMetaWithACharsetWins",
                    "<meta name=a><meta charset=sjis><meta charset=euc-jp>",
                    kShiftJis},
        PrescanCase{"UnknownLabelThenKnown",
                    "<meta charset=x-unknown><meta charset=euc-jp>", kEucJp},
        PrescanCase{"Utf16TakenAsUtf8", "<meta charset=utf-16>", kUtf8},
        PrescanCase{"UserDefinedTakenAs1252", "<meta charset=x-user-defined>",
                    kWindows1252},
        PrescanCase{"Latin1Is1252", "<meta charset=iso-8859-1>", kWindows1252},
        PrescanCase{"MetaWithoutBlankIsAnotherTag", "<metacharset=sjis>",
                    kUnknown},
        PrescanCase{"UnclosedMetaAtTheEnd", "<meta charset=sjis", kUnknown},
        PrescanCase{"XmlDeclaration",
                    "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><html>",
                    kEucJp},
        PrescanCase{"XmlDeclarationBeforeMeta",
                    "<?xml version=\"1.0\" encoding='Shift_JIS'?>"
                    "<meta charset=euc-jp>",
                    kShiftJis},
        PrescanCase{"XmlDeclarationWithoutEncodingThenMeta",
                    "<?xml version=\"1.0\"?><meta charset=euc-jp>", kEucJp},
        PrescanCase{"XmlUtf16TakenAsUtf8",
                    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", kUtf8},
        PrescanCase{"NothingDeclared", "<html><head><title>x</title>",
                    kUnknown},
        PrescanCase{"Empty", "", kUnknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrescanDeclaration, LooksOnlyAtTheFirst1024Bytes) {
  const std::string meta = "<meta charset=euc-jp>";
  // "<p>" is 3 bytes, the meta tag is 21, and the padding fills the rest, so the meta tag's '>' is
  // exactly byte kPrescanBytes, the last one the prescan reads.
  const std::string just_in =
      "<p>" + std::string(kPrescanBytes - 3 - meta.size(), 'x') + meta;
  ASSERT_EQ(just_in.size(), kPrescanBytes);
  EXPECT_EQ(PrescanDeclaration(just_in), kEucJp);
  // This drops the "<p>" prefix and puts "<p>x" in front of the rest, which shifts everything one
  // byte later. The meta tag's '>' now lies one byte past the prescan window, and the result is
  // kUnknown.
  const std::string past = "<p>x" + just_in.substr(3);
  EXPECT_EQ(PrescanDeclaration(past), kUnknown);
}

// The rewriter and the prescan read tags with one reader: whatever the prescan
// finds in a head, the rewriter sets to UTF-8.
TEST(PrescanDeclaration, AgreesWithTheRewriter) {
  // The three heads exercise the shared tag reader: a '>' inside a quoted value, content given
  // before http-equiv, and blanks around '=' together with a spaced "/ >".
  for (const PrescanCase& c :
       {PrescanCase{"a", "<meta a=\"x>\" charset=sjis>", kShiftJis},
        PrescanCase{"b",
                    "<meta content='charset=sjis' http-equiv=content-type>",
                    kShiftJis},
        PrescanCase{"c", "<meta charset = \"euc-jp\" / >", kEucJp}}) {
    EXPECT_EQ(PrescanDeclaration(c.head), c.declared) << c.head;
    // After the rewrite, the same prescan must find UTF-8. This shows that the rewriter changed
    // exactly the declaration the prescan reads.
    EXPECT_EQ(PrescanDeclaration(DeclareUtf8(c.head)), kUtf8) << c.head;
  }
}

TEST(EncodingOfContentType, ReadsTheCharsetParameter) {
  EXPECT_EQ(EncodingOfContentType("text/html; charset=Shift_JIS"), kShiftJis);
  EXPECT_EQ(EncodingOfContentType("text/html;charset=\"euc-jp\""), kEucJp);
  // The parameter name is matched without regard to case, and only the first charset parameter
  // counts: gbk wins over the later big5.
  EXPECT_EQ(EncodingOfContentType("text/html; q=1; CHARSET=gbk; charset=big5"),
            kGbk);
  // A parameter with no '=' is skipped, the trailing blank after the value is ignored, and latin1
  // maps to kWindows1252, as iso-8859-1 does in the prescan.
  EXPECT_EQ(EncodingOfContentType("text/html; name; charset=latin1 "),
            kWindows1252);
  EXPECT_EQ(EncodingOfContentType("text/html"), kUnknown);
  EXPECT_EQ(EncodingOfContentType("text/html; charset=nonsense"), kUnknown);
  EXPECT_EQ(EncodingOfContentType(""), kUnknown);
}

// The size field gives how many bytes the mark takes (3 for UTF-8, 2 for UTF-16), so the caller
// can skip them. It is 0 when no mark is found.
TEST(SniffBom, FindsTheThreeMarks) {
  EXPECT_EQ(SniffBom("\xEF\xBB\xBFx").encoding, kUtf8);
  EXPECT_EQ(SniffBom("\xEF\xBB\xBFx").size, 3u);
  EXPECT_EQ(SniffBom("\xFF\xFEx").encoding, kUtf16Le);
  // Input made of nothing but the two-byte mark is still recognized; nothing needs to follow it.
  EXPECT_EQ(SniffBom("\xFE\xFF").encoding, kUtf16Be);
  EXPECT_EQ(SniffBom("\xFE\xFF").size, 2u);
  // The first two bytes of the UTF-8 mark, with the third missing, count as no mark, so size is 0.
  EXPECT_EQ(SniffBom("\xEF\xBB").size, 0u);
  EXPECT_EQ(SniffBom("<html>").encoding, kUnknown);
}

}  // namespace
}  // namespace kaidoku::encoding
