// The diagnosis library on pages built in memory, run against the sentences
// the pages were built from: real decoders and model; nothing needs faking.
// Damage is made by tests/support/mojibake.h from sentences of
// tests/support/sentences.h; UTF-8 read as CP932 is made with the window's own
// code-page reader (platform/code_page.h), as Windows would garble it.
#include "diagnose/diagnose.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "diagnose/charsets.h"
#include "platform/code_page.h"
#include "tests/support/bytes.h"
#include "tests/support/mojibake.h"
#include "tests/support/sentences.h"

namespace kaidoku::diagnose {
namespace {

using testing::Hex;
using testing::kSentences;
using testing::Through1252;
using testing::ThroughLatin1;

std::string Utf8ReadAsCp932(std::string_view utf8) {
  return AnsiToUtf8(utf8, 932);
}

// The sentence as the page carries it after the damage of `kind`.
std::string Garble(const testing::Sentence& s, Kind kind) {
  const std::string sjis = Hex(s.cp932_hex), euc = Hex(s.euc_jp_hex);
  switch (kind) {
    case Kind::kUtf8:
      return std::string(s.utf8);
    case Kind::kCp932:
      return sjis;
    case Kind::kEucJp:
      return euc;
    case Kind::kCp932ThroughLatin1:
      return ThroughLatin1(sjis);
    case Kind::kCp932Through1252:
      return Through1252(sjis);
    case Kind::kEucJpThroughLatin1:
      return ThroughLatin1(euc);
    case Kind::kEucJpThrough1252:
      return Through1252(euc);
    case Kind::kUtf8ThroughLatin1:
      return ThroughLatin1(s.utf8);
    case Kind::kUtf8Through1252:
      return Through1252(s.utf8);
    case Kind::kUtf8ReadAsCp932:
      return Utf8ReadAsCp932(s.utf8);
    default:
      return {};
  }
}

// Most UTF-8 Japanese loses bytes when read as CP932 (a pair CP932 leaves
// undefined, a lead byte cut off at the end); these words lose none, so their
// reading can be undone.
constexpr std::string_view kWordsSurvivingCp932[] = {"こんにちは", "掲示板",
                                                     "東京都", "解読"};

// What the diagnosis can tell: EUC-JP has no byte 80-9F but 8E and 8F, so
// text without them reads alike through Latin-1 and Windows-1252.
Kind Tellable(Kind kind, std::string_view garbled) {
  bool only_1252 = false;
  for (std::size_t at = 0; at < garbled.size();) {
    only_1252 |= OnlyFrom1252(NextUtf8(garbled, at));
  }
  if (kind == Kind::kEucJpThrough1252 && !only_1252) {
    return Kind::kEucJpThroughLatin1;
  }
  return kind;
}

std::vector<Kind> Kinds(const std::vector<Region>& regions) {
  std::vector<Kind> kinds;
  for (const auto& r : regions) kinds.push_back(r.kind);
  return kinds;
}

void ExpectCovers(const std::vector<Region>& regions, std::size_t size) {
  std::size_t at = 0;
  for (const auto& r : regions) {
    EXPECT_EQ(r.begin, at);
    EXPECT_LT(r.begin, r.end);
    at = r.end;
  }
  EXPECT_EQ(at, size);
}

struct DecodeCase {
  std::string_view name, hex;
  bool ok;
  std::string_view utf8;
};

TEST(DecodeCp932, Table) {
  const DecodeCase cases[] = {
      {"ascii", "41 5C 7E", true, "A\\~"},
      {"kanji 解読", "89 F0 93 C7", true, "解読"},
      {"halfwidth katakana", "B1 DF", true, "ｱﾟ"},
      {"trail in the ASCII range", "83 5C", true, "ソ"},
      {"NEC row 13", "87 40", true, "①"},
      {"lead at the end", "89", false, ""},
      {"trail below 40", "89 20", false, ""},
      {"undefined pair", "85 40", false, ""},
      {"80 the C1 control, as Windows reads it", "80", true, "\u0080"},
      {"A0 undefined", "A0", false, ""},
      {"FD undefined", "FD", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_EQ(DecodeCp932(Hex(c.hex), out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.utf8);
    }
  }
}

TEST(DecodeEucJp, Table) {
  const DecodeCase cases[] = {
      {"ascii", "41 7E", true, "A~"},
      {"kanji 解読", "B2 F2 C6 C9", true, "解読"},
      {"halfwidth katakana", "8E B1", true, "ｱ"},
      {"JIS X 0212", "8F B0 A1", true, "丂"},
      {"cut pair", "B2", false, ""},
      {"second byte below A1", "B2 41", false, ""},
      {"8E before a non-kana", "8E E0", false, ""},
      {"undefined row", "A9 A1", false, ""},
      {"C1 byte", "85", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_EQ(DecodeEucJp(Hex(c.hex), out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.utf8);
    }
  }
}

// Every CP932 pair against the window's reader (tables of its own, built from
// iconv at run time): a pair that decodes strictly reads the same there, and
// one that fails is one the window reads as its default character.
TEST(DecodeCp932, AgreesWithTheWindowsReaderOnEveryPair) {
  int compared = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::string_view pair(bytes, 2);
      std::string ours;
      const std::string window = AnsiToUtf8(pair, 932);
      if (DecodeCp932(pair, ours)) {
        EXPECT_EQ(ours, window) << testing::ToHex(pair);
        ++compared;
      } else {
        EXPECT_TRUE(window == "\u30FB" || trail == 0x7F)
            << testing::ToHex(pair) << " reads as " << window;
      }
    }
  }
  EXPECT_GT(compared, 7000);
}

TEST(FoldSingleByte, UndoesLatin1AndWindows1252) {
  const std::string bytes = Hex("80 81 82 8D 9F A0 C3 FF 41");
  bool through_1252 = true;
  std::string out;
  ASSERT_TRUE(FoldSingleByte(ThroughLatin1(bytes), out, through_1252));
  EXPECT_BYTES_EQ(bytes, out);
  EXPECT_FALSE(through_1252);
  out.clear();
  ASSERT_TRUE(FoldSingleByte(Through1252(bytes), out, through_1252));
  EXPECT_BYTES_EQ(bytes, out);
  EXPECT_TRUE(through_1252);
  out.clear();
  EXPECT_FALSE(FoldSingleByte("\u3042", out, through_1252));
}

// One damaged line in the middle of a correct UTF-8 page.
TEST(Diagnose, EachKindOnOneLine) {
  const Kind kinds[] = {Kind::kCp932,
                        Kind::kEucJp,
                        Kind::kCp932ThroughLatin1,
                        Kind::kCp932Through1252,
                        Kind::kEucJpThroughLatin1,
                        Kind::kEucJpThrough1252,
                        Kind::kUtf8ThroughLatin1,
                        Kind::kUtf8Through1252,
                        Kind::kUtf8ReadAsCp932};
  for (Kind kind : kinds) {
    std::vector<std::pair<std::string, std::string>> texts;  // garbled, clean
    if (kind == Kind::kUtf8ReadAsCp932) {
      for (std::string_view word : kWordsSurvivingCp932) {
        texts.emplace_back(Utf8ReadAsCp932(word), word);
      }
    } else {
      for (const auto& s : kSentences) {
        texts.emplace_back(Garble(s, kind), s.utf8);
      }
    }
    for (const auto& [garbled, clean] : texts) {
      SCOPED_TRACE(std::string(KindName(kind)) + ": " + clean);
      const std::string head = "<P>正しい行です。</P>\n<P>";
      const std::string tail = "</P>\n<P>end</P>\n";
      const std::string page = head + garbled + tail;
      EXPECT_EQ(RepairAutomatically(page), head + clean + tail);
      const auto regions = Diagnose(page);
      ExpectCovers(regions, page.size());
      std::vector<Kind> found = Kinds(regions);
      EXPECT_NE(std::find(found.begin(), found.end(), Tellable(kind, garbled)),
                found.end());
    }
  }
}

struct NeverWorseCase {
  std::string_view name, page;
};

// Correct UTF-8 pages with Latin-1 of their own, and correct Japanese: not
// one byte changes, every region is correct UTF-8.
TEST(Diagnose, NeverTouchesCorrectText) {
  const NeverWorseCase cases[] = {
      {"café", "<P>Un café, s'il vous plaît.</P>\n"},
      {"copyright", "<FOOTER>©2026 Example</FOOTER>\n"},
      {"times", "5×3 = 15\n"},
      {"degrees", "It was 20°C today.\n"},
      {"half", "½ cup of sugar\n"},
      {"guillemets", "«Bonjour» dit-il.\n"},
      {"naïve", "a naïve approach\n"},
      {"plus-minus", "±0.5 mm\n"},
      {"all of them", "café ©2026 5×3 20°C ½ «» naïve ±\n"},
      {"smart quotes", "“Hello” – he said… ‘yes’ — ™ €5\n"},
      {"German", "Grüße aus Köln, Straße Nr. 5\n"},
      {"accented pairs", "créée, Zoë, naïveté, Ærø\n"},
      {"Japanese", "<P>今日は良い天気ですね。</P>\n"},
      {"Japanese with Latin-1", "<P>カフェ（café）で２０°Cでした。</P>\n"},
      {"halfwidth katakana", "ﾃｽﾄです。\n"},
      {"level-two kanji", "薔薇と檸檬と蜜柑\n"},
      {"ascii", "<HTML><BODY>plain</BODY></HTML>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_BYTES_EQ(c.page, RepairAutomatically(c.page));
    for (const auto& r : Diagnose(c.page)) {
      EXPECT_EQ(r.kind, Kind::kUtf8) << KindName(r.kind) << " at " << r.begin;
    }
  }
}

// Inside a damaged stretch, a line with one Japanese character among ASCII
// is undone with its neighbours, whether it comes before them or after;
// correct Latin-1 after it is not.
TEST(Diagnose, ShortLineNextToDamageOfItsKind) {
  const Kind kinds[] = {Kind::kCp932ThroughLatin1, Kind::kCp932Through1252,
                        Kind::kEucJpThroughLatin1, Kind::kUtf8ThroughLatin1,
                        Kind::kUtf8Through1252};
  const testing::Sentence example = {"例", "97 E1", "CE E3"};
  const std::string latin1 = "«Bonjour» ©2026 5×3 ½ ± 20°C<BR>\n";
  const std::string far(40 * 8, '\n');
  for (Kind kind : kinds) {
    SCOPED_TRACE(KindName(kind));
    const std::string damaged = Garble(kSentences[3], kind) + "<BR>\n";
    const std::string repaired = std::string(kSentences[3].utf8) + "<BR>\n";
    const std::string short_damaged =
        Garble(example, kind) + ": user@example.org<BR>\n";
    const std::string short_repaired = "例: user@example.org<BR>\n";
    EXPECT_EQ(RepairAutomatically("<HR>" + damaged + short_damaged + latin1),
              "<HR>" + repaired + short_repaired + latin1)
        << "after";
    EXPECT_EQ(RepairAutomatically("<HR>" + short_damaged + damaged + latin1),
              "<HR>" + short_repaired + repaired + latin1)
        << "before";
  }
  // Alone, through Windows-1252 or as EUC-JP, its gain is below the full
  // margin: it is left as it is.
  for (Kind kind : {Kind::kCp932Through1252, Kind::kEucJpThroughLatin1}) {
    const std::string alone =
        Garble(example, kind) + ": user@example.org<BR>\n" + far + latin1;
    EXPECT_EQ(RepairAutomatically(alone), alone) << KindName(kind);
  }
}

// What waits for context is held in bounded memory: past 256 KiB of page
// after it, the short stretch is handed on as it is.
TEST(Diagnose, WaitingForContextGivesUpPastItsMemory) {
  const Kind kind = Kind::kCp932Through1252;
  const testing::Sentence example = {"例", "97 E1", "CE E3"};
  const std::string short_damaged = Garble(example, kind) + ": a<BR>\n";
  const std::string long_line = std::string(300 * 1024, 'x') + "\n";
  const std::string damaged = Garble(kSentences[5], kind) + "<BR>\n";
  EXPECT_EQ(
      RepairAutomatically(short_damaged + long_line + damaged),
      short_damaged + long_line + std::string(kSentences[5].utf8) + "<BR>\n");
  EXPECT_EQ(RepairAutomatically(short_damaged + "x\n" + damaged),
            "例: a<BR>\nx\n" + std::string(kSentences[5].utf8) + "<BR>\n");
}

// A post of a correct page, as it would be encoded by the chain of `kind`,
// and as it should read.
struct Post {
  std::string garbled, clean;
};

Post MakePost(int number, Kind kind, bool marker, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kSentences) - 1);
  Post post;
  auto add = [&](std::string_view markup) {
    post.garbled += markup;
    post.clean += markup;
  };
  auto sentence = [&] {
    if (kind == Kind::kUtf8ReadAsCp932) {
      const std::string_view word =
          kWordsSurvivingCp932[rng() % std::size(kWordsSurvivingCp932)];
      post.garbled += Utf8ReadAsCp932(word);
      post.clean += word;
      return;
    }
    const auto& s = kSentences[pick(rng)];
    post.garbled += Garble(s, kind);
    post.clean += s.utf8;
  };
  add(marker ? "<HR>(" : "<HR><B>");
  sentence();
  add(marker ? ")" : "</B>");
  add(" <FONT SIZE=\"-1\">No." + std::to_string(number) + "</FONT><BR>\n");
  add("<BLOCKQUOTE>");
  for (int line = 0; line < 3; ++line) {
    sentence();
    add(line % 2 ? " " : "<BR>\n");
    sentence();
    add("<BR>\n");
  }
  add("</BLOCKQUOTE>\n");
  return post;
}

struct GranularityCase {
  std::string_view name;
  // Which of the page's six posts are damaged, and whether they open with
  // "(" as the board's own damaged sections do.
  std::vector<bool> damaged;
  bool marker;
};

TEST(Diagnose, EachKindOnPagesSectionsAndPosts) {
  const GranularityCase cases[] = {
      {"whole page", {true, true, true, true, true, true}, true},
      {"sections with (", {false, true, false, true, true, false}, true},
      {"sections without (", {true, false, false, true, false, false}, false},
      {"one post", {false, false, false, true, false, false}, false},
  };
  const Kind kinds[] = {Kind::kCp932,
                        Kind::kEucJp,
                        Kind::kCp932ThroughLatin1,
                        Kind::kCp932Through1252,
                        Kind::kEucJpThroughLatin1,
                        Kind::kEucJpThrough1252,
                        Kind::kUtf8ThroughLatin1,
                        Kind::kUtf8Through1252,
                        Kind::kUtf8ReadAsCp932};
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    for (Kind kind : kinds) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::string(KindName(kind)));
      std::string page = "<HTML><BODY>\n", clean = page;
      for (std::size_t i = 0; i < c.damaged.size(); ++i) {
        const Post post =
            MakePost(static_cast<int>(i + 1), c.damaged[i] ? kind : Kind::kUtf8,
                     c.marker, rng);
        page += post.garbled;
        clean += post.clean;
      }
      page += "</BODY></HTML>\n";
      clean += "</BODY></HTML>\n";
      EXPECT_EQ(RepairAutomatically(page), clean);
      const auto regions = Diagnose(page);
      ExpectCovers(regions, page.size());
      std::size_t damaged_regions = 0;
      for (const auto& r : regions) {
        damaged_regions +=
            r.kind == Tellable(kind, std::string_view(page).substr(
                                         r.begin, r.end - r.begin));
      }
      EXPECT_GE(damaged_regions, 1u);
    }
  }
}

// Pages of many posts, each damaged its own way (correct posts among them),
// from a few seeds.
TEST(Diagnose, GeneratedPagesWithEveryKindMixed) {
  const Kind kinds[] = {Kind::kUtf8,
                        Kind::kCp932,
                        Kind::kEucJp,
                        Kind::kCp932ThroughLatin1,
                        Kind::kCp932Through1252,
                        Kind::kEucJpThroughLatin1,
                        Kind::kEucJpThrough1252,
                        Kind::kUtf8ThroughLatin1,
                        Kind::kUtf8Through1252,
                        Kind::kUtf8ReadAsCp932};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kinds) - 1);
    std::string page = "<HTML><HEAD><TITLE>質問掲示板</TITLE></HEAD><BODY>\n";
    std::string clean = page;
    for (int i = 1; i <= 24; ++i) {
      const Kind kind = kinds[pick(rng)];
      const Post post = MakePost(i, kind, rng() % 2, rng);
      page += post.garbled;
      clean += post.clean;
    }
    page += "</BODY></HTML>\n";
    clean += "</BODY></HTML>\n";
    EXPECT_EQ(RepairAutomatically(page), clean);
  }
}

TEST(Diagnose, CleanLegacyPagesComeOutDecoded) {
  for (const Kind kind : {Kind::kCp932, Kind::kEucJp}) {
    SCOPED_TRACE(KindName(kind));
    std::string page = "<HTML><BODY>\n", clean = page;
    for (const auto& s : kSentences) {
      page += "<P>" + Garble(s, kind) + "</P>\n";
      clean += "<P>" + std::string(s.utf8) + "</P>\n";
    }
    EXPECT_EQ(RepairAutomatically(page), clean);
    const Charset declared =
        kind == Kind::kCp932 ? Charset::kCp932 : Charset::kEucJp;
    EXPECT_EQ(RepairAutomatically(page, declared), clean);
  }
}

// UTF-8 read as CP932 where a byte pair had no character: nothing can bring
// the bytes back, so the line is left as it is and said to be lossy.
TEST(Diagnose, LossyReadingAsCp932IsLeftAndFlagged) {
  const std::string lost = Utf8ReadAsCp932("こんにちは、お元気ですか。漢字");
  std::string back;
  ASSERT_FALSE(EncodeCp932(lost, back) && IsValidUtf8(back));
  const std::string page = "<P>" + lost + "</P>\n";
  EXPECT_BYTES_EQ(page, RepairAutomatically(page));
  EXPECT_EQ(Kinds(Diagnose(page)),
            (std::vector<Kind>{Kind::kUtf8, Kind::kUtf8ReadAsCp932Lossy}));
}

// In a line that lost bytes, a stretch between tags that lost none is undone.
TEST(Diagnose, ReadingAsCp932UndoneBetweenTagsWhereNothingWasLost) {
  const std::string lost = Utf8ReadAsCp932("お元気ですか。漢字");
  const std::string page =
      "<B>" + Utf8ReadAsCp932("こんにちは") + "</B> " + lost + "<BR>\n";
  EXPECT_EQ(RepairAutomatically(page), "<B>こんにちは</B> " + lost + "<BR>\n");
  EXPECT_EQ(Kinds(Diagnose(page)),
            (std::vector<Kind>{Kind::kUtf8, Kind::kUtf8ReadAsCp932,
                               Kind::kUtf8ReadAsCp932Lossy}));
}

TEST(Diagnose, AnyPiecesGiveTheSamePieces) {
  std::mt19937 rng(3);
  std::string page;
  for (int i = 1; i <= 12; ++i) {
    page +=
        MakePost(i, i % 3 ? Kind::kCp932ThroughLatin1 : Kind::kUtf8, true, rng)
            .garbled;
  }
  const std::string whole = RepairAutomatically(page);
  for (std::size_t size : {1u, 7u, 64u, 1000u}) {
    SCOPED_TRACE(size);
    std::string out;
    DiagnosisStream stream(Charset::kUnknown,
                           [&](const Piece& p) { out.append(p.text); });
    for (std::size_t at = 0; at < page.size(); at += size) {
      stream.Feed(std::string_view(page).substr(at, size));
    }
    stream.Finish();
    EXPECT_EQ(out, whole);
  }
}

// A line longer than the stream holds is cut before a tag, never inside a
// character.
TEST(Diagnose, OverlongLineIsCutAtATag) {
  std::string line, clean;
  while (line.size() < 3 * DiagnosisStream::kMaxHeld) {
    line += "<B>" + Garble(kSentences[1], Kind::kCp932ThroughLatin1) + "</B>";
    clean += "<B>" + std::string(kSentences[1].utf8) + "</B>";
  }
  EXPECT_EQ(RepairAutomatically(line), clean);
}

TEST(Diagnose, EmptyPageHasNoRegions) {
  EXPECT_TRUE(Diagnose("").empty());
  EXPECT_EQ(RepairAutomatically(""), "");
}

TEST(SniffMetaCharset, ReadsBothFormsOfTheTag) {
  const struct {
    std::string_view name, head;
    Charset charset;
  } cases[] = {
      {"html5", "<html><head><meta charset=\"Shift_JIS\">", Charset::kCp932},
      {"http-equiv",
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
       "charset=EUC-JP\">",
       Charset::kEucJp},
      {"unquoted", "<meta charset=utf-8>", Charset::kUtf8},
      {"none", "<html><head><title>x</title>", Charset::kUnknown},
      {"charset outside a meta", "<p>charset=Shift_JIS</p>", Charset::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SniffMetaCharset(c.head), c.charset) << c.name;
  }
}

TEST(CharsetFromName, KnowsTheJapaneseNames) {
  EXPECT_EQ(CharsetFromName("Shift_JIS"), Charset::kCp932);
  EXPECT_EQ(CharsetFromName("windows-31j"), Charset::kCp932);
  EXPECT_EQ(CharsetFromName("EUC-JP"), Charset::kEucJp);
  EXPECT_EQ(CharsetFromName("UTF-8"), Charset::kUtf8);
  EXPECT_EQ(CharsetFromName("iso-8859-1"), Charset::kUnknown);
}

}  // namespace
}  // namespace kaidoku::diagnose
