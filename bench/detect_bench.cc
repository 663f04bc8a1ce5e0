// The legacy-encoding detector on 1 MiB of text in a legacy encoding, fed a
// line at a time and asked once, beside uchardet (Debian's libuchardet, the
// obvious peer) given the same bytes, in the same run. The pages repeat a few
// sentences written here, written into each encoding by glibc's iconv.
// KOI8-R is the slow case: KOI8-U reads Russian the same, so two encodings
// stay in the running to the end and every byte is weighed.
#include <benchmark/benchmark.h>
#include <uchardet/uchardet.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "diagnose/detect.h"
#include "tests/support/iconv.h"

namespace kaidoku {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Sample {
  const char* charset;
  std::string_view text;  // UTF-8, lines
};

constexpr Sample kSamples[] = {
    {"CP932",
     "<p>今日は良い天気ですね。明日の会議の資料を送ります。</p>\n"
     "<p>パソコンの画面が急に暗くなって困っています。</p>\n"},
    {"CP1252",
     "<p>Le serveur n'a pas répondu à temps. Vérifiez votre connexion.</p>\n"
     "<p>Les paramètres enregistrés ne seront pas modifiés.</p>\n"},
    {"GBK",
     "<p>无法打开文件，因为另一个程序正在使用它。</p>\n"
     "<p>请关闭该程序后重试；关闭窗口时将保存所有更改。</p>\n"},
    {"KOI8-R",
     "<p>Соединение с сервером было прервано.</p>\n"
     "<p>Проверьте настройки сети и попробуйте ещё раз.</p>\n"},
};

const std::string& Page(int index) {
  static std::string pages[std::size(kSamples)];
  std::string& page = pages[index];
  if (page.empty()) {
    const Sample& sample = kSamples[index];
    const auto cd = testing::OpenIconv(sample.charset, "UTF-8");
    std::string bytes(sample.text.size() * 4, '\0');
    const auto n =
        testing::IconvInto(cd, sample.text, bytes.data(), bytes.size());
    if (!n) throw std::runtime_error("iconv");
    bytes.resize(*n);
    while (page.size() < kMiB) page += bytes;
    page.resize(kMiB);
  }
  return page;
}

void BM_LegacyDetector(benchmark::State& state) {
  const std::string& page = Page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    diagnose::LegacyDetector detector;
    std::size_t start = 0;
    while (start < page.size()) {
      std::size_t end = page.find('\n', start);
      end = end == std::string::npos ? page.size() : end + 1;
      detector.Feed(std::string_view(page).substr(start, end - start));
      start = end;
    }
    benchmark::DoNotOptimize(detector.Guess());
  }
  state.SetLabel(kSamples[state.range(0)].charset);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_LegacyDetector)->DenseRange(0, std::size(kSamples) - 1);

void BM_Uchardet(benchmark::State& state) {
  const std::string& page = Page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    uchardet_t detector = uchardet_new();
    uchardet_handle_data(detector, page.data(), page.size());
    uchardet_data_end(detector);
    benchmark::DoNotOptimize(uchardet_get_charset(detector));
    uchardet_delete(detector);
  }
  state.SetLabel(kSamples[state.range(0)].charset);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_Uchardet)->DenseRange(0, std::size(kSamples) - 1);

}  // namespace
}  // namespace kaidoku

BENCHMARK_MAIN();
