// Whole-process runs of kaidoku-repair over a 64 MiB damaged page (about a
// quarter ASCII markup, the rest double-encoded Shift_JIS text), beside
// `cat FILE` and `iconv -f UTF-8 -t ISO-8859-1 FILE` on the same file, all
// writing to /dev/null. Each reports bytes per second and the child's peak
// resident memory (wait4's ru_maxrss).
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
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kPageSize = 64 * 1024 * 1024;

void AppendDamaged(std::string& out, unsigned char b) {
  if (b < 0x80) {
    out.push_back(static_cast<char>(b));
  } else if (b < 0xC0) {
    out.push_back(static_cast<char>(0xC2));
    out.push_back(static_cast<char>(b));
  } else {
    out.push_back(static_cast<char>(0xC3));
    out.push_back(static_cast<char>(b - 0x40));
  }
}

// A board page as it arrives damaged: posts of Shift_JIS text, each
// introduced by markup and an <HR>, some in parentheses. Written in pieces:
// the child's peak memory, as wait4 reports it, includes what this process
// had resident when the child was started, so it must stay small.
class PageFile {
 public:
  PageFile() {
    std::string dir =
        (std::filesystem::temp_directory_path() / "kaidoku-bench-XXXXXX")
            .string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    path_ = dir_ + "/page.html";
    std::ofstream file(path_, std::ios::binary);
    std::mt19937 rng(20261215);
    std::string piece;
    std::size_t ascii = 0;
    while (size_ < kPageSize) {
      piece.clear();
      while (piece.size() < 1024 * 1024) AppendPost(rng, piece, ascii);
      file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      size_ += piece.size();
    }
    if (!file.flush()) throw std::runtime_error("cannot write " + path_);
  }
  ~PageFile() {
    std::error_code ignored;  // a leftover file in /tmp harms nothing
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }
  std::size_t size() const { return size_; }

 private:
  // One post; markup is added until it makes up a quarter of all bytes.
  void AppendPost(std::mt19937& rng, std::string& out, std::size_t& ascii) {
    static const char* const kMarkup[] = {
        "<HR>(", "<div class=\"post\"><span class=\"name\">",
        "</span></div>\n<p>", "<a href=\"/cgi-bin/Quillmoor/wwwlng.cgi?r=42\">",
        "</a><br>\n"};
    std::uniform_int_distribution<int> lead(0, 40), trail(0x40, 0xFC),
        run(20, 120), markup(0, 4);
    while (ascii * 4 < size_ + out.size()) {
      const std::string m = kMarkup[markup(rng)];
      out += m;
      ascii += m.size();
    }
    for (int i = run(rng); i > 0; --i) {
      const int l = lead(rng);
      AppendDamaged(
          out, static_cast<unsigned char>(l < 23 ? 0x88 + l : 0xE0 + l - 23));
      const int t = trail(rng);
      AppendDamaged(out, static_cast<unsigned char>(t == 0x7F ? 0x80 : t));
    }
  }

  std::string dir_, path_;
  std::size_t size_ = 0;
};

const PageFile& Page() {
  static const PageFile page;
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
                const std::vector<std::string>& command) {
  long peak = 0;
  for (auto _ : state) peak = std::max(peak, RunToDevNull(command));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Page().size()));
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
