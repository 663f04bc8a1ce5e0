// Throughput of the byte transforms on 1 MiB pages, each kernel beside the
// peers measured in the same run: memcpy of the same bytes, and glibc iconv
// UTF-8 -> ISO-8859-1, which does the same fold (on valid input) as a general
// converter. Outputs go to buffers allocated once, so the figures are the
// transforms' own work.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "repair/byte_transforms.h"
#include "repair/transform_kernels.h"

namespace kaidoku {
namespace {

constexpr std::size_t kPageSize = 1 << 20;

// Every byte from 0x80 up written as the UTF-8 form of the Latin-1 character
// with its code, as the damaged pages have it.
void AppendDamaged(std::string& out, std::string_view original) {
  for (unsigned char b : original) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b < 0xC0) {
      out.push_back('\xC2');
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('\xC3');
      out.push_back(static_cast<char>(b - 0x40));
    }
  }
}

// Cut to 1 MiB, not inside a pair: the page stays valid UTF-8 for iconv.
std::string Cut(std::string page) {
  page.resize(kPageSize);
  const char last = page.back();
  if (last == '\xC2' || last == '\xC3') page.back() = ' ';
  return page;
}

// Shift_JIS text: hiragana, katakana and kanji, the odd ASCII digit.
std::string ShiftJisText(std::mt19937& rng, std::size_t chars) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> hiragana(0x9F, 0xF1);
  std::uniform_int_distribution<int> katakana(0x40, 0x96);
  std::uniform_int_distribution<int> kanji_lead(0x88, 0x9F);
  std::uniform_int_distribution<int> kanji_lead_high(0xE0, 0xEA);
  std::uniform_int_distribution<int> trail(0x40, 0xFC);
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) {
    const int k = kind(rng);
    if (k < 4) {
      out += '\x82';
      out += static_cast<char>(hiragana(rng));
    } else if (k < 6) {
      out += '\x83';
      const int t = katakana(rng);
      out += static_cast<char>(t == 0x7F ? 0x80 : t);
    } else if (k < 9) {
      out += static_cast<char>(k == 8 ? kanji_lead_high(rng) : kanji_lead(rng));
      int t = trail(rng);
      if (t == 0x7F) t = 0x80;
      out += static_cast<char>(t);
    } else {
      out += static_cast<char>('0' + (rng() % 10));
    }
  }
  return out;
}

// A bulletin-board page: posts separated by <HR>, markup (links, line breaks,
// fonts) about a quarter of the bytes, the rest double-encoded Japanese. Some
// posts open with "(" and a damaged byte, so their sections look garbled.
std::string RealisticPage() {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string page =
      "<HTML><HEAD><TITLE>Q and A</TITLE></HEAD><BODY BGCOLOR=\"#FFFFFF\">\n";
  int post = 0;
  while (page.size() < kPageSize) {
    page += "<HR>";
    if (percent(rng) < 40) {
      page += "(";
      AppendDamaged(page, "\x82\xA0");  // opens with C2: looks garbled
      AppendDamaged(page, ShiftJisText(rng, 6));
      page += ")";
    } else {
      page += "<B>";
      AppendDamaged(page, ShiftJisText(rng, 8));
      page += "</B>";
    }
    ++post;
    page += " <FONT SIZE=\"-1\">No." + std::to_string(post) +
            "</FONT><BR>\n<A HREF=\"/cgi-bin/Quillmoor/wwwlng.cgi?print+" +
            std::to_string(post) + "\">";
    AppendDamaged(page, ShiftJisText(rng, 4));
    page += "</A><BR>\n<BLOCKQUOTE>";
    const int lines = 2 + percent(rng) % 5;
    for (int l = 0; l < lines; ++l) {
      AppendDamaged(page, ShiftJisText(rng, 20 + percent(rng) % 30));
      page += "<BR>\n";
    }
    page += "</BLOCKQUOTE>\n";
  }
  return Cut(std::move(page));
}

// Japanese text only: every original byte was damaged.
std::string AllDamagedPage() {
  std::mt19937 rng(2025);
  std::string original;
  while (original.size() < kPageSize) {
    const std::string chunk = ShiftJisText(rng, 1024);
    for (char c : chunk) {
      if (static_cast<unsigned char>(c) >= 0x80) original += c;
    }
  }
  std::string page;
  AppendDamaged(page, original);
  return Cut(std::move(page));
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

const std::uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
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
  iconv_t cd = iconv_open("ISO-8859-1", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  auto out = std::make_unique<char[]>(page.size());
  for (auto _ : state) {
    char* in = const_cast<char*>(page.data());
    std::size_t in_left = page.size();
    char* to = out.get();
    std::size_t out_left = page.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &in_left, &to, &out_left) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv stopped: the page is not valid UTF-8");
      break;
    }
    benchmark::DoNotOptimize(out.get());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

// Utf8ToLatin1 + NulToSpace in one pass, the work of "解読 1".
void RepairWholePageKernel(benchmark::State& state, Kernel kernel,
                           const std::string& page) {
  ForceKernel(kernel);
  auto out = std::make_unique<std::uint8_t[]>(page.size());
  for (auto _ : state) {
    bool pair_open = false;
    benchmark::DoNotOptimize(
        FoldPairs(Bytes(page), page.size(), out.get(), pair_open, true));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

// The public function, with its allocation of the output string.
void RepairWholePageApi(benchmark::State& state, Kernel kernel,
                        const std::string& page) {
  ForceKernel(kernel);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RepairWholePage(page));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

// The work of "解読 2".
void RepairGarbledSectionsKernel(benchmark::State& state, Kernel kernel,
                                 const std::string& page) {
  ForceKernel(kernel);
  auto out = std::make_unique<std::uint8_t[]>(page.size());
  for (auto _ : state) {
    SectionState sections;
    benchmark::DoNotOptimize(RepairSections(Bytes(page), page.size(),
                                            page.size(), out.get(), sections));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page.size()));
}

void RegisterAll() {
  const Kernel best = ActiveKernel();
  std::vector<Kernel> kernels;
  for (Kernel k :
       {Kernel::kScalar, Kernel::kSsse3, Kernel::kAvx2, Kernel::kAvx512Vbmi2}) {
    if (KernelSupported(k)) kernels.push_back(k);
  }
  for (const Page& page : Pages()) {
    const std::string suffix = std::string("/") + page.name;
    benchmark::RegisterBenchmark(("memcpy" + suffix).c_str(), Memcpy,
                                 page.bytes);
    benchmark::RegisterBenchmark(("iconv_utf8_to_latin1" + suffix).c_str(),
                                 Iconv, page.bytes);
    for (Kernel k : kernels) {
      benchmark::RegisterBenchmark(
          ("RepairWholePage/" + std::string(KernelName(k)) + suffix).c_str(),
          RepairWholePageKernel, k, page.bytes);
    }
    benchmark::RegisterBenchmark(
        ("RepairWholePage_api/" + std::string(KernelName(best)) + suffix)
            .c_str(),
        RepairWholePageApi, best, page.bytes);
    for (Kernel k : kernels) {
      benchmark::RegisterBenchmark(
          ("RepairGarbledSections/" + std::string(KernelName(k)) + suffix)
              .c_str(),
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
