// Whole-process runs of kaidoku-repair over a 64 MiB damaged board page
// (about a quarter ASCII markup, the rest double-encoded Shift_JIS text,
// posts separated by <HR>, two in five garbled), beside
// `cat FILE` and `iconv -f UTF-8 -t ISO-8859-1 FILE` on the same file, all
// writing to /dev/null; and --auto and --explain on a 64 MiB page with mixed
// damage (bench/sample_pages.h), beside `cat` on that file. Each reports
// bytes per second and the child's peak resident memory (wait4's ru_maxrss).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sample_pages.h"
#include "tests/support/damage.h"

extern char** environ;

namespace {

constexpr std::size_t kPageSize = 64 * 1024 * 1024;

// The board page of bench/sample_pages.h as it arrives damaged. Written in
// pieces: the child's peak memory, as wait4 reports it, includes what this
// process had resident when the child was started, so it must stay small.
class PageFile {
 public:
  // `make` hands the page's bytes to its argument in pieces.
  explicit PageFile(
      const std::function<void(const std::function<void(std::string_view)>&)>&
          make) {
    std::string dir =
        (std::filesystem::temp_directory_path() / "kaidoku-bench-XXXXXX")
            .string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    path_ = dir_ + "/page.html";
    std::ofstream file(path_, std::ios::binary);
    std::string damaged;
    const auto write = [&] {
      file.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
      size_ += damaged.size();
      damaged.clear();
    };
    make([&](std::string_view piece) {
      damaged.append(piece);
      if (damaged.size() >= kaidoku::bench::kMiB) write();
    });
    write();
    if (!file.flush()) throw std::runtime_error("cannot write " + path_);
  }
  ~PageFile() {
    std::error_code ignored;  // a leftover file in /tmp harms nothing
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }
  std::size_t size() const { return size_; }

 private:
  std::string dir_, path_;
  std::size_t size_ = 0;
};

const PageFile& Page() {
  static const PageFile page([](const auto& write) {
    std::string damaged;
    kaidoku::bench::ShiftJisBoardPageInPieces(
        kPageSize, 20261215, [&](std::string_view piece) {
          damaged.clear();
          kaidoku::testing::AppendDamaged(damaged, piece);
          write(damaged);
        });
  });
  return page;
}

const PageFile& MixedPage() {
  static const PageFile page([](const auto& write) {
    kaidoku::bench::MixedDamagePageInPieces(kPageSize, 20261215, write);
  });
  return page;
}

// Runs the command with standard output on /dev/null; returns its peak
// resident memory in bytes.
long RunToDevNull(const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int error =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + command[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error(command[0] + " failed");
  }
  return usage.ru_maxrss * 1024L;
}

void RunCommand(benchmark::State& state,
                const std::vector<std::string>& command,
                const PageFile& page = Page()) {
  long peak = 0;
  for (auto _ : state) peak = std::max(peak, RunToDevNull(command));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
  state.counters["peak_rss_MiB"] =
      static_cast<double>(peak) / (1024.0 * 1024.0);
}

void BM_Cat(benchmark::State& state) {
  RunCommand(state, {"cat", Page().path()});
}

void BM_Iconv(benchmark::State& state) {
  RunCommand(state,
             {"iconv", "-f", "UTF-8", "-t", "ISO-8859-1", Page().path()});
}

void BM_RepairWholeToOutputOption(benchmark::State& state) {
  RunCommand(state, {KAIDOKU_REPAIR_PATH, Page().path(), "-o", "/dev/null"});
}

void BM_RepairWholeToStandardOutput(benchmark::State& state) {
  RunCommand(state, {KAIDOKU_REPAIR_PATH, Page().path()});
}

void BM_RepairSectionsToStandardOutput(benchmark::State& state) {
  RunCommand(state, {KAIDOKU_REPAIR_PATH, "--sections", Page().path()});
}

// Through a pipe, as `curl ... | kaidoku-repair` would read.
void BM_RepairWholeFromPipe(benchmark::State& state) {
  RunCommand(state, {"sh", "-c", "cat \"$1\" | \"$0\"", KAIDOKU_REPAIR_PATH,
                     Page().path()});
}

void BM_CatMixed(benchmark::State& state) {
  RunCommand(state, {"cat", MixedPage().path()}, MixedPage());
}

void BM_AutoMixed(benchmark::State& state) {
  RunCommand(state, {KAIDOKU_REPAIR_PATH, "--auto", MixedPage().path()},
             MixedPage());
}

// The automatic repair of the damaged board page the fixed repairs above
// read: damaged throughout, the one way the board damages it.
void BM_AutoDamaged(benchmark::State& state) {
  RunCommand(state, {KAIDOKU_REPAIR_PATH, "--auto", Page().path()});
}

void BM_ExplainMixed(benchmark::State& state) {
  RunCommand(state, {KAIDOKU_REPAIR_PATH, "--explain", MixedPage().path()},
             MixedPage());
}

}  // namespace

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Iconv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepairWholeToOutputOption)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RepairWholeToStandardOutput)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RepairSectionsToStandardOutput)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RepairWholeFromPipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatMixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoMixed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoDamaged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExplainMixed)->Unit(benchmark::kMillisecond)->UseRealTime();
