// Reading a 1 MiB Japanese page in code page 932 as UTF-8: our table-driven
// decoder beside glibc's iconv doing the same work in the same run.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "tests/support/iconv.h"

namespace kaidoku {
namespace {

using testing::Iconv;

Iconv OpenIconv(const char* to, const char* from) {
  Iconv cd = testing::OpenIconv(to, from);
  if (!cd) throw std::runtime_error(std::string("iconv can't open ") + from);
  return cd;
}

// Converts with iconv into `out`, which is large enough; returns the bytes
// written.
std::size_t IconvInto(const Iconv& cd, std::string_view in, std::string& out) {
  const std::optional<std::size_t> written =
      testing::IconvInto(cd, in, out.data(), out.size());
  if (!written) throw std::runtime_error("iconv stopped");
  return *written;
}

// A bulletin-board page: paragraphs of Japanese words (kanji, hiragana,
// katakana, full-width punctuation) in light HTML markup, about 1 MiB in
// code page 932.
const std::string& JapanesePage() {
  static const std::string page = [] {
    const std::vector<std::string_view> words = {
        "文字化け", "した",       "掲示板",       "の",           "書き込み",
        "を",       "解読",       "します",       "。",           "質問",
        "と",       "回答",       "を",           "読み",         "やすく",
        "表示",     "する",       "ため",         "、",           "ページ",
        "全体",     "変換",       "して",         "本文",         "置き換え",
        "ます",     "ブラウザ",   "ダウンロード", "東京都",       "新宿区",
        "日本語",   "漢字",       "平仮名",       "片仮名",       "ｶﾀｶﾅ",
        "（",       "）",         "「",           "」",           "①",
        "～",       "ー",         "ありがとう",   "ございました", "よろしく",
        "お願い",   "いたします", "昨日",         "今日",         "明日",
        "時間",     "場合",       "確認"};
    const std::vector<std::string_view> markup = {
        "<p>",
        "</p>\n",
        "<br>",
        "<hr>\n",
        "<b>",
        "</b>",
        "<a href=\"/cgi-bin/Quillmoor/wwwlng.cgi?no=1234\">",
        "</a>",
        "2026/12/15 03:15 ",
        " No.4711 "};
    std::mt19937 rng(932);
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1),
        tag(0, markup.size() - 1), chance(0, 9);
    std::string utf8;
    while (utf8.size() < (3u << 20) / 2) {
      utf8 += chance(rng) == 0 ? markup[tag(rng)] : words[word(rng)];
    }
    const Iconv to_cp932 = OpenIconv("CP932", "UTF-8");
    std::string cp932(utf8.size(), '\0');
    cp932.resize(IconvInto(to_cp932, utf8, cp932));
    // Cut at a character boundary and fill up to exactly 1 MiB.
    constexpr std::size_t kSize = 1u << 20;
    std::size_t end = 0;
    while (true) {
      const auto byte = static_cast<unsigned char>(cp932[end]);
      const bool lead = (byte >= 0x81 && byte <= 0x9F) || byte >= 0xE0;
      const std::size_t next = end + (lead ? 2 : 1);
      if (next > kSize) break;
      end = next;
    }
    cp932.resize(end);
    cp932.resize(kSize, '\n');
    return cp932;
  }();
  return page;
}

void BM_AnsiToUtf8_Cp932(benchmark::State& state) {
  const std::string& page = JapanesePage();
  for (auto _ : state) {
    std::string utf8 = AnsiToUtf8(page, 932);
    benchmark::DoNotOptimize(utf8.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_AnsiToUtf8_Cp932)->Unit(benchmark::kMicrosecond);

// The command-line tool's way: 64 KiB pieces into one growing string.
void BM_AnsiDecoder_Cp932_64KiBPieces(benchmark::State& state) {
  const std::string_view page = JapanesePage();
  constexpr std::size_t kPiece = 64 << 10;
  for (auto _ : state) {
    AnsiDecoder decoder(932);
    std::string utf8;
    for (std::size_t at = 0; at < page.size(); at += kPiece) {
      decoder.Feed(page.substr(at, kPiece), utf8);
    }
    decoder.Finish(utf8);
    benchmark::DoNotOptimize(utf8.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_AnsiDecoder_Cp932_64KiBPieces)->Unit(benchmark::kMicrosecond);

// The peer: glibc's CP932 converter, output buffer allocated once outside the
// timed loop (which favours it).
void BM_Iconv_Cp932(benchmark::State& state) {
  const std::string& page = JapanesePage();
  const Iconv cd = OpenIconv("UTF-8", "CP932");
  std::string out(3 * page.size(), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(IconvInto(cd, page, out));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_Iconv_Cp932)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kaidoku
