// Diagnosis of a 1 MiB board page with several kinds of mojibake at once
// (bench/sample_pages.h), beside memcpy of the same page and beside what
// "解読 1" does to it (fold every pair, read the bytes in code page 932), in
// the same run: the diagnosis alone (regions found, nothing written), and the
// automatic repair into a buffer kept between runs; then the automatic repair
// of correct pages, which must cross what it has nothing to undo quickly,
// and of the board page damaged throughout.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/sample_pages.h"
#include "diagnose/diagnose.h"
#include "encoding/decode.h"
#include "platform/code_page.h"
#include "repair/byte_transforms.h"
#include "tests/support/damage.h"

namespace kaidoku {
namespace {

const std::string& Page() {
  static const std::string page = [] {
    std::string p;
    bench::MixedDamagePageInPieces(bench::kMiB, 2026,
                                   [&](std::string_view piece) { p += piece; });
    return p;
  }();
  return page;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Page().size()));
}

void BM_Memcpy(benchmark::State& state) {
  std::string out(Page().size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), Page().data(), Page().size());
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

// The fixed repair of the window's first button, which knows one kind of
// damage and reads the whole page by it.
void BM_FixedRepairAndConversion(benchmark::State& state) {
  AnsiDecoder decoder(932);
  std::string text;
  for (auto _ : state) {
    text.clear();
    decoder.Feed(RepairWholePage(Page()), text);
    decoder.Finish(text);
    benchmark::DoNotOptimize(text.data());
  }
  SetBytes(state);
}

void BM_Diagnose(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t regions = 0;
    diagnose::RegionBuilder builder(
        false, [&](const diagnose::Region&) { ++regions; });
    diagnose::DiagnosisStream stream(
        encoding::Encoding::kUnknown,
        [&](const diagnose::Piece& piece) { builder.Add(piece); });
    stream.FeedWhole(Page());
    stream.Finish();
    builder.Finish();
    benchmark::DoNotOptimize(regions);
  }
  SetBytes(state);
}

// The automatic repair of `page` in every run, into a buffer kept between
// runs: the whole page at once, as the window hands it over.
void RepairEachRun(benchmark::State& state, const std::string& page) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    diagnose::DiagnosisStream stream(
        encoding::Encoding::kUnknown,
        [&](const diagnose::Piece& piece) { out.append(piece.text); });
    stream.FeedWhole(page);
    stream.Finish();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}

void BM_RepairAutomatically(benchmark::State& state) {
  RepairEachRun(state, Page());
}

// Pages with nothing to undo, which the automatic repair must leave as they
// are: the same board page correct in UTF-8, and in Shift_JIS declared by its
// <meta> or not declared at all.
enum CorrectPage { kCorrectUtf8, kShiftJisDeclared, kShiftJisUndeclared };

const std::string& CorrectPageOf(int which) {
  static const std::string shift_jis = bench::ShiftJisBoardPage(bench::kMiB);
  static const std::string pages[] = {
      encoding::Decode(encoding::Encoding::kShiftJis, shift_jis),
      "<meta charset=\"Shift_JIS\">\n" + shift_jis,
      shift_jis,
  };
  return pages[which];
}

void BM_RepairCorrectPage(benchmark::State& state) {
  RepairEachRun(state, CorrectPageOf(static_cast<int>(state.range(0))));
}

// The board page damaged throughout the one way the board damages it
// (Shift_JIS written as Latin-1), as "解読 1" undoes it.
void BM_RepairDamagedBoardPage(benchmark::State& state) {
  static const std::string page =
      testing::Damage(bench::ShiftJisBoardPage(bench::kMiB));
  RepairEachRun(state, page);
}

// A line of many short islands damaged alike, each showing too little
// Japanese to be taken alone (日 through Windows-1252, "“ú"), before one that
// shows its chain: each looks past the others for the one that vouches for
// it. The time per byte must not grow with the number of islands.
void BM_RepairShortIslandsInOneChain(benchmark::State& state) {
  std::string page = "<p>";
  for (int64_t i = 0; i < state.range(0); ++i) page += "\xE2\x80\x9C\xC3\xBA ";
  // ありがとう through Windows-1252.
  page +=
      "\xE2\x80\x9A\xC2\xA0\xE2\x80\x9A\xC3\xA8\xE2\x80\x9A"
      "\xC2\xAA\xE2\x80\x9A\xC3\x86\xE2\x80\x9A\xC2\xA4</p>\n";
  RepairEachRun(state, page);
}

}  // namespace
}  // namespace kaidoku

// Wall time throughout: the judge may run on a thread of its own.
BENCHMARK(kaidoku::BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kaidoku::BM_FixedRepairAndConversion)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(kaidoku::BM_Diagnose)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kaidoku::BM_RepairAutomatically)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(kaidoku::BM_RepairDamagedBoardPage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(kaidoku::BM_RepairCorrectPage)
    ->ArgName("page")
    ->Arg(kaidoku::kCorrectUtf8)
    ->Arg(kaidoku::kShiftJisDeclared)
    ->Arg(kaidoku::kShiftJisUndeclared)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(kaidoku::BM_RepairShortIslandsInOneChain)
    ->ArgName("islands")
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
