// kaidoku-repair --auto and --explain, run as a real child process on pages
// damaged by tests/support/mojibake.h from the test sentences. Real: the
// binary, its files and pipes. Faked: nothing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/cli_runner.h"
#include "tests/support/bytes.h"
#include "tests/support/mojibake.h"
#include "tests/support/sentences.h"

namespace kaidoku::testing {
namespace {

// `garbled` is what the CLI gets and `clean` the output expected; Mixed builds them side by side.
struct MixedPage {
  std::string garbled, clean;
};

// Correct text, the board's damage, the same through Windows-1252, EUC-JP
// through Latin-1 and UTF-8 written twice, one after the other.
MixedPage Mixed() {
  MixedPage page;
  // Both pages start with the same line of correct non-ASCII text, which must come through
  // untouched.
  page.garbled = page.clean = "<HTML><BODY>\n<P>café ©2026 5×3</P>\n";
  const auto& s = kSentences[2];
  const std::string sjis = Hex(s.cp932_hex), euc = Hex(s.euc_jp_hex);
  // Six regions in this order: correct UTF-8 first, then five damaged forms of the same sentence.
  // The explain test's list of kinds follows this order.
  for (const std::string& garbled :
       {std::string(s.utf8), ThroughLatin1(sjis), Through1252(sjis),
        ThroughLatin1(euc), ThroughLatin1(s.utf8), Through1252(s.utf8)}) {
    // Each region gets its own `<HR>(`...`)<BR>` line; the clean page holds the correct sentence
    // in every one of them.
    page.garbled += "<HR>(" + garbled + ")<BR>\n";
    page.clean += "<HR>(" + std::string(s.utf8) + ")<BR>\n";
  }
  page.garbled += "</BODY></HTML>\n";
  page.clean += "</BODY></HTML>\n";
  return page;
}

// The same page goes in three ways: a file argument, stdin with no argument, and `-` for stdin.
// Each run must exit 0, write nothing to stderr and give the clean page.
TEST(CliAuto, RepairsEveryRegionFromFileAndPipe) {
  const MixedPage page = Mixed();
  TempDir dir;
  const std::string file = dir.File("page.html");
  WriteFileBytes(file, page.garbled);
  for (const CliCall& call :
       {CliCall({"--auto", file}), CliCall({"--auto"}).WithInput(page.garbled),
        CliCall({"--auto", "-"}).WithInput(page.garbled)}) {
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_BYTES_EQ(page.clean, r.out);
  }
}

// Correct UTF-8, with non-ASCII punctuation and a Japanese sentence, must not be taken for damage.
TEST(CliAuto, CorrectUtf8PageComesOutByteForByte) {
  const std::string page = "<P>café ©2026 5×3 20°C ½ «» naïve ±</P>\n<P>" +
                           std::string(kSentences[0].utf8) + "</P>\n";
  const CliResult r = RunCli(CliCall({"--auto"}).WithInput(page));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_BYTES_EQ(page, r.out);
}

// The output is UTF-8 text: its <meta> tags say so, or a browser would read
// it in the page's old charset again. A tag that says UTF-8 already stays.
TEST(CliAuto, CharsetDeclarationsSayUtf8) {
  // Head and damaged body go through in one run, so each case checks the <meta> rewrite and the
  // body repair together. A tag that already says utf-8 in lowercase stays as written.
  const auto& s = kSentences[1];
  struct Case {
    std::string name, head_in, head_out;
  };
  const Case cases[] = {
      {"MetaCharset", "<meta charset=\"Shift_JIS\">",
       "<meta charset=\"UTF-8\">"},
      {"HttpEquiv",
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
       "charset=x-sjis\">",
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
       "charset=UTF-8\">"},
      {"AlreadyUtf8", "<meta charset=\"utf-8\">", "<meta charset=\"utf-8\">"},
  };
  for (const Case& c : cases) {
    const std::string body = "<p>" + ThroughLatin1(Hex(s.cp932_hex)) + "</p>\n";
    const CliResult r =
        RunCli(CliCall({"--auto"})
                   .WithInput("<head>" + c.head_in + "</head>\n" + body));
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_BYTES_EQ(
        "<head>" + c.head_out + "</head>\n<p>" + std::string(s.utf8) + "</p>\n",
        r.out)
        << c.name;
  }
}

// Pages wholly in CP932 or EUC-JP, undamaged, come out as UTF-8. There is one run per encoding,
// with every test sentence on its own line.
TEST(CliAuto, CorrectLegacyPagesComeOutDecoded) {
  for (bool euc : {false, true}) {
    std::string page = "<P>", clean = "<P>";
    for (const auto& s : kSentences) {
      page += Hex(euc ? s.euc_jp_hex : s.cp932_hex) + "<BR>\n";
      clean += std::string(s.utf8) + "<BR>\n";
    }
    const CliResult r = RunCli(CliCall({"--auto"}).WithInput(page));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, clean) << (euc ? "EUC-JP" : "CP932");
  }
}

// Splits at each '\n' and drops it. A final unterminated line is kept, a trailing '\n' adds no
// empty line, and empty text gives none. When find returns npos, substr takes the rest.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(CliExplain, OneLinePerRegionWithRangeKindAndSamples) {
  const MixedPage page = Mixed();
  const CliResult r = RunCli(CliCall({"--explain"}).WithInput(page.garbled));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  const std::vector<std::string_view> kinds = {" utf-8 ",
                                               " cp932-through-latin1 ",
                                               " cp932-through-windows-1252 ",
                                               " euc-jp-through-latin1 ",
                                               " utf-8-through-latin1 ",
                                               " utf-8-through-windows-1252 "};
  ASSERT_EQ(lines.size(), kinds.size()) << r.out;
  // Each line starts `begin-end`. Each begin must equal the previous end, the first must be 0 and
  // the last end the page size, so the regions cover the page with no gap or overlap.
  std::size_t expected_begin = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(lines[i].starts_with(std::to_string(expected_begin) + "-"));
    EXPECT_NE(lines[i].find(kinds[i]), std::string::npos);
    const std::size_t dash = lines[i].find('-');
    // The first '-' ends the begin number, and stoul reads the end up to the next non-digit.
    expected_begin = std::stoul(lines[i].substr(dash + 1));
    // Every region after the first, correct one must show the repaired sentence after `->`.
    if (i > 0) {
      EXPECT_NE(lines[i].find("-> \"昨日の会議で"), std::string::npos);
    }
  }
  EXPECT_EQ(expected_begin, page.garbled.size());
}

// A page's controls (ESC, BEL, C1) never reach the terminal as they are:
// both forms write them as \u00HH.
TEST(CliExplain, ControlsOfThePageAreEscaped) {
  const std::string page =
      "<P>今日は\x1B[31m\x07"
      "いい天気</P>\n<P>" +
      ThroughLatin1(Hex("8D A1 93 FA 82 CD 97 C7 82 A2 93 56 8B 43")) +
      "\x1B]0;title\x07</P>\n";
  for (const char* form : {"--explain", "--explain=json"}) {
    SCOPED_TRACE(form);
    const CliResult r = RunCli(CliCall({form}).WithInput(page));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char control : {'\x1B', '\x07'}) {
      EXPECT_EQ(r.out.find(control), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("\xC2\x8D"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\u001B"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\u008D"), std::string::npos) << r.out;
  }
}

// The JSON form is an array of objects, the first at begin 0; empty input gives an empty array.
TEST(CliExplain, JsonArrayOfRegions) {
  const MixedPage page = Mixed();
  const CliResult r =
      RunCli(CliCall({"--explain=json"}).WithInput(page.garbled));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[\n  {\"begin\": 0, \"end\": ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("}\n]\n")) << r.out;
  EXPECT_NE(r.out.find("\"kind\": \"cp932-through-latin1\", \"confidence\": "),
            std::string::npos);
  // The samples hold the characters themselves: U+008D as JSON writes a
  // control, ð as it is.
  EXPECT_NE(r.out.find("\"undone\": true, \"before\": \"\\u008Dð"),
            std::string::npos)
      << r.out;
  // The literal is a backslash twice before u, which a control escaped twice would show.
  EXPECT_EQ(r.out.find("\\\\u"), std::string::npos) << r.out;
  const CliResult empty = RunCli(CliCall({"--explain=json"}).WithInput(""));
  EXPECT_EQ(empty.out, "[]\n");
}

struct UsageCase {
  std::string_view name;
  std::vector<std::string> args;
};

// Each combination must exit 2, write nothing to stdout and print the usage to stderr; every run
// gets empty stdin.
TEST(CliAuto, RefusesOptionsThatDoNotApply) {
  const UsageCase cases[] = {
      {"auto and whole", {"--auto", "--whole"}},
      {"sections and explain", {"--sections", "--explain"}},
      {"auto and text", {"--auto", "--text"}},
      {"explain and code page", {"--explain", "--text", "--code-page", "932"}},
      {"unknown explain form", {"--explain=xml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = RunCli(CliCall(c.args).WithInput(""));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: kaidoku-repair"), std::string::npos);
  }
}

}  // namespace
}  // namespace kaidoku::testing
