// The never-worse corpus through the automatic repair: pages in fourteen
// languages, clean in UTF-8 and in their legacy encodings (declared every
// way, and not), and Japanese damaged by every chain at every granularity,
// made by scripts/make-corpus from Debian's translation catalogs. Each page
// must come back as exactly its expected text. Real: the diagnosis, through
// AutoRepairText, and kaidoku-repair as a child process. Faked: nothing.
//
// One test per category, each with a count of the pages that failed; the
// first few failures of a category are described (KAIDOKU_CORPUS_SHOW=N for
// more or fewer). KAIDOKU_CORPUS=DIR reads another corpus (the full set),
// KAIDOKU_CORPUS_SPLIT=calibration or test only that split's pages, and
// KAIDOKU_CORPUS_RESULTS=FILE appends one line per page (page, category,
// language, encoding, declared, split, pass or fail) for scripts/corpus-report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/declaration.h"
#include "tests/cli_runner.h"
#include "tests/support/auto_repair_text.h"
#include "tests/support/corpus_manifest.h"
#include "tests/support/iconv.h"

namespace kaidoku::testing {
namespace {

std::string Env(const char* name, std::string fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string CorpusDir() { return Env("KAIDOKU_CORPUS", KAIDOKU_CORPUS_DIR); }

struct Corpus {
  std::vector<CorpusPage> pages;
  std::string error;  // why there are none
};

// Read once, when the tests are registered (the categories name them).
const Corpus& TheCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    try {
      const std::string split = Env("KAIDOKU_CORPUS_SPLIT");
      for (auto& page : ReadCorpusManifest(CorpusDir())) {
        if (split.empty() || page.split == split) {
          c.pages.push_back(std::move(page));
        }
      }
    } catch (const std::exception& e) {
      c.error = e.what();
    }
    return c;
  }();
  return corpus;
}

std::vector<std::string> Categories() {
  std::set<std::string> names;
  for (const auto& page : TheCorpus().pages) names.insert(page.category);
  return {names.begin(), names.end()};
}

// UTF-8 that reads as it is (markup, Japanese, accents), with every control
// character, C1 control and invalid byte escaped: \n, \u0089, \xC3.
std::string Printable(std::string_view bytes) {
  std::string out;
  char escaped[16];
  for (std::size_t at = 0; at < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[at]);
    std::size_t length = b < 0x80           ? 1
                         : (b >> 5) == 0x6  ? 2
                         : (b >> 4) == 0xE  ? 3
                         : (b >> 3) == 0x1E ? 4
                                            : 0;
    for (std::size_t k = 1; k < length; ++k) {
      if (at + k >= bytes.size() ||
          (static_cast<unsigned char>(bytes[at + k]) & 0xC0) != 0x80) {
        length = 0;
      }
    }
    if (length == 0) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
      ++at;
    } else if (b == '\n') {
      out += "\\n";
      ++at;
    } else if (b == '\r') {
      out += "\\r";
      ++at;
    } else if (b < 0x20 || b == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
      ++at;
    } else if (length == 2 && b == 0xC2 &&
               static_cast<unsigned char>(bytes[at + 1]) < 0xA0) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X",
                    static_cast<unsigned char>(bytes[at + 1]));
      out += escaped;
      at += 2;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

// `length` bytes of `bytes` from `from`, and on to the end of the character
// that the cut would split.
std::string_view Window(std::string_view bytes, std::size_t from,
                        std::size_t length) {
  if (from >= bytes.size()) return {};
  std::size_t end = std::min(bytes.size(), from + length);
  while (end < bytes.size() &&
         (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
    ++end;
  }
  return bytes.substr(from, end - from);
}

// Where two outputs first differ, with some context either side; the start
// of the context is moved back to a character boundary of the text.
std::string FirstDifference(std::string_view expected,
                            std::string_view actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() &&
         expected[at] == actual[at]) {
    ++at;
  }
  std::size_t from = at > 48 ? at - 48 : 0;
  while (from > 0 &&
         (static_cast<unsigned char>(expected[from]) & 0xC0) == 0x80) {
    --from;
  }
  std::ostringstream out;
  out << "first difference at byte " << at << " (" << expected.size()
      << " bytes expected, " << actual.size() << " came out)\n"
      << "    expected: ..."
      << Printable(Window(expected, from, at - from + 64))
      << "\n    actual:   ..."
      << Printable(Window(actual, from, at - from + 64));
  return out.str();
}

std::string Describe(const CorpusPage& page) {
  return page.page + " (" + page.category + ", " + page.language + ", " +
         page.encoding + ", declared " + page.declared + ", server charset \"" +
         page.server_charset + "\", " + page.split + ")";
}

TEST(NeverWorseCorpus, ManifestIsRead) {
  const Corpus& corpus = TheCorpus();
  ASSERT_TRUE(corpus.error.empty()) << corpus.error;
  ASSERT_FALSE(corpus.pages.empty()) << "no page in " << CorpusDir();
  for (const auto& page : corpus.pages) {
    EXPECT_TRUE(std::ifstream(CorpusDir() + "/" + page.page).good())
        << page.page;
    EXPECT_TRUE(std::ifstream(CorpusDir() + "/" + page.expected).good())
        << page.expected;
  }
}

// The corpus's own check, independent of the Python codecs that wrote it:
// glibc's iconv reads every clean page as its expected text, in the
// encoding a browser reads it in (ISO-8859-1 as windows-1252, GB2312 as GBK,
// Big5 and EUC-KR as Windows' code pages 950 and 949).
TEST(NeverWorseCorpus, IconvReadsEveryCleanPageAsItsExpectedText) {
  const std::map<std::string, const char*> kIconvName = {
      {"UTF-8", "UTF-8"},
      {"ISO-8859-1", "WINDOWS-1252"},
      {"windows-1252", "WINDOWS-1252"},
      {"ISO-8859-15", "ISO-8859-15"},
      {"ISO-8859-2", "ISO-8859-2"},
      {"windows-1250", "WINDOWS-1250"},
      {"windows-1251", "WINDOWS-1251"},
      {"KOI8-R", "KOI8-R"},
      {"ISO-8859-7", "ISO-8859-7"},
      {"windows-1253", "WINDOWS-1253"},
      {"windows-1254", "WINDOWS-1254"},
      {"GBK", "GBK"},
      {"GB2312", "GBK"},
      {"GB18030", "GB18030"},
      {"Big5", "CP950"},
      {"EUC-KR", "CP949"},
      {"Shift_JIS", "CP932"},
      {"EUC-JP", "EUC-JP"},
      {"ISO-2022-JP", "ISO-2022-JP"}};
  int checked = 0;
  for (const auto& page : TheCorpus().pages) {
    if (page.encoding.find('+') != std::string::npos) continue;  // damaged
    const auto name = kIconvName.find(page.encoding);
    ASSERT_NE(name, kIconvName.end()) << page.encoding;
    const Iconv cd = OpenIconv("UTF-8", name->second);
    ASSERT_TRUE(cd) << name->second;
    const std::string bytes = ReadFileBytes(CorpusDir() + "/" + page.page);
    const std::string expected =
        ReadFileBytes(CorpusDir() + "/" + page.expected);
    std::string text(expected.size(), '\0');
    const auto written = IconvInto(cd, bytes, text.data(), text.size());
    EXPECT_TRUE(written && *written == text.size() && text == expected)
        << Describe(page);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// How many pages of a category of the sample may still come out otherwise
// than expected: none of a correct page, ever (the diagnosis never makes a
// page worse); of the damaged ones, no more than today, so that a change
// that undoes less fails. A corpus named by KAIDOKU_CORPUS must come back
// whole.
int Tolerated(const std::string& category) {
  if (!Env("KAIDOKU_CORPUS").empty()) return 0;
  static const std::map<std::string, int> kLeftDamaged = {
      {"damaged-post", 1},
      // A lone symbol glued to a Latin word on a Japanese line ("%¡Äpop":
      // read as one, it could be a Spanish word's start).
      {"damaged-symbol", 1},
  };
  const auto it = kLeftDamaged.find(category);
  return it == kLeftDamaged.end() ? 0 : it->second;
}

class NeverWorse : public ::testing::TestWithParam<std::string> {};

TEST_P(NeverWorse, EveryPageComesBackExactly) {
  const std::string& category = GetParam();
  const int show = std::atoi(Env("KAIDOKU_CORPUS_SHOW", "5").c_str());
  const std::string results_path = Env("KAIDOKU_CORPUS_RESULTS");
  std::ofstream results;
  if (!results_path.empty()) results.open(results_path, std::ios::app);
  int pages = 0, failed = 0;
  std::string shown;  // the first pages that failed, described
  std::map<std::string, std::pair<int, int>> by_language;  // failed, pages
  for (const auto& page : TheCorpus().pages) {
    if (page.category != category) continue;
    const std::string bytes = ReadFileBytes(CorpusDir() + "/" + page.page);
    const std::string expected =
        ReadFileBytes(CorpusDir() + "/" + page.expected);
    const std::string actual = AutoRepairText(bytes, page.server_charset);
    const bool pass = actual == expected;
    ++pages;
    ++by_language[page.language].second;
    if (!pass) {
      ++by_language[page.language].first;
      if (failed++ < show) {
        shown +=
            Describe(page) + "\n  " + FirstDifference(expected, actual) + "\n";
      }
    }
    if (results.is_open()) {
      results << page.page << '\t' << page.category << '\t' << page.language
              << '\t' << page.encoding << '\t' << page.declared << '\t'
              << page.split << '\t' << (pass ? "pass" : "fail") << '\n';
    }
  }
  std::string summary;
  for (const auto& [language, counts] : by_language) {
    if (counts.first > 0) {
      summary += " " + language + " " + std::to_string(counts.first) + "/" +
                 std::to_string(counts.second);
    }
  }
  EXPECT_LE(failed, Tolerated(category))
      << category << ": " << failed << " of " << pages
      << " pages did not come back exactly (by language:" << summary << ")\n"
      << shown;
}

// Test names may hold only letters, digits and underscores.
std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// An unreadable corpus leaves no category; ManifestIsRead says why.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NeverWorse);
INSTANTIATE_TEST_SUITE_P(Corpus, NeverWorse, ::testing::ValuesIn(Categories()),
                         TestName);

// The same through kaidoku-repair --auto, whose output also declares UTF-8
// in its <meta>: the first page of a few categories that a file can stand
// for (no server charset, no XML declaration).
TEST(NeverWorseCli, AutoGivesTheExpectedTextWithUtf8Meta) {
  const std::set<std::string> wanted = {
      "clean-utf8",      "clean-declared",         "clean-undeclared",
      "damaged-page",    "damaged-sections-paren", "damaged-symbol",
      "mixed-sjis-posts"};
  std::set<std::string> seen;
  for (const auto& page : TheCorpus().pages) {
    if (!wanted.contains(page.category) || seen.contains(page.category) ||
        !page.server_charset.empty() || page.declared == "xml") {
      continue;
    }
    seen.insert(page.category);
    const CliResult run =
        RunCli(CliCall({"--auto", CorpusDir() + "/" + page.page}));
    ASSERT_EQ(run.exit_code, 0) << Describe(page) << "\n" << run.err;
    const std::string expected =
        encoding::DeclareUtf8(ReadFileBytes(CorpusDir() + "/" + page.expected));
    if (run.out != expected) {
      ADD_FAILURE() << Describe(page) << "\n  "
                    << FirstDifference(expected, run.out);
    }
  }
  EXPECT_EQ(seen, wanted);
}

}  // namespace
}  // namespace kaidoku::testing
