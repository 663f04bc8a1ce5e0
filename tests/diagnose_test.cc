// The diagnosis library on pages built in memory, run against the sentences
// the pages were built from: real decoders and models; nothing needs faking.
// Damage is made by tests/support/mojibake.h from sentences of
// tests/support/sentences.h; UTF-8 read as CP932 is made with the window's own
// code-page reader (platform/code_page.h), as Windows would garble it.
#include "diagnose/diagnose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "diagnose/charsets.h"
#include "diagnose/lattice.h"
#include "diagnose/models.h"
#include "encoding/decode.h"
#include "encoding/encoding.h"
#include "platform/code_page.h"
#include "tests/support/bytes.h"
#include "tests/support/damage.h"
#include "tests/support/mojibake.h"
#include "tests/support/sentences.h"

namespace kaidoku::diagnose {
namespace {

using encoding::Encoding;
using testing::Hex;
using testing::kSentences;
using testing::Through1252;
using testing::ThroughLatin1;

// The damage a stretch of Japanese text went through on its way to a page.
enum class Damage {
  kNone,                // correct UTF-8
  kRawCp932,            // CP932 bytes in a UTF-8 page
  kRawEucJp,            // EUC-JP bytes in a UTF-8 page
  kCp932ThroughLatin1,  // the board's damage
  kCp932Through1252,
  kEucJpThroughLatin1,
  kEucJpThrough1252,
  kUtf8ThroughLatin1,
  kUtf8Through1252,
  kUtf8ReadAsCp932,
};

constexpr Damage kEveryDamage[] = {
    Damage::kRawCp932,           Damage::kRawEucJp,
    Damage::kCp932ThroughLatin1, Damage::kCp932Through1252,
    Damage::kEucJpThroughLatin1, Damage::kEucJpThrough1252,
    Damage::kUtf8ThroughLatin1,  Damage::kUtf8Through1252,
    Damage::kUtf8ReadAsCp932,
};

// How the diagnosis names each damage.
Kind KindOf(Damage damage) {
  switch (damage) {
    case Damage::kNone:
      return {Encoding::kUtf8, Chain::kAsIs};
    case Damage::kRawCp932:
      return {Encoding::kShiftJis, Chain::kRaw};
    case Damage::kRawEucJp:
      return {Encoding::kEucJp, Chain::kRaw};
    case Damage::kCp932ThroughLatin1:
      return {Encoding::kShiftJis, Chain::kThroughLatin1};
    case Damage::kCp932Through1252:
      return {Encoding::kShiftJis, Chain::kThrough1252};
    case Damage::kEucJpThroughLatin1:
      return {Encoding::kEucJp, Chain::kThroughLatin1};
    case Damage::kEucJpThrough1252:
      return {Encoding::kEucJp, Chain::kThrough1252};
    case Damage::kUtf8ThroughLatin1:
      return {Encoding::kUtf8, Chain::kThroughLatin1};
    case Damage::kUtf8Through1252:
      return {Encoding::kUtf8, Chain::kThrough1252};
    case Damage::kUtf8ReadAsCp932:
      return {Encoding::kUtf8, Chain::kReadAsCp932};
  }
  return {};
}

std::string Utf8ReadAsCp932(std::string_view utf8) {
  return AnsiToUtf8(utf8, 932);
}

// The sentence as the page carries it after `damage`.
std::string Garble(const testing::Sentence& s, Damage damage) {
  const std::string sjis = Hex(s.cp932_hex), euc = Hex(s.euc_jp_hex);
  switch (damage) {
    case Damage::kNone:
      return std::string(s.utf8);
    case Damage::kRawCp932:
      return sjis;
    case Damage::kRawEucJp:
      return euc;
    case Damage::kCp932ThroughLatin1:
      return ThroughLatin1(sjis);
    case Damage::kCp932Through1252:
      return Through1252(sjis);
    case Damage::kEucJpThroughLatin1:
      return ThroughLatin1(euc);
    case Damage::kEucJpThrough1252:
      return Through1252(euc);
    case Damage::kUtf8ThroughLatin1:
      return ThroughLatin1(s.utf8);
    case Damage::kUtf8Through1252:
      return Through1252(s.utf8);
    case Damage::kUtf8ReadAsCp932:
      return Utf8ReadAsCp932(s.utf8);
  }
  return {};
}

// Most UTF-8 Japanese loses bytes when read as CP932 (a pair CP932 leaves
// undefined, a lead byte cut off at the end); these words lose none.
constexpr testing::Sentence kWordsSurvivingCp932[] = {{"こんにちは", "", ""},
                                                      {"掲示板", "", ""},
                                                      {"東京都", "", ""},
                                                      {"解読", "", ""}};

// What the diagnosis can tell: EUC-JP has no byte 80-9F but 8E and 8F, so
// text without them reads alike through Latin-1 and Windows-1252.
Kind Tellable(Damage damage, std::string_view garbled) {
  bool only_1252 = false;
  for (std::size_t at = 0; at < garbled.size();) {
    only_1252 |= OnlyFrom1252(NextUtf8(garbled, at));
  }
  if (damage == Damage::kEucJpThrough1252 && !only_1252) {
    return KindOf(Damage::kEucJpThroughLatin1);
  }
  return KindOf(damage);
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

std::string Name(Damage damage) { return KindName(KindOf(damage)); }

// One damaged line in the middle of a correct UTF-8 page.
TEST(Diagnose, EachDamageOnOneLine) {
  for (Damage damage : kEveryDamage) {
    const bool words = damage == Damage::kUtf8ReadAsCp932;
    for (const auto& s :
         words ? std::span<const testing::Sentence>(kWordsSurvivingCp932)
               : std::span<const testing::Sentence>(kSentences)) {
      const std::string garbled = Garble(s, damage);
      SCOPED_TRACE(Name(damage) + ": " + std::string(s.utf8));
      const std::string head =
          "<META charset=\"UTF-8\"><P>正しい行です。</P>\n<P>";
      const std::string tail = "</P>\n<P>end</P>\n";
      const std::string page = head + garbled + tail;
      EXPECT_EQ(RepairAutomatically(page), head + std::string(s.utf8) + tail);
      const auto regions = Diagnose(page);
      ExpectCovers(regions, page.size());
      std::string names;
      for (const Region& r : regions) names += KindName(r.kind) + " ";
      const std::vector<Kind> found = Kinds(regions);
      EXPECT_TRUE(std::find(found.begin(), found.end(),
                            Tellable(damage, garbled)) != found.end())
          << names;
    }
  }
}

struct NeverWorseCase {
  std::string_view name, page;
};

// Correct UTF-8 pages with Latin-1 of their own, other languages, and correct
// Japanese: not one byte changes, every region is correct UTF-8.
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
      {"French", "<p>Référence : l’application « Paramètres »</p>\n"},
      {"Czech", "<p>Šířka okna, žluťoučký kůň, ŠTÝL</p>\n"},
      {"Slovak", "čísla riadkov a názvy súborov --demangle[=ŠTÝL]\n"},
      {"Polish", "Zażółć gęślą jaźń\n"},
      {"Turkish capitals", "İsteğe bağlı SÖZCÜK argümanı\n"},
      {"Nordic year", "Udløbsdato for konto (ÅÅÅÅ-MM-DD) ÆØÅ\n"},
      {"Spanish", "¿Qué? ¡Óscar! ¿¿??\n"},
      {"Portuguese", "ação, não, informação\n"},
      {"Russian", "Привет, мир — «цитата»\n"},
      {"Greek", "Καλημέρα κόσμε\n"},
      {"Chinese", "<p>序言：地址“%s”中有错误——属性格式错误，上一页</p>\n"},
      {"Traditional Chinese", "<p>檔案系統的設定已儲存。</p>\n"},
      {"Korean", "<p>설정을 저장했습니다. 가나다라</p>\n"},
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
      EXPECT_EQ(r.kind, (Kind{Encoding::kUtf8, Chain::kAsIs}))
          << KindName(r.kind) << " at " << r.begin;
    }
  }
}

// A correct Japanese word of a few kanji between Latin words of other
// languages, and the same word damaged: only the damage changes.
TEST(Diagnose, DamageBesideCorrectTextInOneLine) {
  const testing::Sentence& s = kSentences[5];
  for (Damage damage : kEveryDamage) {
    if (damage == Damage::kUtf8ReadAsCp932) continue;
    SCOPED_TRACE(Name(damage));
    const std::string before = "<meta charset=utf-8><p>Référence: 今日は、",
                      after = " ©2026</p>\n";
    EXPECT_EQ(RepairAutomatically(before + Garble(s, damage) + after),
              before + std::string(s.utf8) + after);
  }
}

// A page of every sentence damaged one way, under `head`, and a last line
// garbled: the page must come back with the sentences and `expected`.
struct LastLine {
  const char* name;
  Damage damage;
  std::string garbled, expected;
};
void ExpectLastLineBack(std::string_view head, const LastLine& c) {
  SCOPED_TRACE(c.name);
  std::string page(head), clean(head);
  for (const auto& s : kSentences) {
    page += "<P>" + Garble(s, c.damage) + "</P>\n";
    clean += "<P>" + std::string(s.utf8) + "</P>\n";
  }
  page += "<P>" + c.garbled + "</P>\n";
  clean += "<P>" + c.expected + "</P>\n";
  EXPECT_EQ(RepairAutomatically(page), clean);
}

// On a page damaged throughout, a kanji between Latin words is undone where
// no Latin word could have folded to it: from UTF-8 of three bytes
// ("data.txtå¯¾data.txt"), beside kana ("WAL°ÌÃÖRECPTR¤Ç..."), or where
// the page shows a symbol no word holds ("data.txt¸°data.txt"). Accented
// Latin words, formulas and Catalan's l·l beside the damage stay.
TEST(Diagnose, KanjiBetweenLatinWordsOnADamagedPage) {
  const LastLine cases[] = {
      {"UTF-8 through Latin-1", Damage::kUtf8ThroughLatin1,
       "data.txt" + ThroughLatin1("対") + "data.txt", "data.txt対data.txt"},
      {"UTF-8 through Windows-1252", Damage::kUtf8Through1252,
       "%Y" + Through1252("年") + "data.txt", "%Y年data.txt"},
      {"EUC-JP through Latin-1 with kana", Damage::kEucJpThroughLatin1,
       "WAL" + ThroughLatin1(Hex("B0 CC C3 D6")) + "RECPTR" +
           ThroughLatin1(
               Hex("A4 C7 C6 C9 A4 DF B9 FE A4 DF A4 F2 C4 E4 BB DF")),
       "WAL位置RECPTRで読み込みを停止"},
      {"EUC-JP through Latin-1 with a symbol", Damage::kEucJpThroughLatin1,
       "data.txt" + ThroughLatin1(Hex("B8 B0")) + "data.txt",
       "data.txt鍵data.txt"},
      {"Shift_JIS through Windows-1252 with a symbol",
       Damage::kCp932Through1252, "%M" + Through1252(Hex("95 AA")) + "data",
       "%M分data"},
      {"French beside the board's damage", Damage::kCp932ThroughLatin1,
       Garble(kSentences[0], Damage::kCp932ThroughLatin1) + " décidé, l’homme",
       std::string(kSentences[0].utf8) + " décidé, l’homme"},
      {"formulas and Catalan beside the board's damage",
       Damage::kCp932ThroughLatin1,
       Garble(kSentences[0], Damage::kCp932ThroughLatin1) +
           " x²y a±b col·lecció",
       std::string(kSentences[0].utf8) + " x²y a±b col·lecció"},
  };
  for (const auto& c : cases) ExpectLastLineBack("<meta charset=utf-8>\n", c);
}

// The same on a page that still names Shift_JIS, which reads the damage as
// halfwidth katakana and kanji ("data.txtﾂ個ｮdata.txt"): the kanji is undone
// where the bytes, as UTF-8, are a control or a symbol that no word holds,
// and a Latin word written in UTF-8 gets no kanji.
TEST(Diagnose, KanjiBetweenLatinWordsOnADamagedShiftJisPage) {
  const LastLine cases[] = {
      {"through Latin-1: a control", Damage::kCp932ThroughLatin1,
       "data.txt" + ThroughLatin1(Hex("91 CE")) + "data.txt",
       "data.txt対data.txt"},
      {"through Windows-1252: a symbol", Damage::kCp932Through1252,
       "data.txt" + Through1252(Hex("8C AE")) + "data.txt",
       "data.txt鍵data.txt"},
      // (Left as the page shows it: no kanji between its letters.)
      {"a Latin word in UTF-8", Damage::kCp932ThroughLatin1, "Pérez et Müller",
       "Pﾃｩrez et Mﾃｼller"},
  };
  for (const auto& c : cases)
    ExpectLastLineBack("<meta charset=Shift_JIS>\n", c);
}

// A page in Shift_JIS that declares nothing, with a name damaged through
// EUC-JP and Windows-1252 whose halfwidth katakana show as Ž: that island is
// UTF-8, and no evidence of the page's encoding (read as Shift_JIS it has a
// byte no pair takes, and the page would be read as GBK).
TEST(Diagnose, UndeclaredShiftJisPageWithDamageThrough1252) {
  std::string page = "<HTML><BODY>\n", clean = page;
  for (const auto& s : kSentences) {
    page += "<P>" + Garble(s, Damage::kRawCp932) + "</P>\n";
    clean += "<P>" + std::string(s.utf8) + "</P>\n";
  }
  page += "<P>" + Through1252(Hex("8E B6 8E C0 8E B6 8E C5 C2 C0 CF BA")) +
          "</P>\n";
  clean += "<P>ｶﾀｶﾅ太郎</P>\n";
  EXPECT_EQ(RepairAutomatically(page), clean);
}

// A post whose "(name)" header is raw CP932 and whose body is the board's
// damage, on one line of a UTF-8 page; and a damaged title="" inside raw
// CP932.
TEST(Diagnose, RawAndDamagedOnOneLine) {
  const std::string name = Hex("96 BC 96 B3 82 B5");  // 名無し in CP932
  const testing::Sentence& s = kSentences[1];
  const std::string page =
      "<HR>(" + name + ") " + Garble(s, Damage::kCp932ThroughLatin1) + "<BR>\n";
  EXPECT_EQ(RepairAutomatically(page),
            "<HR>(名無し) " + std::string(s.utf8) + "<BR>\n");

  const std::string attribute =
      "<a title=\"" + Garble(kSentences[2], Damage::kCp932ThroughLatin1) +
      "\">" + Garble(kSentences[3], Damage::kRawCp932) + "</a>\n";
  EXPECT_EQ(RepairAutomatically(attribute),
            "<a title=\"" + std::string(kSentences[2].utf8) + "\">" +
                std::string(kSentences[3].utf8) + "</a>\n");
}

// Lone symbols between stretches undone by the same chain are undone with
// them: → as the board damages it, “ through Windows-1252 as UTF-8, a
// no-break space through Latin-1 as UTF-8, © as EUC-JP through Latin-1.
TEST(Diagnose, LoneSymbolsBetweenDamageOfTheirChain) {
  const struct {
    Damage damage;
    std::string_view symbol;
    std::string_view garbled;
  } cases[] = {
      {Damage::kCp932ThroughLatin1, "→", "\u0081\u00A8"},
      {Damage::kUtf8Through1252, "“", "â€œ"},
      {Damage::kUtf8ThroughLatin1, "\u00A0", "Â\u00A0"},
      {Damage::kEucJpThroughLatin1, "©", "\u008F¢í"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.symbol));
    const std::string page = "<P>" + Garble(kSentences[0], c.damage) + " " +
                             std::string(c.garbled) + " " +
                             Garble(kSentences[4], c.damage) + "</P>\n";
    EXPECT_EQ(RepairAutomatically(page),
              "<P>" + std::string(kSentences[0].utf8) + " " +
                  std::string(c.symbol) + " " +
                  std::string(kSentences[4].utf8) + "</P>\n");
  }
}

// A phrase damaged inside a word of correct Japanese, where the lattice
// leaves the phrase's first kanji as it stands (its two characters of
// Latin-1 read as likely as text there): the kanji is undone with the rest.
// Correct Chinese beside what reads as UTF-8 in it stays.
TEST(Diagnose, PhraseDamagedInsideAWordIsUndoneWhole) {
  const std::string line = "<p>これは言語の一覧です</p>\n<li>ラオ語 (STEA ";
  const std::string euc = Hex("C4 F3 B0 C6 C9 B8 BD E0 C7 DB");  // 提案標準配
  for (const std::string& phrase : {ThroughLatin1(euc), Through1252(euc)}) {
    EXPECT_EQ(RepairAutomatically(line + phrase + "列)</li>\n"),
              line + "提案標準配列)</li>\n");
  }
  const std::string chinese =  // 拉拉谢 韦梅省: 谢 is also UTF-8's л
      "<meta charset=gb2312>\n<p>" + Hex("D5 E2 CA C7 B2 E2 CA D4") +
      "</p>\n<p>" + Hex("C0 AD C0 AD D0 BB 20 CE A4 C3 B7 CA A1") + "</p>\n";
  EXPECT_EQ(RepairAutomatically(chinese),
            "<meta charset=gb2312>\n<p>这是测试</p>\n<p>拉拉谢 韦梅省</p>\n");
}

// A short line of rare kanji and halfwidth katakana between lines undone by
// its chain is undone with them; alone, through Windows-1252, it is left.
TEST(Diagnose, ShortRareLineBetweenDamageOfItsChain) {
  const testing::Sentence rare = {"按暗ﾂﾃ", "88 C2 88 C3 C2 C3", ""};
  for (Damage damage :
       {Damage::kCp932ThroughLatin1, Damage::kCp932Through1252}) {
    SCOPED_TRACE(Name(damage));
    const std::string page = Garble(kSentences[0], damage) + "<BR>\n" +
                             Garble(rare, damage) + "<BR>\n" +
                             Garble(kSentences[1], damage) + "<BR>\n";
    EXPECT_EQ(RepairAutomatically(page),
              std::string(kSentences[0].utf8) + "<BR>\n按暗ﾂﾃ<BR>\n" +
                  std::string(kSentences[1].utf8) + "<BR>\n");
  }
  const std::string alone = "<P>ok</P>\n" +
                            Garble(rare, Damage::kCp932Through1252) +
                            "<BR>\n<P>ok</P>\n";
  EXPECT_EQ(RepairAutomatically(alone), alone);
}

// Once a chain has undone text that shows itself Japanese on a page, a word
// of it that shows too little alone is undone further down too, with
// correct text between them: one the lattice read in the chain ("次" in a
// menu, through Windows-1252), or a kanji or two it left as they stand in
// markup of their own. On a page where that chain has shown nothing (none,
// or another chain), the word stays.
TEST(Diagnose, ShortWordAfterItsChainShowedOnThePage) {
  const std::string correct = "<p>この文は正しい日本語です</p>\n";
  const struct {
    const char* name;
    Damage damage;
    std::string word, expected;
  } cases[] = {
      {"menu", Damage::kCp932Through1252,
       "<li><span>" + Through1252(Hex("8E 9F")) + "</span> (<span>n</span>)\n",
       "<li><span>次</span> (<span>n</span>)\n"},
      {"term", Damage::kEucJpThroughLatin1, "<dt><span>ÀÄ</span></dt>\n",
       "<dt><span>青</span></dt>\n"},
      {"term through UTF-8", Damage::kUtf8Through1252,
       "<dt><span>é»’</span></dt>\n", "<dt><span>黒</span></dt>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto damaged = [&](Damage damage) {
      return "<p>" + Garble(kSentences[0], damage) + "</p>\n";
    };
    const std::string undone =
        "<p>" + std::string(kSentences[0].utf8) + "</p>\n" + correct;
    EXPECT_EQ(RepairAutomatically(damaged(c.damage) + correct + c.word),
              undone + c.expected);
    EXPECT_BYTES_EQ(correct + c.word, RepairAutomatically(correct + c.word));
    const Damage other = c.damage == Damage::kEucJpThroughLatin1
                             ? Damage::kCp932ThroughLatin1
                             : Damage::kEucJpThroughLatin1;
    EXPECT_EQ(RepairAutomatically(damaged(other) + correct + c.word),
              undone + c.word);
  }
}

// Two marks of typography glued to Japanese, that Shift_JIS through
// Windows-1252 would read as one kanji ("”…" as 賠, "”—" as 迫), stay as they
// are, on a page where that chain showed itself too. (Alone on such a page they
// are read as the kanji: "border“™)" is border等) as often.)
TEST(Diagnose, MarksOfTypographyStay) {
  const std::string damaged =
      "<p>" + Garble(kSentences[0], Damage::kCp932Through1252) + "</p>\n";
  const std::string undone = "<p>" + std::string(kSentences[0].utf8) + "</p>\n";
  for (const std::string line :
       {"<p>彼は”…と言った</p>\n", "<p>この “コンパイル”—出力</p>\n"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(RepairAutomatically(damaged + line), undone + line);
    EXPECT_BYTES_EQ(line, RepairAutomatically(line));
  }
  // A symbol undone alone for the C1 control it shows (→ through Latin-1),
  // between blanks or glued to kana, shows its chain no Japanese: a quote
  // and a sign further down stay.
  const std::string quoted = "<p>回転の角度 ‘°’ と、テキストです。</p>\n";
  for (const std::string blank : {" ", ""}) {
    const std::string arrow = "<p>次へ" + blank + ThroughLatin1(Hex("81 A8")) +
                              blank +
                              "せってい</p>\n<p>これは正しい文です。</p>\n";
    EXPECT_EQ(RepairAutomatically(arrow + quoted),
              "<p>次へ" + blank + "→" + blank +
                  "せってい</p>\n<p>これは正しい文です。</p>\n" + quoted);
  }
}

// Islands that show too little Japanese to be taken alone, at the head of a
// run the lattice reads in one chain (a page's title and heading above text
// damaged whole), are undone with the text after them that shows the chain.
TEST(Diagnose, ShortIslandsBeforeDamageOfTheirChain) {
  const struct {
    Damage damage;
    std::string_view date, contents;  // 12月16日, 目次
  } cases[] = {
      {Damage::kCp932Through1252, "31 32 8C 8E 31 36 93 FA", "96 DA 8E 9F"},
      {Damage::kEucJpThroughLatin1, "31 32 B7 EE 31 36 C6 FC", "CC DC BC A1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.damage));
    const auto garble = [&](std::string_view hex) {
      return c.damage == Damage::kCp932Through1252 ? Through1252(Hex(hex))
                                                   : ThroughLatin1(Hex(hex));
    };
    const std::string page = "<title>" + garble(c.date) + "</title>\n<h1>" +
                             garble(c.contents) + "</h1>\n<p>" +
                             Garble(kSentences[0], c.damage) + "</p>\n";
    EXPECT_EQ(RepairAutomatically(page),
              "<title>12月16日</title>\n<h1>目次</h1>\n<p>" +
                  std::string(kSentences[0].utf8) + "</p>\n");
  }
}

// A correct word right before or after damage may be read by the lattice in
// the damage's chain, which vouches for it as its neighbour: it stays where
// the chain's reading is much less likely than the word, where the chain
// reads only part of it, where the reading takes an opening quote into a
// kanji, or where it is one halfwidth katakana. Damage cut from its
// sentence by a Latin word (値 before "data.txt") reads only a little less
// likely, and is undone.
TEST(Diagnose, CorrectWordBesideDamageOfAChain) {
  const std::string japanese = "<p>これは正しい日本語の文章です。</p>\n";
  // A word in small letters beside EUC-JP's damage, whose çö that chain
  // reads as 莓.
  for (Damage damage :
       {Damage::kEucJpThroughLatin1, Damage::kEucJpThrough1252}) {
    SCOPED_TRACE(Name(damage));
    const std::string damaged =
        "<p>" + Garble(kSentences[0], damage) + "</p>\n";
    const std::string undone =
        "<p>" + std::string(kSentences[0].utf8) + "</p>\n";
    const std::string line = "<p>çözmelisiniz fatální</p>\n";
    EXPECT_EQ(RepairAutomatically(japanese + damaged + line),
              japanese + undone + line);
  }
  for (Damage damage :
       {Damage::kCp932ThroughLatin1, Damage::kCp932Through1252}) {
    SCOPED_TRACE(Name(damage));
    const std::string damaged =
        "<p>" + Garble(kSentences[0], damage) + "</p>\n";
    const std::string undone =
        "<p>" + std::string(kSentences[0].utf8) + "</p>\n";
    for (std::string_view word : {
             "Jérôme",     // J駻, a private-use character and e
             "Šárka",      // 眼rka, 11 bits less likely
             "éléments",   // 駘駑ents, 24 bits less likely
             "Šířka",      // 器 and ř, which no chain reads
             "Žádný",      // 榱 and dný
             "“default”",  // 電efault”: a kanji eats a quoted word's letter
             "“Ça va”",    // 読a va”
             "25°C ±5%",   // 25ｰC ｱ5%: one halfwidth katakana alone
             "çözmelisiniz fatální",  // a word in small letters
         }) {
      SCOPED_TRACE(std::string(word));
      const std::string line = "<p>" + std::string(word) + "</p>\n";
      EXPECT_EQ(RepairAutomatically(japanese + line + damaged),
                japanese + line + undone);
      EXPECT_EQ(RepairAutomatically(japanese + damaged + line),
                japanese + undone + line);
    }
    // A quote the chain's reading keeps is Japanese quoting a Latin word:
    // “data.txt”は不正なキーです。 in a Shift_JIS page damaged whole shows
    // its “ after ﾂ (the 81 that Windows-1252 has no character for).
    const std::string quoted = Hex(
        "81 67 64 61 74 61 2E 74 78 74 81 68 82 CD 95 73 90 B3 82 C8 83 4C 81 "
        "5B 82 C5 82 B7 81 42");
    EXPECT_EQ(RepairAutomatically("<P>" +
                                      (damage == Damage::kCp932Through1252
                                           ? Through1252(quoted)
                                           : ThroughLatin1(quoted)) +
                                      "</P>\n",
                                  Encoding::kShiftJis),
              "<P>“data.txt”は不正なキーです。</P>\n");
    // 値data.txtはオプション, in Shift_JIS.
    const std::string cut =
        Hex("92 6C") + "data.txt" + Hex("82 CD 83 49 83 76 83 56 83 87 83 93");
    EXPECT_EQ(RepairAutomatically(japanese + "<p>" +
                                  (damage == Damage::kCp932Through1252
                                       ? Through1252(cut)
                                       : ThroughLatin1(cut)) +
                                  "</p>\n"),
              japanese + "<p>値data.txtはオプション</p>\n");
  }
}

// A post of a correct page, as it would be encoded by `damage`, and as it
// should read.
struct Post {
  std::string garbled, clean;
};

Post MakePost(int number, Damage damage, bool marker, std::mt19937& rng) {
  std::vector<const testing::Sentence*> usable;
  if (damage == Damage::kUtf8ReadAsCp932) {
    for (const auto& s : kWordsSurvivingCp932) usable.push_back(&s);
  } else {
    for (const auto& s : kSentences) usable.push_back(&s);
  }
  std::uniform_int_distribution<std::size_t> pick(0, usable.size() - 1);
  Post post;
  auto add = [&](std::string_view markup) {
    post.garbled += markup;
    post.clean += markup;
  };
  auto sentence = [&] {
    const auto& s = *usable[pick(rng)];
    post.garbled += Garble(s, damage);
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

TEST(Diagnose, EachDamageOnPagesSectionsAndPosts) {
  const GranularityCase cases[] = {
      {"whole page", {true, true, true, true, true, true}, true},
      {"sections with (", {false, true, false, true, true, false}, true},
      {"sections without (", {true, false, false, true, false, false}, false},
      {"one post", {false, false, false, true, false, false}, false},
  };
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    for (Damage damage : kEveryDamage) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(damage));
      std::string page = "<HTML><META charset=\"UTF-8\"><BODY>\n", clean = page;
      for (std::size_t i = 0; i < c.damaged.size(); ++i) {
        const Post post =
            MakePost(static_cast<int>(i + 1),
                     c.damaged[i] ? damage : Damage::kNone, c.marker, rng);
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
            r.kind == Tellable(damage, std::string_view(page).substr(
                                           r.begin, r.end - r.begin));
      }
      EXPECT_GE(damaged_regions, 1u);
    }
  }
}

// Pages of many posts, each damaged its own way (correct posts among them),
// from a few seeds.
TEST(Diagnose, GeneratedPagesWithEveryDamageMixed) {
  std::vector<Damage> damages(std::begin(kEveryDamage), std::end(kEveryDamage));
  damages.push_back(Damage::kNone);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, damages.size() - 1);
    std::string page = "<HTML><HEAD><TITLE>質問掲示板</TITLE></HEAD><BODY>\n";
    std::string clean = page;
    for (int i = 1; i <= 24; ++i) {
      const Post post = MakePost(i, damages[pick(rng)], rng() % 2, rng);
      page += post.garbled;
      clean += post.clean;
    }
    page += "</BODY></HTML>\n";
    clean += "</BODY></HTML>\n";
    EXPECT_EQ(RepairAutomatically(page), clean);
  }
}

// Correct pages in a legacy encoding, declared by the server, in a <meta>,
// or not at all, come out as their text.
TEST(Diagnose, CleanLegacyPagesComeOutDecoded) {
  for (Damage damage : {Damage::kRawCp932, Damage::kRawEucJp}) {
    SCOPED_TRACE(Name(damage));
    const Encoding encoding =
        damage == Damage::kRawCp932 ? Encoding::kShiftJis : Encoding::kEucJp;
    std::string page = "<HTML><BODY>\n", clean = page;
    for (const auto& s : kSentences) {
      page += "<P>" + Garble(s, damage) + "</P>\n";
      clean += "<P>" + std::string(s.utf8) + "</P>\n";
    }
    EXPECT_EQ(RepairAutomatically(page), clean);
    EXPECT_EQ(RepairAutomatically(page, encoding), clean);
    const Diagnosis d = DiagnoseAndRepair(page);
    EXPECT_EQ(d.page.encoding, encoding);
    EXPECT_EQ(d.page.source, Source::kDetected);
    EXPECT_EQ(d.undone_regions, 0u)
        << "a page in its own encoding is no damage";
  }
}

// A line of UTF-8 pasted into an undeclared Shift_JIS page (halfwidth kana,
// which Shift_JIS has no reading for in UTF-8's bytes) does not make the
// page another encoding: the page is Shift_JIS, the line as it stands.
TEST(Diagnose, Utf8LineInALegacyPageLeavesItsEncoding) {
  std::string page = "<HTML><BODY>\n", clean = page;
  for (const auto& s : kSentences) {
    page += "<P>" + Garble(s, Damage::kRawCp932) + "</P>\n";
    clean += "<P>" + std::string(s.utf8) + "</P>\n";
  }
  const std::string pasted = "<P>ｺﾋﾟｰ 回線制御</P>\n";
  page += pasted;
  clean += pasted;
  const Diagnosis d = DiagnoseAndRepair(page);
  EXPECT_EQ(d.page.encoding, Encoding::kShiftJis);
  EXPECT_EQ(RepairAutomatically(page), clean);
}

// UTF-8 read as CP932 and written as UTF-8 inside a Shift_JIS page (a post
// pasted from another page into raw Shift_JIS) is undone there too, the page
// declared or not.
TEST(Diagnose, ReadAsCp932InsideAShiftJisPage) {
  for (const std::string meta : {"", "<META charset=\"Shift_JIS\">\n"}) {
    SCOPED_TRACE(meta);
    std::string page = meta + "<HTML><BODY>\n", clean = page;
    for (const auto& s : kSentences) {
      page += "<P>" + Garble(s, Damage::kRawCp932) + "</P>\n";
      clean += "<P>" + std::string(s.utf8) + "</P>\n";
    }
    for (const auto& s : kWordsSurvivingCp932) {
      page += "<P title=\"" + Garble(s, Damage::kUtf8ReadAsCp932) + "\">" +
              Garble(kSentences[0], Damage::kRawCp932) + "</P>\n";
      clean += "<P title=\"" + std::string(s.utf8) + "\">" +
               std::string(kSentences[0].utf8) + "</P>\n";
    }
    EXPECT_EQ(RepairAutomatically(page), clean);
  }
}

// A page declared in an encoding that is not Japanese is read in it, never as
// CP932: French in Latin-1, Chinese in GBK.
TEST(Diagnose, DeclaredPagesAreReadInTheirEncoding) {
  const struct {
    std::string_view name, label, declared_hex, text;
  } cases[] = {
      {"French", "ISO-8859-1", "52 E9 66 E9 72 65 6E 63 65", "Référence"},
      {"Chinese", "GBK", "D0 F2 D1 D4", "序言"},
      {"Chinese, one more", "GBK", "C9 CF D2 BB D2 B3", "上一页"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string meta = "<meta charset=\"" + std::string(c.label) + "\">";
    const std::string body = "<p>" + Hex(c.declared_hex) + "</p>\n";
    EXPECT_EQ(RepairAutomatically(meta + body),
              meta + "<p>" + std::string(c.text) + "</p>\n");
    EXPECT_EQ(RepairAutomatically(body, encoding::EncodingForLabel(c.label)),
              "<p>" + std::string(c.text) + "</p>\n");
  }
}

// UTF-8 read as CP932 where byte pairs had no character (Windows wrote ・
// for them): nothing can bring those bytes back, so the characters around
// each loss are left as they are, and what lost nothing is undone.
TEST(Diagnose, LossyReadingAsCp932IsUndoneBetweenTheLosses) {
  const std::string lost = Utf8ReadAsCp932("お元気ですか。漢字");
  ASSERT_EQ(lost, "縺雁・豌励〒縺吶°縲よｼ｢蟄・");
  EXPECT_EQ(RepairAutomatically("<P>" + lost + "</P>\n"),
            "<P>縺雁・気ですか。漢蟄・</P>\n");
}

// One symbol damaged alone inside correct Japanese text, glued to it or
// between blanks, is undone: no neighbour shows its chain, the line shows
// Japanese.
TEST(Diagnose, LoneSymbolInsideCorrectJapanese) {
  const struct {
    std::string_view name, before, garbled, symbol, after;
  } cases[] = {
      // → in EUC-JP (A2 AA) through Latin-1, glued to kana and ASCII.
      {"arrow", "<p>始まる必要があります", "¢ª", "→", "data.txt: ファイル"},
      // ” glued to a kanji and a Latin word: after a kanji no word begins.
      {"quote", "<p>ファイル「設定", "¡É", "”", "Killed</p>"},
      // … (A1 C4) gains little over "¡Ä" read as Spanish.
      {"ellipsis", "<p>長すぎます", "¡Ä", "…", "どのタイプの場合も"},
      // ... and glued to Latin words: no Spanish word begins with Ä.
      {"ellipsis glued to Latin words", "<p>例です: data.txt", "¡Ä", "…",
       "nonce ファイル</p>"},
      // ・ (A1 A6), punctuation though it sits among the katakana.
      {"middle dot", "<p>次へ ", "¡¦", "・", " 前へ</p>"},
      // UTF-8 through Latin-1 and Windows-1252.
      {"copyright", "<p>保留されました ", "Â©", "©", " 2026 です"},
      {"no-break space", "<p>終了しました</p>\n<p>Hangup 20", "Â\u00A0",
       "\u00A0", "km 警告"},
      {"half", "<p>接尾辞を使用する 1", "Â½", "½", " Context"},
      {"arrow through 1252", "<p>文字です。Back", "â†’", "→", "register_alloc"},
      // UTF-8 read as CP932.
      {"copyright read as CP932", "<p>文字の列です。 ", "ﾂｩ", "©",
       " 2026 データ"},
      // ... by 9 bits likelier than halfwidth "ﾂｽ".
      {"half read as CP932", "<p>接尾辞を使用する 1", "ﾂｽ", "½", " 文字"},
      // UTF-8 of three bytes read as CP932: a kanji and one halfwidth
      // katakana (E3 83 BB).
      {"middle dot read as CP932", "<p>設定は", "繝ｻ", "・", "です</p>"},
      // ... and a kana (E3 81 AF) between blanks: 縺 is a rare kanji that
      // nothing writes before a halfwidth katakana.
      {"particle read as CP932", "<p>Debian ディストリビューション ", "縺ｯ",
       "は", " main アーカイブ</p>"},
      // So too one or two kana or kanji glued to correct Japanese text.
      {"kanji through EUC-JP", "<p>ファイルの作", "¼Ô", "者", " data</p>"},
      {"kanji through 1252", "<p>言語: ディミリ", "Œê", "語", ";</p>"},
      {"two kanji", "<p>これは", "ÆüËÜ", "日本", "です</p>"},
      // A pair whose trail byte is ASCII, through Windows-1252: ’l is 値.
      {"kanji with an ASCII byte", "<p>設定の", "’l", "値", "です</p>"},
      // ... or alone in brackets.
      {"kanji with an ASCII byte in brackets", "<p>\\pset の名前 [", "’l", "値",
       "]</p>"},
      {"kanji in brackets through 1252", "<p>設定の [", "“ú", "日",
       "] です</p>"},
      // ... or alone in an element, or two such kanji in a row.
      {"kanji with an ASCII byte in an element", "<p>音楽表記の <em>", "‘O",
       "前", "</em> に定義</p>"},
      // A kanji through Windows-1252 alone between blanks: a symbol 1252
      // adds and a Latin-1 character (91 E6).
      {"kanji through 1252 between blanks", "<p>です。 ", "‘æ", "第",
       " 3 文字が</p>"},
      {"kanji through 1252 before a colon", "<p>ライブラリの DLL ", "–¼", "名",
       ": data.txt です</p>"},
      // ... also where both its bytes show as signs (95 88).
      {"kanji of two signs", "<p>これは単一", "•ˆ", "譜", "表表記です</p>"},
      {"kanji of two signs in an element", "<p>索引: <b>", "•ˆ", "譜",
       "</b> の項目</p>"},
      {"two kanji with ASCII bytes", "<p>再", "”z’u", "配置",
       "アルゴリズム</p>"},
      // ... or a katakana word's first, after a word separator.
      {"katakana word's first with an ASCII byte", "<p>help;", "ƒh", "ド",
       "キュメント;情報</p>"},
      // A lone particle between Latin words: its lead byte shows as ¤ (EUC-JP
      // through Latin-1) or ‚ (Shift_JIS through Windows-1252).
      {"particle through EUC-JP", "<p>PNG ", "¤Î", "の", " data.txt は 0 より"},
      {"particle through 1252", "<p>Alt ", "‚Æ", "と", " Meta を割り当てる"},
      {"particle glued to Latin words", "<p>設定の data.txt", "¤Î", "の",
       "COPY、行 42</p>"},
      // A kanji through EUC-JP alone between blanks or brackets: two
      // characters of Latin-1, the first a symbol or a capital from ° to Ï.
      {"kanji between blanks", "<p>時の値 %M ", "Ê¬", "分", " (00..59)</p>"},
      {"kanji in brackets", "<p>名前の一覧</p>\n<p>[", "ÈÖ", "番",
       "] 名前</p>"},
      {"kanji that UTF-8 reads as a letter", "<p>時の値 %M ", "Æ°", "動",
       " (00..59)</p>"},
      // ... or glued to a number: a label (¿ opens no Spanish question with
      // Þ).
      {"kanji glued to a number", "<p>詳しくは ", "¿Þ", "図",
       "2.13 を参照</p>"},
      // A correct …, or no-break space, glued to the damage is not read
      // with it.
      {"ellipsis after a correct one", "<p>というものは…", "¡Ä", "…", "</p>"},
      {"ellipsis before a correct one", "<p>あります。", "¡Ä", "…",
       "…あなたの</p>"},
      {"ellipsis between correct symbols", "<p>というものは…", "¡Ä", "…",
       "\u00A0</p>"},
      {"kanji after a correct no-break space", "<p>次の章 \u00A0", "Âè", "第",
       "4章 クレジット</p>"},
      {"no-break space before correct ones", "<p>表示されます\n ", "Â\u00A0",
       "\u00A0", "\u00A0\u00A0 すべての用語。</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const std::string page = std::string(c.before) + std::string(c.garbled) +
                             std::string(c.after) + "\n";
    EXPECT_EQ(RepairAutomatically(page), std::string(c.before) +
                                             std::string(c.symbol) +
                                             std::string(c.after) + "\n");
  }
}

// Wherever the symbol sits in a long run of Japanese text without a blank:
// the search for it goes a block of bytes at a time, and a kanji with a
// halfwidth katakana may straddle two blocks.
TEST(Diagnose, LoneSymbolAtAnyPlaceInALongRunOfJapanese) {
  // Characters of three bytes each.
  const std::string text = "文章を書く方法について説明します。設定";
  const struct {
    std::string_view garbled, symbol;
  } symbols[] = {{"繝ｻ", "・"}, {"¢ª", "→"}, {"ÆüËÜ", "日本"}};
  for (const auto& s : symbols) {
    for (std::size_t k = 0; k <= text.size() / 3; ++k) {
      SCOPED_TRACE(std::string(s.symbol) + " after " + std::to_string(k));
      const std::string before = "<p>" + text.substr(0, 3 * k);
      const std::string after = "のですが、それは違います</p>\n";
      EXPECT_EQ(RepairAutomatically(before + std::string(s.garbled) + after),
                before + std::string(s.symbol) + after);
    }
  }
}

// What could be such a symbol is left where the line shows no Japanese,
// where it is a Latin word's first letters, or where it is as likely a word
// in halfwidth katakana.
TEST(Diagnose, LoneSymbolNeedsAJapaneseLine) {
  const NeverWorseCase cases[] = {
      {"Spanish in Japanese", "<p>スペイン語で「¡Él vino!」と言う</p>\n"},
      {"Spanish word after a Latin one",
       "<p>スペイン語で Dijo ¡Ánimo! と言う</p>\n"},
      {"Spanish line of a Japanese page",
       "<p>日本語のページです</p>\n<p>Dijo: ¡«Hola»!</p>\n"},
      {"Spanish page", "<p>Dijo: ¡«Hola»! ¢ª</p>\n"},
      {"Chinese page", "<p>中文页面 ¡«Hola»!</p>\n"},
      // A word in halfwidth katakana ("ﾂｷ" reads as "·" only 4 bits
      // likelier).
      {"halfwidth word", "<p>今日はﾂｷがない</p>\n"},
      // Latin-1 letters glued to Chinese text read as a kanji in EUC-JP.
      {"Chinese line", "<p>中文页面¼Ô文字</p>\n"},
      // A quote or an apostrophe before an ASCII letter, as Latin words
      // have them: with Japanese on one side only, or English's ’s.
      {"quoted word", "<p>これは“Docs”です</p>\n"},
      {"English possessive", "<p>アップル’sの製品</p>\n"},
      // Two characters of Latin-1 alone that are text: a Turkish word, a
      // Spanish ¿, signs of numbers, quotes; and a pair glued to a word.
      {"Turkish word", "<p>トルコ語で üç と çÇ は</p>\n"},
      {"Spanish", "<p>スペイン語の ¿¿ です</p>\n"},
      {"numbers", "<p>誤差は ±½ です</p>\n"},
      {"formula", "<p>面積は 5²×3 と 2·µ です</p>\n"},
      // A sign and a letter alone in an element.
      {"function in an element", "<p>関数は <i>ƒx</i> を使う</p>\n"},
      {"unit in an element", "<p>単位は <td>°C</td> です</p>\n"},
      {"quotes", "<p>引用符 »« です</p>\n"},
      {"glued to a word", "<p>名前は x¹Ô と ÈÖa です</p>\n"},
      // A word of two Latin-1 letters in Japanese brackets: punctuation is
      // no Japanese text to be glued to.
      {"in Japanese brackets", "<p>名前は「Ôé」です</p>\n"},
      // German quotes open with ‚, which is a kana's lead byte through
      // Windows-1252 ("‚Ä" is て).
      {"German quote", "<p>ドイツ語で ‚Äpfel‘ と言う</p>\n"},
      // A quote that opens a word of Latin-1 letters.
      {"quoted Latin word", "<p>です。 ‘ære 3 文字が</p>\n"},
      {"a pair glued to a word", "<p>です。 x‘æ 3 文字が</p>\n"},
      {"a quoted letter", "<p>前置詞 ‘à’ の使い方</p>\n"},
      // English's ’s, and a Spanish word, in brackets.
      {"possessive in brackets", "<p>名前は [’s] です</p>\n"},
      {"word in brackets", "<p>代名詞 [él] は「彼」です</p>\n"},
      // ƒ and a letter glued to a Latin word before a katakana one.
      {"florin in a word", "<p>名前は xƒhキー です</p>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_BYTES_EQ(c.page, RepairAutomatically(c.page));
  }
}

// A line that comes out as `expected` after `header`.
struct LineAfter {
  const char *name, *garbled, *expected;
};
void ExpectLinesAfter(const std::string& header,
                      std::span<const LineAfter> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RepairAutomatically(header + c.garbled), header + c.expected);
  }
}

// One kanji of Shift_JIS through Latin-1 glued to correct Japanese, whose
// two bytes EUC-JP reads too, as a halfwidth katakana (8E is EUC-JP's
// shift to them): the reading that goes with its neighbours holds.
TEST(Diagnose, OneFoldedKanjiReadsWithItsNeighbours) {
  const LineAfter cases[] = {
      {"before a kanji", "<li>stat(data.txt) \xC2\x8E\xC2\xB8敗</li>\n",
       "<li>stat(data.txt) 失敗</li>\n"},
      {"between kana and a kanji",
       "<li>ファイルを\xC2\x8E\xC3\x80行します</li>\n",
       "<li>ファイルを実行します</li>\n"},
      {"after a kanji", "<li>この会\xC2\x8E\xC3\x90の名前</li>\n",
       "<li>この会社の名前</li>\n"},
  };
  ExpectLinesAfter("<p>設定の一覧です</p>\n", cases);
}

// A kanji left alone on a line that a chain undoes around it, before a
// blank or a quote: the line's Japanese shows once the chain has undone it.
TEST(Diagnose, LoneKanjiOnALineTheChainUndoes) {
  const LineAfter cases[] = {
      {"between blanks", "data.txt: Èó fdpic ¼Â¹Ô¥Õ¥¡¥¤¥ëÆâ¤Ë<BR>\n",
       "data.txt: 非 fdpic 実行ファイル内に<BR>\n"},
      {"before a quote", "Îó\"data.txt\"¤ÏÀ¸À®Îó¤ò·Ñ¾µ¤·¤Þ¤¹<BR>\n",
       "列\"data.txt\"は生成列を継承します<BR>\n"},
  };
  ExpectLinesAfter("<p>(たろう) No.72</p>\n<BR>\n", cases);
}

// On a line without Japanese of a page that shows kana, a symbol whose UTF-8
// lead byte shows as Â, â or ﾂ is undone, and so is a kana whose lead byte
// shows as ¤, ¥ or ‚: nothing writes those before it.
// Other Latin-1 on such a line stays, and so do these on a page without
// kana, but for what shows itself as UTF-8 anywhere.
TEST(Diagnose, SureLoneSymbolOnALatinLineOfAJapanesePage) {
  const std::string japanese = "<p>この鍵全体を本当に失効しますか</p>\n";
  const struct {
    const char* name;
    std::string line, expected;
    // Else it is undone on a page without kana too: it shows itself (three
    // bytes of UTF-8), or is a label glued to a number.
    bool needs_kana = true;
  } cases[] = {
      {"½ through Latin-1",
       "<p>Signing Key &lt;ftpmaster@ubuntu.com&gt; 1" + ThroughLatin1("½") +
           " (( expression ))</p>\n",
       "<p>Signing Key &lt;ftpmaster@ubuntu.com&gt; 1½ (( expression ))</p>\n"},
      {"no-break space through Latin-1",
       "<p>NUMBER 20" + ThroughLatin1("\u00A0") + "km</p>\n",
       "<p>NUMBER 20\u00A0km</p>\n"},
      {"“ through Windows-1252", "<p>" + Through1252("“") + "Hello</p>\n",
       "<p>“Hello</p>\n", false},
      {"© read as CP932", "<p>Warty Warthog ﾂｩ 2026</p>\n",
       "<p>Warty Warthog © 2026</p>\n"},
      {"½ read as CP932", "<p>popd 1ﾂｽ [DIR...]</p>\n",
       "<p>popd 1½ [DIR...]</p>\n"},
      {"a particle through EUC-JP", "<p>Alt ¤È Meta</p>\n",
       "<p>Alt と Meta</p>\n"},
      {"a kanji whose first byte shows as a symbol",
       "<img alt=\"pc: 0x42 ¹Ô: 42\">\n", "<img alt=\"pc: 0x42 行: 42\">\n"},
      {"a letter stays", "<p>Âge: 1Ã© x</p>\n", "<p>Âge: 1Ã© x</p>\n"},
      {"two symbols stay", "<p>Area: 5 ²× 3 and µ· x</p>\n",
       "<p>Area: 5 ²× 3 and µ· x</p>\n"},
      {"two capitals stay", "<p>Name: ÈÖ x</p>\n", "<p>Name: ÈÖ x</p>\n"},
      {"symbols stay", "<p>Dijo: ¡«Hola»! «50¢» ±½</p>\n",
       "<p>Dijo: ¡«Hola»! «50¢» ±½</p>\n"},
      // A symbol of EUC-JP's first two rows, its lead byte shown as ¡ or ¢
      // before what follows neither in text.
      {"brackets through EUC-JP",
       "<p>as a <span>¡Ö<span>search</span>¡×</span></p>\n",
       "<p>as a <span>「<span>search</span>」</span></p>\n"},
      {"arrow through EUC-JP", "<p>Package ¢ª Install</p>\n",
       "<p>Package → Install</p>\n"},
      // A kanji glued to a number, a label: on a page without kana too.
      {"chapter label", "<th>Âè1¾Ï Getting started</th>\n",
       "<th>第1章 Getting started</th>\n", false},
      {"figure label", "<p>¿Þ2.13 Syntax</p>\n", "<p>図2.13 Syntax</p>\n",
       false},
      {"figure label read as CP932", "<p>蝗ｳ2.13 Syntax</p>\n",
       "<p>図2.13 Syntax</p>\n", false},
      {"table label through 1252",
       "<p>" + Through1252(Hex("95 5C")) + "2.2 Default</p>\n",
       "<p>表2.2 Default</p>\n", false},
      {"a formula stays", "<p>Area: 5²×3 m</p>\n", "<p>Area: 5²×3 m</p>\n"},
      // × through UTF-8 and Windows-1252 between digits.
      {"times through UTF-8", "<p>the 22" + Through1252("×") + "22 size</p>\n",
       "<p>the 22×22 size</p>\n"},
      {"a capital before a dash stays", "<p>IRMÃ— x</p>\n", "<p>IRMÃ— x</p>\n"},
      {"a pair glued to a letter stays", "<p>Ref: xÂè1</p>\n",
       "<p>Ref: xÂè1</p>\n"},
      // A lead byte shown as a C1 control, Shift_JIS through Latin-1: no
      // text at all, on a page without kana too.
      {"a bracket through Latin-1 before a word",
       "<p>" + ThroughLatin1(Hex("81 75")) + "Resolving Dependencies</p>\n",
       "<p>「Resolving Dependencies</p>\n", false},
      // A kanji alone in an attribute's quotes, its trail byte ASCII, where
      // the line shows Japanese after it.
      {"a kanji in quotes through 1252",
       "<a title=\"" + Through1252(Hex("91 4F")) + "\">管理</a>\n",
       "<a title=\"前\">管理</a>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RepairAutomatically(japanese + c.line), japanese + c.expected);
    if (c.needs_kana) {
      EXPECT_BYTES_EQ(c.line, RepairAutomatically(c.line));
    } else {
      EXPECT_EQ(RepairAutomatically(c.line), c.expected);
    }
  }
}

// In a page of a legacy encoding, UTF-8 that the page holds is judged as a
// UTF-8 page's text: a symbol or a label damaged in it is undone (表 through
// EUC-JP, か in an attribute, 「 whose lead byte shows as a C1 control);
// words of UTF-8 stay UTF-8.
TEST(Diagnose, LoneSymbolsInUtf8OfALegacyPage) {
  std::string page = "<META charset=\"Shift_JIS\">\n", clean = page;
  for (const auto& s : kSentences) {
    page += "<P>" + Garble(s, Damage::kRawCp932) + "</P>\n";
    clean += "<P>" + std::string(s.utf8) + "</P>\n";
  }
  const struct {
    std::string line, expected;
  } lines[] = {
      {"<P>" + Through1252(Hex("C9 BD")) + "2. 2 Default safety</P>\n",
       "<P>表2. 2 Default safety</P>\n"},
      {"<A title=\"" + ThroughLatin1(Hex("A4 AB")) + "\">" +
           Garble(kSentences[0], Damage::kRawCp932) + "</A>\n",
       "<A title=\"か\">" + std::string(kSentences[0].utf8) + "</A>\n"},
      {"<P>" + ThroughLatin1(Hex("81 75")) + "Resolving</P>\n",
       "<P>「Resolving</P>\n"},
      {"<P>" + ThroughLatin1(Hex("95 5C")) + " Quick guide</P>\n",
       "<P>表 Quick guide</P>\n"},
      {"<P>Les étés, été</P>\n", "<P>Les étés, été</P>\n"},
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l.line);
    EXPECT_EQ(RepairAutomatically(page + l.line), clean + l.expected);
  }
  // A C1 control is no text before the page shows any kana either.
  const std::string meta = "<META charset=\"Shift_JIS\">\n";
  EXPECT_EQ(RepairAutomatically(meta + "<P>" + ThroughLatin1(Hex("81 75")) +
                                "Resolving</P>\n" + page.substr(meta.size())),
            meta + "<P>「Resolving</P>\n" + clean.substr(meta.size()));
}

// A UTF-8 page that holds raw CP932 (a post's header) reads what is UTF-8
// as its own text, never as raw CP932; where a chain that damages UTF-8 text
// reads it, that chain undoes it: 表 whose lead byte shows as a C1 control,
// 図 read as CP932, each glued to a number.
TEST(Diagnose, Utf8BesideRawCp932IsNoRawCp932) {
  const std::string meta = "<META charset=\"UTF-8\">\n";
  const std::string header =
      "<HR>(" + Hex("96 BC 96 B3 82 B5") + ") <FONT SIZE=\"-1\">No.1</FONT> ";
  const struct {
    std::string garbled, expected;
  } cases[] = {
      {ThroughLatin1(Hex("95 5C")) + "2. 3 Quick guide<BR>\n",
       "表2. 3 Quick guide<BR>\n"},
      {"蝗ｳ2. 11 Syntax<BR>\n", "図2. 11 Syntax<BR>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(
        RepairAutomatically(meta + header + c.garbled),
        meta + "<HR>(名無し) <FONT SIZE=\"-1\">No.1</FONT> " + c.expected);
  }
  // Where raw CP932 lines and posts read as CP932 stand around it, the
  // lattice reads 図's UTF-8 read as CP932 as raw CP932 ("陜暦ｽｳ").
  const std::string name = Hex("8E 52 93 63");  // 山田
  const std::string post = "<HR>(" + name + ") 蝗ｳ2. 11 Syntax of costs<BR>\n";
  const std::string raw = "Debian Edu 11 " + Hex("83 52 81 5B 83 68 96 BC") +
                          " Bullseye " + Hex("82 CC 83 7D 83 6A") + "<BR>";
  const std::string read_as_cp932 =
      "<HR>(" + name + ") Debian " + Utf8ReadAsCp932("のマニュアル") + "<BR>";
  EXPECT_EQ(RepairAutomatically(post + raw + read_as_cp932),
            "<HR>(山田) 図2. 11 Syntax of costs<BR>\nDebian Edu 11 コード名 "
            "Bullseye のマニ<BR><HR>(山田) Debian のマニュアル<BR>");
}

// A Latin word whose letters beyond ASCII were UTF-8 read as CP932 shows
// each as two halfwidth katakana glued to its ASCII letters: it is undone
// alone, before the page shows the chain. Halfwidth katakana that are a
// word, or that stand apart, stay.
TEST(Diagnose, LatinWordReadAsCp932) {
  const std::string japanese = "<p>この鍵全体を本当に失効しますか</p>\n";
  const struct {
    const char *line, *expected;
  } cases[] = {
      {"<p>Norwegian (Bokmﾃ･l), Portuguese</p>\n",
       "<p>Norwegian (Bokmål), Portuguese</p>\n"},
      {"<p>Redrejo Rodrﾃｭguez (2007)</p>\n",
       "<p>Redrejo Rodríguez (2007)</p>\n"},
      {"<p>Cafﾃｩ crﾃｨme</p>\n", "<p>Café crème</p>\n"},
      {"<p>Conceiﾃｧﾃ｣o</p>\n", "<p>Conceição</p>\n"},
      {"<p>testﾃｽﾄ data</p>\n", "<p>testﾃｽﾄ data</p>\n"},
      {"<p>Mode ﾃｩ data</p>\n", "<p>Mode ﾃｩ data</p>\n"},
      {"<p>Aﾊｲﾊｲb xﾃｷy</p>\n", "<p>Aﾊｲﾊｲb xﾃｷy</p>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RepairAutomatically(c.line), c.expected);
    EXPECT_EQ(RepairAutomatically(japanese + c.line), japanese + c.expected);
  }
  // ... and where the lattice leaves it as it stands, alone in an element
  // beside its own word, on a page that shows kana.
  const std::string text = "<p>この文はテキストです。</p>\n";
  EXPECT_EQ(
      RepairAutomatically(text + "<p>poco <i>piﾃｹ</i> forte</p>\n" + text),
      text + "<p>poco <i>più</i> forte</p>\n" + text);
}

// A short word damaged on its own, with no damage near it: a name in a
// post's header, a picture's text. On a page that shows kana it is undone
// where a chain reads it as two Japanese characters or more, far likelier
// than as it stands; correct words of other languages stay, those that read
// as two kanji (less likely than as they stand) and those that read as one
// (which may be likelier).
TEST(Diagnose, ShortWordAloneOnAJapanesePage) {
  const std::string japanese = "<p>この鍵全体を本当に失効しますか</p>\n";
  const std::string english = "<p>Please read the rules.</p>\n";
  // 福島 through EUC-JP and Latin-1: 15 bits likelier than as it stands.
  const std::string place =
      "<HR>" + ThroughLatin1(Hex("CA A1 C5 E7")) + " No.3<BR>\n";
  EXPECT_EQ(RepairAutomatically(japanese + place),
            japanese + "<HR>福島 No.3<BR>\n");
  // A page that shows no Japanese keeps it: a few letters are too little to
  // tell Japanese from the page's own language.
  EXPECT_BYTES_EQ(english + place + english,
                  RepairAutomatically(english + place + english));
  for (const std::string_view word : {
           "“Não sei”",    // “Não as 哲縊, 5 bits less likely
           "çÇ VEDLEJŠÍ",  // as 酩 21 bits likelier, as VEDLEJ艦 8
       }) {
    const std::string line = "<HR>" + std::string(word) + " No.3<BR>\n";
    EXPECT_BYTES_EQ(japanese + line, RepairAutomatically(japanese + line));
  }
  // A Shift_JIS page: the word's UTF-8 reads as halfwidth katakana and kanji.
  // A word of UTF-8 there is read as UTF-8, which the fold would take for
  // two kanji (騁駸).
  const std::string sjis = "<P>" + Garble(kSentences[0], Damage::kRawCp932) +
                           "</P>\n<P>" + ThroughLatin1(Hex("88 A4 95 51")) +
                           "</P>\n<P>étés</P>\n";
  EXPECT_EQ(RepairAutomatically(sjis, Encoding::kShiftJis),
            "<P>" + std::string(kSentences[0].utf8) +
                "</P>\n<P>愛媛</P>\n<P>étés</P>\n");
}

// The pieces handed on are the same however the page was cut: a cut may fall
// inside a character.
TEST(Diagnose, AnyPiecesGiveTheSamePieces) {
  std::mt19937 rng(3);
  std::string page;
  for (int i = 1; i <= 12; ++i) {
    page += MakePost(i, i % 3 ? Damage::kCp932ThroughLatin1 : Damage::kNone,
                     true, rng)
                .garbled;
  }
  const std::string whole = RepairAutomatically(page);
  for (std::size_t size : {1u, 7u, 64u, 1000u}) {
    SCOPED_TRACE(size);
    std::string out;
    DiagnosisStream stream(Encoding::kUnknown,
                           [&](const Piece& p) { out.append(p.text); });
    for (std::size_t at = 0; at < page.size(); at += size) {
      stream.Feed(std::string_view(page).substr(at, size));
    }
    stream.Finish();
    EXPECT_EQ(out, whole);
  }
}

// What the judge beside the lattice hands on, on its own thread, is what it
// hands on alone, piece for piece, whether the page comes whole or in pieces
// large enough to be judged beside it: over correct text, each kind of
// damage, and posts of the board damaged its way.
TEST(Diagnose, TheJudgeBesideHandsOnTheSamePieces) {
  std::mt19937 rng(5);
  // (A byte order mark: the stream reads on from the first piece, where it
  // would hold the start of a page that names nothing to tell what it is.)
  std::string page = "\xEF\xBB\xBF<html><body>\n";
  while (page.size() < 10 * (std::size_t{1} << 16)) {
    for (Damage damage : kEveryDamage) {
      page += "<p>" + std::string(kSentences[0].utf8) + " Référence ©</p>\n";
      page += "<p>" + Garble(kSentences[1], damage) + " x " +
              Garble(kSentences[2], damage) + "</p>\n";
    }
    for (int i = 1; i <= 40; ++i) {
      page += MakePost(i, Damage::kCp932ThroughLatin1, i % 2 == 0, rng).garbled;
    }
  }
  struct Handed {
    std::size_t begin, end;
    Kind kind;
    int evidence;
    bool ascii_only;
    std::string bytes, text, shown;
    bool operator==(const Handed&) const = default;
  };
  const auto run = [](std::string_view page, bool beside, std::size_t size) {
    std::vector<Handed> pieces;
    DiagnosisStream stream(Encoding::kUnknown, [&](const Piece& p) {
      pieces.push_back({p.begin, p.end, p.kind, p.evidence, p.ascii_only,
                        std::string(p.bytes), std::string(p.text),
                        std::string(p.shown)});
      // A sink slower than the lattice, so that the judge lags behind it:
      // the bytes of the stretches it has yet to judge must stay put.
      if (beside && pieces.size() % 8 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    stream.JudgeBeside(beside);
    if (size == 0) {
      stream.FeedWhole(page);
    } else {
      for (std::size_t at = 0; at < page.size(); at += size) {
        stream.Feed(std::string_view(page).substr(at, size));
      }
    }
    stream.Finish();
    return pieces;
  };
  const auto expect_same = [](const std::vector<Handed>& beside,
                              const std::vector<Handed>& alone) {
    ASSERT_EQ(beside.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
      ASSERT_TRUE(beside[i] == alone[i])
          << "piece " << i << " at " << alone[i].begin;
    }
  };
  const std::vector<Handed> alone = run(page, false, 0);
  ASSERT_GT(alone.size(), 1000u);
  for (std::size_t size : {std::size_t{0}, std::size_t{1} << 16,
                           std::size_t{100003}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    expect_same(run(page, true, size), alone);
  }
  // Without the mark, the start of the page is held until there is enough
  // of it to tell its encoding: here all of it, read when the page ends.
  SCOPED_TRACE("unmarked");
  const std::string_view unmarked = std::string_view(page).substr(3);
  expect_same(run(unmarked, true, std::size_t{1} << 16),
              run(unmarked, false, 0));
}

// What the sink throws on the judge's thread reaches the caller that fed
// the page, as it does without the thread.
TEST(Diagnose, WhatTheSinkThrowsBesideReachesTheCaller) {
  std::string page;
  while (page.size() < 6 * (std::size_t{1} << 16)) {
    page +=
        "<p>" + Garble(kSentences[1], Damage::kCp932ThroughLatin1) + "</p>\n";
  }
  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside);
    int undone = 0;
    DiagnosisStream stream(Encoding::kUnknown, [&](const Piece& p) {
      if (IsUndone(p.kind) && ++undone == 100) {
        throw std::runtime_error("full");
      }
    });
    stream.JudgeBeside(beside);
    EXPECT_THROW(stream.FeedWhole(page), std::runtime_error);
  }
}

// Text read as it stands may be handed on in fewer, longer pieces, but the
// regions it makes (their bounds, kinds, confidence and samples) and the
// text are the same however the page was cut: over correct lines in UTF-8
// and Latin-1, ASCII lines, lone symbols inside correct Japanese, a region
// that is nothing but ASCII before the first non-ASCII piece, and each kind
// of damage between them.
TEST(Diagnose, AnyPiecesGiveTheSameRegions) {
  std::string page = "<html><head><title>plain</title></head><body>\n";
  for (Damage damage : kEveryDamage) {
    page += "<p>" + std::string(kSentences[0].utf8) + "</p>\n";
    page += "<p>設定¡É ok, Â© 2026 and Référence</p>\n<p>ascii only</p>\n";
    page += "<p>Key 1" + ThroughLatin1("½") + " and 1Ã© x</p>\n";
    page += "<p>" + Garble(kSentences[1], damage) + " x " +
            Garble(kSentences[2], damage) + "</p>\n";
  }
  page += "</body></html>\n";
  const auto run = [&](std::size_t size) {
    std::vector<Region> regions;
    std::string text;
    RegionBuilder builder(true,
                          [&](Region r) { regions.push_back(std::move(r)); });
    DiagnosisStream stream(Encoding::kUnknown, [&](const Piece& piece) {
      builder.Add(piece);
      text.append(piece.text);
    });
    for (std::size_t at = 0; at < page.size(); at += size) {
      stream.Feed(std::string_view(page).substr(at, size));
    }
    stream.Finish();
    builder.Finish();
    return std::make_pair(regions, text);
  };
  const auto [whole, whole_text] = run(page.size());
  ASSERT_GT(whole.size(), 2 * std::size(kEveryDamage));
  // ASCII joins the region before it: a region after the first begins in
  // the island (no byte below 0x40 between) of its first non-ASCII byte.
  for (std::size_t i = 1; i < whole.size(); ++i) {
    SCOPED_TRACE(i);
    std::size_t at = whole[i].begin;
    while (at < page.size() && static_cast<unsigned char>(page[at]) < 0x80) {
      EXPECT_GE(static_cast<unsigned char>(page[at]), 0x40)
          << "at " << at << " in " << page.substr(whole[i].begin, 24);
      ++at;
    }
  }
  for (std::size_t size : {1u, 5u, 64u, 1000u}) {
    SCOPED_TRACE(size);
    const auto [regions, text] = run(size);
    EXPECT_BYTES_EQ(whole_text, text);
    ASSERT_EQ(regions.size(), whole.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(regions[i].begin, whole[i].begin);
      EXPECT_EQ(regions[i].end, whole[i].end);
      EXPECT_EQ(regions[i].kind, whole[i].kind);
      EXPECT_EQ(regions[i].confidence, whole[i].confidence);
      EXPECT_EQ(regions[i].text, whole[i].text);
      EXPECT_EQ(regions[i].sample_before, whole[i].sample_before);
      EXPECT_EQ(regions[i].sample_after, whole[i].sample_after);
    }
  }
}

// A line far longer than the diagnosis waits for: correct UTF-8 of one
// character comes out as it went in, and a damaged one is undone whole,
// however it was cut.
TEST(Diagnose, OverlongLinesKeepTheirCharacters) {
  std::string correct;
  while (correct.size() < 3 * Lattice::kMaxUndecided) correct += "あ";
  EXPECT_BYTES_EQ(correct, RepairAutomatically(correct));

  std::string damaged, clean;
  while (damaged.size() < 3 * Lattice::kMaxUndecided) {
    damaged += Garble(kSentences[1], Damage::kCp932ThroughLatin1);
    clean += kSentences[1].utf8;
  }
  for (std::size_t size : {4096u, 65537u, 1u << 20}) {
    SCOPED_TRACE(size);
    std::string out;
    DiagnosisStream stream(Encoding::kUnknown,
                           [&](const Piece& p) { out.append(p.text); });
    for (std::size_t at = 0; at < damaged.size(); at += size) {
      stream.Feed(std::string_view(damaged).substr(at, size));
    }
    stream.Finish();
    EXPECT_BYTES_EQ(clean, out);
  }
}

TEST(Diagnose, EmptyPageHasNoRegions) {
  EXPECT_TRUE(Diagnose("").empty());
  EXPECT_EQ(RepairAutomatically(""), "");
}

// The explanation's samples: the characters the page showed and the text
// undone, without markup, cut at characters.
TEST(Diagnose, RegionSamplesAreTextWithoutMarkup) {
  const std::string page =
      "<P>" + Garble(kSentences[0], Damage::kCp932ThroughLatin1) + "</P>\n";
  const auto regions = Diagnose(page);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].sample_after, "今日は良い天気ですね。");
  EXPECT_TRUE(IsValidUtf8(regions[0].sample_before));
  EXPECT_EQ(regions[0].sample_before.find('<'), std::string::npos);
}

// Well-formed UTF-8 by its table of byte ranges, a character at a time: the
// length of the start of `text` it allows.
std::size_t WellFormedPrefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  std::size_t at = 0;
  while (at < n) {
    const unsigned b = p[at];
    std::size_t length = 0;
    if (b < 0x80) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = in(at + 1, 0x80, 0xBF) ? 2 : 0;
    } else if (b >= 0xE0 && b <= 0xEF) {
      const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      length = in(at + 1, lo, hi) && in(at + 2, 0x80, 0xBF) ? 3 : 0;
    } else if (b >= 0xF0 && b <= 0xF4) {
      const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
      length =
          in(at + 1, lo, hi) && in(at + 2, 0x80, 0xBF) && in(at + 3, 0x80, 0xBF)
              ? 4
              : 0;
    }
    if (length == 0) return at;
    at += length;
  }
  return n;
}

// The validation that tells a UTF-8 page from others looks at many bytes at
// once: it must stop where a character-by-character reading does, whatever
// breaks the text and wherever it sits (at the edge of a block of bytes, in
// the first bytes, at the end).
TEST(Charsets, ValidUtf8PrefixStopsAtTheFirstIllFormedCharacter) {
  const std::vector<std::string> whole = {"a",
                                          "<p>",
                                          "\xC3\xA9",
                                          "\xDF\xBF",
                                          "\xE0\xA0\x80",
                                          "\xE3\x81\x82",
                                          "\xE6\xBC\xA2",
                                          "\xED\x9F\xBF",
                                          "\xEE\x80\x80",
                                          "\xEF\xBF\xBD",
                                          "\xF0\x90\x80\x80",
                                          "\xF3\xBF\xBF\xBF",
                                          "\xF4\x8F\xBF\xBF",
                                          "0123456789abcdef0123"};
  const std::vector<std::string> broken = {"\x80",
                                           "\xBF",
                                           "\xC0\x80",
                                           "\xC1\xBF",
                                           "\xC3",
                                           "\xC3"
                                           "a",
                                           "\xE0\x9F\xBF",
                                           "\xED\xA0\x80",
                                           "\xE3\x81",
                                           "\xE3\x81"
                                           "a",
                                           "\xE3"
                                           "a",
                                           "\xF0\x8F\xBF\xBF",
                                           "\xF4\x90\x80\x80",
                                           "\xF5\x80\x80\x80",
                                           "\xFF",
                                           "\xF0\x9F\x98",
                                           "\xC3\xA9\xA9",
                                           "\xE3\x81\x82\x82"};
  std::mt19937 random(15);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 80);
    const int breaks_at = static_cast<int>(random() % 100);
    for (int k = 0; k < count; ++k) {
      text += k == breaks_at ? broken[random() % broken.size()]
                             : whole[random() % whole.size()];
    }
    // Runs of one kind of character, as pages have them.
    if (round % 4 == 0) text = std::string(random() % 40, 'x') + text;
    ASSERT_EQ(ValidUtf8Prefix(text), WellFormedPrefix(text))
        << testing::ToHex(text);
  }
}

// What the lattice decides for a UTF-8 page: the stretches, as
// "begin-end:path" lines, with neighbours of one path joined (where the
// lattice hands a run on in parts depends on when it was sure of it) and
// ASCII at a stretch's start given to the one before it, as regions are
// built (every reading reads it alike, and where in a run of it a reading
// begins may fall either way between readings that weigh it alike). The
// page is fed whole, told to be UTF-8 as far as it is, or in pieces of up
// to `piece` bytes; `cross_fold_runs` as Lattice::CrossFoldRuns.
std::string LatticeStretches(std::string_view page, bool known_utf8,
                             std::size_t piece = 0,
                             bool cross_fold_runs = true) {
  std::vector<Stretch> stretches;
  Lattice lattice(PlanFor(Encoding::kUtf8, Encoding::kUnknown), 0,
                  [&](const Stretch& s) {
                    if (!stretches.empty() && stretches.back().path == s.path &&
                        stretches.back().end == s.begin) {
                      stretches.back().end = s.end;
                    } else {
                      stretches.push_back(s);
                    }
                  });
  if (known_utf8) lattice.KnownUtf8Until(ValidUtf8Prefix(page));
  lattice.CrossFoldRuns(cross_fold_runs);
  if (piece == 0) {
    lattice.Feed(page);
  } else {
    for (std::size_t at = 0; at < page.size(); at += piece) {
      lattice.Feed(page.substr(at, piece));
    }
  }
  lattice.Finish();
  std::vector<Stretch> joined;
  for (Stretch s : stretches) {
    if (!joined.empty()) {
      while (s.begin < s.end &&
             static_cast<unsigned char>(page[s.begin]) < 0x80) {
        ++s.begin;
      }
      joined.back().end = s.begin;
      if (s.begin == s.end) continue;
      if (joined.back().path == s.path) {
        joined.back().end = s.end;
        continue;
      }
    }
    joined.push_back(s);
  }
  std::string out;
  for (const Stretch& s : joined) {
    out += std::to_string(s.begin) + "-" + std::to_string(s.end) + ":" +
           std::to_string(static_cast<int>(s.path)) + "\n";
  }
  return out;
}

// Text that is UTF-8 is crossed a block of bytes at a time where only the
// page's own reading reads it, as far as it is known to be UTF-8 or, bit by
// bit, found to be: the lattice must decide alike either way, for a page
// fed whole or in pieces, wherever kanji that other readings may start at,
// Latin letters, symbols, damage, bytes UTF-8 cannot read or a page's end
// fall in a block.
TEST(Lattice, TextKnownToBeUtf8IsDecidedAlike) {
  std::mt19937 random(16);
  const std::vector<std::string> pieces = {
      "<p>", " ", "data.txt", "3", "\n", "\xC3\xA9", "\xC2\xA9", "\xCE\xA9",
      "\xF0\x9F\x98\x80", "\xE2\x86\x92",
      // こんにちは through Windows-1252, and raw in Shift_JIS.
      "\xE2\x80\x9A\xC2\xB1\xE2\x80\x9A\xC3\xB1\xE2\x80\x9A\xC3\x89",
      "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD"};
  for (int round = 0; round < 300; ++round) {
    std::string page;
    const int count = 20 + static_cast<int>(random() % 400);
    for (int k = 0; k < count; ++k) {
      const unsigned pick = random() % 8;
      if (pick == 0) {
        page += pieces[random() % pieces.size()];
      } else {
        // Kana or kanji: some whose Shift_JIS bytes begin as UTF-8 does.
        const char32_t c =
            pick < 4 ? 0x3041 + random() % 0x50 : 0x4E00 + random() % 0x51A0;
        char bytes[4];
        page.append(bytes, WriteUtf8(bytes, c));
      }
    }
    ASSERT_EQ(LatticeStretches(page, true), LatticeStretches(page, false))
        << testing::ToHex(page);
    const std::size_t piece = 1 + random() % 40;
    ASSERT_EQ(LatticeStretches(page, true, piece),
              LatticeStretches(page, false, piece))
        << testing::ToHex(page);
  }
}

// Runs of Shift_JIS damage that only the fold reads are crossed a run at a
// time: on Japanese text the lattice must decide alike as when it reads them
// a character at a time, wherever a run meets a character the fold of EUC-JP
// reads too (8E A1 is 自 in Shift_JIS, ｡ in EUC-JP), a rare kanji,
// halfwidth kana, kanji whose lead is no C1 control, ASCII inside a
// character or between, correct text, the same damage through Windows-1252,
// raw bytes UTF-8 cannot read, or a page's end.
TEST(Lattice, FoldRunsAreDecidedAsCharactersAre) {
  // A raw byte after the damage: 今日は良い天気ですね。 four times, then あｗ,
  // which a raw reading takes with the byte.
  const std::string sentence = testing::Hex(testing::kSentences[0].cp932_hex);
  const std::string before_raw =
      testing::Damage(sentence + sentence + sentence + sentence +
                      testing::Hex("82 A0 82 97")) +
      "\x96";
  EXPECT_EQ(LatticeStretches(before_raw, true),
            LatticeStretches(before_raw, true, 0, false));
  std::mt19937 random(17);
  const std::vector<std::string> pieces = {
      "<p>", " ", "data.txt", "3", "\n", "\xC3\xA9", "\xC2\xA9", "\xE3\x81\x82",
      "\xE2\x86\x92",
      // こんにちは through Windows-1252, and raw in Shift_JIS.
      "\xE2\x80\x9A\xC2\xB1\xE2\x80\x9A\xC3\xB1\xE2\x80\x9A\xC3\x89",
      "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD"};
  const auto random_byte = [&](unsigned from, unsigned to) {
    return static_cast<char>(from + random() % (to - from + 1));
  };
  for (int round = 0; round < 400; ++round) {
    std::string page;
    const int count = 10 + static_cast<int>(random() % 100);
    std::string shift_jis;
    const auto flush = [&] {
      page += testing::Damage(shift_jis);
      shift_jis.clear();
    };
    for (int k = 0; k < count; ++k) {
      const unsigned pick = random() % 16;
      if (pick == 0) {
        flush();
        page += pieces[random() % pieces.size()];
      } else if (pick == 1) {
        shift_jis += random_byte(0x8E, 0x8F);
        shift_jis += random_byte(0x9F, 0xE0);
      } else if (pick == 2) {
        shift_jis += random_byte(0xA1, 0xDF);
      } else if (pick == 3) {
        shift_jis += random_byte(0xE0, 0xEF);
        shift_jis += random_byte(0x40, 0xFC);
      } else if (pick == 4) {
        shift_jis += random_byte(0x30, 0x39);
      } else if (pick == 6) {
        // A sentence left raw, which UTF-8 cannot read.
        flush();
        page += testing::Hex(
            testing::kSentences[random() % std::size(testing::kSentences)]
                .cp932_hex);
      } else if (pick == 5) {
        // Any kana, kanji or symbol, some with an ASCII trail byte.
        char lead, trail;
        do {
          lead = random_byte(0x81, 0x9F);
          trail = random_byte(0x40, 0xFC);
        } while (encoding::ShiftJisPair(static_cast<unsigned char>(lead),
                                        static_cast<unsigned char>(trail)) ==
                 0);
        shift_jis += lead;
        shift_jis += trail;
      } else {
        const auto& sentences = testing::kSentences;
        shift_jis +=
            testing::Hex(sentences[random() % std::size(sentences)].cp932_hex);
      }
    }
    flush();
    ASSERT_EQ(LatticeStretches(page, true),
              LatticeStretches(page, true, 0, false))
        << testing::ToHex(page);
    const std::size_t piece = 1 + random() % 60;
    ASSERT_EQ(LatticeStretches(page, false, piece),
              LatticeStretches(page, false, piece, false))
        << testing::ToHex(page);
  }
}

// What lets a run of Shift_JIS damage through Latin-1 be crossed as one
// step of the fold: each of its characters (a lead byte shown as a C1
// control) costs less folded than its bytes do as they stand, after any
// neighbour, and ASCII after one costs no more in the fold than leaving it
// for the page's own reading and coming back would.
TEST(Lattice, FoldRunCharactersReadBestFolded) {
  const char32_t neighbours[] = {U'あ', U'ア', U'一', U'。', U'a', U' ', U'1'};
  for (unsigned lead = 0x81; lead <= 0x9F; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      const char32_t c = encoding::ShiftJisPair(lead, trail);
      if (c == 0 || (lead == 0x8E && trail >= 0xA1 && trail <= 0xDF) ||
          (lead == 0x8F && trail >= 0xA1)) {
        continue;
      }
      for (const char32_t before : neighbours) {
        const Cost folded =
            JapaneseCost(c, ClassOf(c), before, ClassOf(before));
        const Cost shown =
            TextCost(lead, ClassOf(lead), before, ClassOf(before)) +
            TextCost(trail, ClassOf(trail), lead, ClassOf(lead));
        ASSERT_LT(folded, shown) << std::hex << lead << " " << trail;
      }
      for (char32_t a = 0x01; a < 0x80; ++a) {
        ASSERT_LT(JapaneseCost(a, ClassOf(a), c, ClassOf(c)) -
                      TextCost(a, ClassOf(a), c, ClassOf(c)),
                  Lattice::kLeave + Lattice::kEnter)
            << std::hex << lead << " " << trail << " "
            << static_cast<unsigned>(a);
      }
    }
  }
}

}  // namespace
}  // namespace kaidoku::diagnose
