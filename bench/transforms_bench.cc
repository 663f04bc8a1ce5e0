// Throughput of the byte transforms on 1 MiB pages, each kernel beside the
// peers measured in the same run: memcpy of the same bytes, and glibc iconv
// UTF-8 -> ISO-8859-1, which does the same fold (on valid input) as a general
// converter. Outputs go to buffers allocated once, so the figures are the
// transforms' own work.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/sample_pages.h"
#include "repair/append_bytes.h"
#include "repair/byte_transforms.h"
#include "repair/transform_kernels.h"
#include "tests/support/damage.h"
#include "tests/support/iconv.h"
#include "tests/support/kernels.h"

namespace kaidoku {
namespace {

constexpr std::size_t kPageSize = bench::kMiB;

// Cut to 1 MiB, not inside a pair: the page stays valid UTF-8 for iconv.
std::string Cut(std::string page) {
  page.resize(kPageSize);
  const char last = page.back();
  if (last == '\xC2' || last == '\xC3') page.back() = ' ';
  return page;
}

// A bulletin-board page: posts separated by <HR>, markup about a quarter of
// the bytes, the rest double-encoded Japanese; two posts in five garbled.
std::string RealisticPage() {
  return testing::Damage(bench::ShiftJisBoardPage(kPageSize));
}

// Japanese text only: every original byte was damaged.
std::string AllDamagedPage() {
  std::mt19937 rng(2025);
  std::string original;
  while (original.size() < kPageSize) {
    const std::string chunk = bench::ShiftJisText(rng, 1024);
    for (char c : chunk) {
      if (static_cast<unsigned char>(c) >= 0x80) original += c;
    }
  }
  return Cut(testing::Damage(original));
}

struct Page {
  const char* name;
  std::string bytes;
};

const std::vector<Page>& Pages() {
  static const std::vector<Page> pages = {{"realistic", RealisticPage()},
                                          {"all_damaged", AllDamagedPage()}};
  return pages;
}

void Memcpy(benchmark::State& state, const std::string& page) {
  auto out = std::make_unique<char[]>(page.size());
  for (auto _ : state) {
    std::memcpy(out.get(), page.data(), page.size());
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

void Iconv(benchmark::State& state, const std::string& page) {
  const testing::Iconv cd = testing::OpenIconv("ISO-8859-1", "UTF-8");
  if (!cd) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  auto out = std::make_unique<char[]>(page.size());
  for (auto _ : state) {
    if (!testing::IconvInto(cd, page, out.get(), page.size())) {
      state.SkipWithError("iconv stopped: the page is not valid UTF-8");
      break;
    }
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

// Utf8ToLatin1 + NulToSpace in one pass, the work of "解読 1".
void RepairWholePageKernel(benchmark::State& state,
                           const TransformKernel* kernel,
                           const std::string& page) {
  auto out = std::make_unique<std::uint8_t[]>(page.size());
  for (auto _ : state) {
    bool pair_open = false;
    benchmark::DoNotOptimize(kernel->fold_pairs(Bytes(page), page.size(),
                                                out.get(), pair_open, true));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

// The public function, with its allocation of the output string, on the
// kernel the process chose.
void RepairWholePageApi(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(RepairWholePage(page));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

// The work of "解読 2".
void RepairGarbledSectionsKernel(benchmark::State& state,
                                 const TransformKernel* kernel,
                                 const std::string& page) {
  auto out = std::make_unique<std::uint8_t[]>(page.size());
  for (auto _ : state) {
    SectionState sections;
    benchmark::DoNotOptimize(kernel->repair_sections(
        Bytes(page), page.size(), page.size(), out.get(), sections));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

void RegisterAll() {
  const std::vector<const TransformKernel*> kernels =
      testing::SupportedKernels();
  for (const Page& page : Pages()) {
    const std::string suffix = std::string("/") + page.name;
    benchmark::RegisterBenchmark(("memcpy" + suffix).c_str(), Memcpy,
                                 page.bytes);
    benchmark::RegisterBenchmark(("iconv_utf8_to_latin1" + suffix).c_str(),
                                 Iconv, page.bytes);
    for (const TransformKernel* k : kernels) {
      benchmark::RegisterBenchmark(
          ("RepairWholePage/" + std::string(k->name) + suffix).c_str(),
          RepairWholePageKernel, k, page.bytes);
    }
    benchmark::RegisterBenchmark(
        ("RepairWholePage_api/" + std::string(ActiveKernel().name) + suffix)
            .c_str(),
        RepairWholePageApi, page.bytes);
    for (const TransformKernel* k : kernels) {
      benchmark::RegisterBenchmark(
          ("RepairGarbledSections/" + std::string(k->name) + suffix).c_str(),
          RepairGarbledSectionsKernel, k, page.bytes);
    }
  }
}

}  // namespace
}  // namespace kaidoku

int main(int argc, char** argv) {
  kaidoku::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
