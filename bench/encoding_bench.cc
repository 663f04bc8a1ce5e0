// The encoding library beside its peers in the same run: the browser-like
// Decoder against glibc's iconv on a 1 MiB Shift_JIS page and a 1 MiB GBK
// page, and the declaration rewriter on 10 MB of unclosed "<meta a" tags
// against the same on plain text (its time must not depend on the tags).
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/declaration.h"
#include "encoding/decode.h"
#include "tests/support/iconv.h"

namespace kaidoku::encoding {
namespace {

testing::Iconv OpenIconv(const char* to, const char* from) {
  testing::Iconv cd = testing::OpenIconv(to, from);
  if (!cd) throw std::runtime_error(std::string("iconv can't open ") + from);
  return cd;
}

std::size_t IconvInto(const testing::Iconv& cd, std::string_view in,
                      std::string& out) {
  const std::optional<std::size_t> written =
      testing::IconvInto(cd, in, out.data(), out.size());
  if (!written) throw std::runtime_error("iconv stopped");
  return *written;
}

// A page of `words` in light markup, about 1 MiB in `encoding` (named
// `iconv_name` for iconv), cut at a character boundary and filled up to
// exactly 1 MiB with line feeds.
std::string Page(const std::vector<std::string_view>& words, Encoding encoding,
                 const char* iconv_name) {
  const std::vector<std::string_view> markup = {
      "<p>",
      "</p>\n",
      "<br>",
      "<hr>\n",
      "<b>",
      "</b>",
      "<a href=\"/cgi-bin/board.cgi?no=1234\">",
      "</a>",
      "2026/12/15 03:15 "};
  std::mt19937 rng(936);
  std::uniform_int_distribution<std::size_t> word(0, words.size() - 1),
      tag(0, markup.size() - 1), chance(0, 9);
  std::string utf8;
  while (utf8.size() < (3u << 20) / 2) {
    utf8 += chance(rng) == 0 ? markup[tag(rng)] : words[word(rng)];
  }
  const testing::Iconv cd = OpenIconv(iconv_name, "UTF-8");
  std::string bytes(utf8.size(), '\0');
  bytes.resize(IconvInto(cd, utf8, bytes));
  constexpr std::size_t kSize = 1u << 20;
  std::size_t end = 0;
  for (std::size_t at = 0;;) {
    NextChar(encoding, bytes, at);
    if (at > kSize) break;
    end = at;
  }
  bytes.resize(end);
  bytes.resize(kSize, '\n');
  return bytes;
}

const std::string& ShiftJisPage() {
  static const std::string page = Page(
      {"文字化け", "した",   "掲示板",     "の",          "書き込み", "を",
       "解読",     "します", "。",         "質問",        "と",       "回答",
       "ページ",   "全体",   "変換",       "ブラウザ",    "東京都",   "日本語",
       "漢字",     "ｶﾀｶﾅ",   "（",         "）",          "「",       "」",
       "①",        "～",     "ありがとう", "ございました"},
      Encoding::kShiftJis, "CP932");
  return page;
}

const std::string& GbkPage() {
  static const std::string page =
      Page({"乱码", "的",   "论坛", "帖子", "解读",   "问题",   "和",
            "回答", "页面", "全部", "转换", "浏览器", "北京市", "中文",
            "汉字", "简体", "，",   "。",   "（",     "）",     "“",
            "”",    "谢谢", "您好", "请问", "今天",   "明天",   "时间"},
           Encoding::kGbk, "GBK");
  return page;
}

void Measure(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

void BM_Decoder_ShiftJis(benchmark::State& state) {
  const std::string& page = ShiftJisPage();
  for (auto _ : state) {
    std::string utf8 = Decode(Encoding::kShiftJis, page);
    benchmark::DoNotOptimize(utf8.data());
  }
  Measure(state, page.size());
}
BENCHMARK(BM_Decoder_ShiftJis)->Unit(benchmark::kMicrosecond);

// The peer: glibc's converter, its output buffer allocated once outside the
// timed loop (which favours it).
void BM_Iconv_ShiftJis(benchmark::State& state) {
  const std::string& page = ShiftJisPage();
  const testing::Iconv cd = OpenIconv("UTF-8", "CP932");
  std::string out(3 * page.size(), '\0');
  for (auto _ : state) benchmark::DoNotOptimize(IconvInto(cd, page, out));
  Measure(state, page.size());
}
BENCHMARK(BM_Iconv_ShiftJis)->Unit(benchmark::kMicrosecond);

void BM_Decoder_Gbk(benchmark::State& state) {
  const std::string& page = GbkPage();
  for (auto _ : state) {
    std::string utf8 = Decode(Encoding::kGbk, page);
    benchmark::DoNotOptimize(utf8.data());
  }
  Measure(state, page.size());
}
BENCHMARK(BM_Decoder_Gbk)->Unit(benchmark::kMicrosecond);

void BM_Iconv_Gbk(benchmark::State& state) {
  const std::string& page = GbkPage();
  const testing::Iconv cd = OpenIconv("UTF-8", "GB18030");
  std::string out(3 * page.size(), '\0');
  for (auto _ : state) benchmark::DoNotOptimize(IconvInto(cd, page, out));
  Measure(state, page.size());
}
BENCHMARK(BM_Iconv_Gbk)->Unit(benchmark::kMicrosecond);

// The strict reader a character at a time, as the diagnosis reads a page.
void BM_NextShiftJis(benchmark::State& state) {
  const std::string& page = ShiftJisPage();
  const auto* p = reinterpret_cast<const unsigned char*>(page.data());
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < page.size();) {
      sum += NextShiftJis(p, page.size(), at);
    }
    benchmark::DoNotOptimize(sum);
  }
  Measure(state, page.size());
}
BENCHMARK(BM_NextShiftJis)->Unit(benchmark::kMicrosecond);

constexpr std::size_t kRewriterBytes = 10'000'000;

std::string Repeated(std::string_view unit) {
  std::string text;
  while (text.size() < kRewriterBytes) text += unit;
  text.resize(kRewriterBytes);
  return text;
}

void Rewrite(benchmark::State& state, const std::string& text) {
  std::string out;
  out.reserve(text.size() + 64);
  for (auto _ : state) {
    out.clear();
    DeclarationRewriter rewriter;
    for (std::size_t at = 0; at < text.size(); at += 64 << 10) {
      rewriter.Feed(std::string_view(text).substr(at, 64 << 10), out);
    }
    rewriter.Finish(out);
    benchmark::DoNotOptimize(out.data());
  }
  Measure(state, text.size());
}

// Every '<' opens a <meta tag that never closes: each is given up after
// kMaxHeldTag bytes, while thousands of others are open.
void BM_DeclarationRewriter_OpenMetaTags(benchmark::State& state) {
  static const std::string text = Repeated("<meta a");
  Rewrite(state, text);
}
BENCHMARK(BM_DeclarationRewriter_OpenMetaTags)->Unit(benchmark::kMillisecond);

void BM_DeclarationRewriter_PlainText(benchmark::State& state) {
  static const std::string text = Repeated("meta a ");
  Rewrite(state, text);
}
BENCHMARK(BM_DeclarationRewriter_PlainText)->Unit(benchmark::kMillisecond);

// A page of ordinary markup (the Shift_JIS page's tags, ten times over).
void BM_DeclarationRewriter_Markup(benchmark::State& state) {
  static const std::string text = Repeated(ShiftJisPage());
  Rewrite(state, text);
}
BENCHMARK(BM_DeclarationRewriter_Markup)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kaidoku::encoding
