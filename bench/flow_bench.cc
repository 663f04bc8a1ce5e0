// The repair flow on a 1 MiB damaged board page served from 127.0.0.1.
//
// BM_RepairedText*: our own work for one click, without the browser: the
// download, the transform and the reading in code page 932 as the page
// arrives, beside the same on whole buffers and each of the three alone.
//
// BM_Click*BesideLoadHtml: a click on "解読 1" / "解読 2" in the real window
// until the new body is in the page (the script's answer), beside the same
// view loading the page the repair gives, as correct UTF-8, with
// webkit_web_view_load_html until the load FINISHED, and beside the body step
// alone. Each starts from the damaged page, shown and laid out. Manual time;
// the counter "ratio" (click / load_html) is the figure.
//
// BM_LoopStallDuringRepair: the longest the main loop waits during a repair.
// BM_LoopStallDuringAutoRepair: the same for an automatic repair of the page
// shown ("この頁を自動解読"), which diagnoses the bytes the view received.
// BM_RepairPeak*: the memory a repair takes at its peak, in the window's
// process and in the web process, for a large page and for gzip bombs.
//
// Needs an X display and the system ANSI code page 932: without them the
// program runs itself again under scripts/with-display with
// LC_ALL=ja_JP.UTF-8.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/page_buffers.h"
#include "app/repair_flow.h"
#include "app/unit1.h"
#include "bench/sample_pages.h"
#include "platform/code_page.h"
#include "platform/download.h"
#include "repair/byte_transforms.h"
#include "tests/support/damage.h"
#include "tests/support/display.h"
#include "tests/support/gzip.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop.h"

namespace kaidoku::bench {
namespace {

constexpr int kShiftJis = 932;

using Clock = std::chrono::steady_clock;
using testing::RunUntil;

struct Pages {
  std::string original = ShiftJisBoardPage(kMiB);
  std::string damaged = testing::Damage(original);
};

const Pages& SamplePages() {
  static const Pages pages;
  return pages;
}

// Serves the damaged page at /board for the whole run (never destroyed: it
// would wait for its threads while the process exits).
testing::LoopbackServer& Server() {
  static testing::LoopbackServer* server = [] {
    auto* s = new testing::LoopbackServer;
    // Built once and shared, so that the server's side of each request is a
    // send() and no copy of the page.
    auto response = std::make_shared<const std::string>(
        testing::HttpResponse(200, SamplePages().damaged,
                              {{"Content-Type", "text/html; charset=UTF-8"}}));
    s->Handle("/board",
              [response](const testing::HttpRequest&,
                         testing::HttpResponder& r) { r.Send(*response); });
    return s;
  }();
  return *server;
}

void RepairedText(benchmark::State& state, const ByteTransform& transform) {
  const std::string url = Server().Url("/board");
  for (auto _ : state) {
    std::string text = DownloadRepairedText(url, {}, transform, kShiftJis);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<std::int64_t>(SamplePages().damaged.size()));
}

void BM_RepairedTextWholePage(benchmark::State& state) {
  RepairedText(state, WholePageTransform);
}
void BM_RepairedTextGarbledSections(benchmark::State& state) {
  RepairedText(state, SectionTransform);
}

// The same work on whole buffers, as the window did it before it read the
// page as it arrives: the download whole, then the transform, then the
// reading, then the bubble's count.
void BM_RepairedTextWholeBuffers(benchmark::State& state) {
  const std::string url = Server().Url("/board");
  for (auto _ : state) {
    std::string text =
        AnsiToUtf8(RepairWholePage(DownloadUrlBytes(url)), kShiftJis);
    std::size_t characters = 0;
    for (const char c : text)
      characters += static_cast<unsigned char>(c) >= 0xC0;
    benchmark::DoNotOptimize(characters);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<std::int64_t>(SamplePages().damaged.size()));
}

void BM_DownloadAlone(benchmark::State& state) {
  const std::string url = Server().Url("/board");
  for (auto _ : state) {
    ByteString bytes = DownloadUrlBytes(url);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<std::int64_t>(SamplePages().damaged.size()));
}

void BM_RepairWholePageAlone(benchmark::State& state) {
  const std::string& page = SamplePages().damaged;
  for (auto _ : state) {
    ByteString bytes = RepairWholePage(page);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(page.size()));
}

void BM_AnsiToUtf8Alone(benchmark::State& state) {
  const std::string& original = SamplePages().original;
  for (auto _ : state) {
    std::string text = AnsiToUtf8(original, kShiftJis);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(original.size()));
}

BENCHMARK(BM_RepairedTextWholePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairedTextGarbledSections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairedTextWholeBuffers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairWholePageAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnsiToUtf8Alone)->Unit(benchmark::kMillisecond);

// --- The real window -------------------------------------------------------

// A repair of the whole page may take long on a slow machine.
constexpr int kBenchWaitMs = 60000;

// The window, its view, and a count of the view's finished loads.
struct Window {
  Window() {
    form.Show();
    g_signal_connect(
        view(), "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, int* finished) {
          if (event == WEBKIT_LOAD_FINISHED) ++*finished;
        }),
        &finished_loads);
    RunUntil([&] { return gtk_widget_get_mapped(form.Handle()) != 0; },
             kBenchWaitMs);
  }
  WebKitWebView* view() { return WEBKIT_WEB_VIEW(form.EmbeddedWB1.Handle()); }
  // Shows the damaged page, as the user sees it before a click, and waits
  // until it is laid out, so that neither side of a comparison inherits the
  // web process's work on it.
  bool ShowDamagedPage() {
    const int before = finished_loads;
    form.EmbeddedWB1.Navigate(Server().Url("/board"));
    return RunUntil(
               [&] {
                 return finished_loads > before &&
                        form.EmbeddedWB1.HasDocument();
               },
               kBenchWaitMs) &&
           LaidOut();
  }

  bool LaidOut() {
    bool done = false;
    webkit_web_view_evaluate_javascript(
        view(), "document.body.offsetHeight", -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer done) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(
              WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value) g_object_unref(value);
          *static_cast<bool*>(done) = true;
        },
        &done);
    // The answer writes into `done`: wait for it whatever happens.
    return RunUntil([&] { return done; }, 600000);
  }

  TForm1 form;
  int finished_loads = 0;
};

// Never destroyed: GTK is not torn down at exit.
Window& TheWindow() {
  static Window* window = new Window;
  return *window;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A click on `button` until the repair has ended, from the damaged page.
double TimeClick(Window& window, TButton& button) {
  if (!window.ShowDamagedPage()) return -1;
  const auto start = Clock::now();
  gtk_button_clicked(GTK_BUTTON(button.Handle()));
  if (!RunUntil([&] { return !window.form.RepairRunning(); }, kBenchWaitMs)) {
    return -1;
  }
  return SecondsSince(start);
}

// The same view showing `page_utf8` with load_html until the load FINISHED,
// from the damaged page.
double TimeLoadHtml(Window& window, const std::string& page_utf8) {
  if (!window.ShowDamagedPage()) return -1;
  const std::string base = Server().Url("/board");
  const int before = window.finished_loads;
  const auto start = Clock::now();
  webkit_web_view_load_html(window.view(), page_utf8.c_str(), base.c_str());
  if (!RunUntil([&] { return window.finished_loads > before; }, kBenchWaitMs)) {
    return -1;
  }
  return SecondsSince(start);
}

// The flow's last step alone: the text handed to the view's body.
double TimeSetBody(Window& window, const std::string& text_utf8) {
  if (!window.ShowDamagedPage()) return -1;
  bool done = false;
  const auto start = Clock::now();
  window.form.EmbeddedWB1.SetBodyInnerHtml(
      text_utf8, [&](const std::string&) { done = true; });
  // The answer writes into `done`: wait for it whatever happens.
  if (!RunUntil([&] { return done; }, 600000)) return -1;
  return SecondsSince(start);
}

// The click's time is the benchmark's; the peer (load_html of the page the
// repair gives, as correct UTF-8) and the body step alone are measured in
// the same iteration, so that the ratio does not drift with the machine's
// load. The counters are means over the iterations (medians come from
// --benchmark_repetitions).
void ClickBesideLoadHtml(benchmark::State& state, TButton& button,
                         ByteString (*transform)(std::string_view page)) {
  Window& window = TheWindow();
  const std::string text =
      AnsiToUtf8(transform(SamplePages().damaged), kShiftJis);
  double click_total = 0, peer_total = 0, body_total = 0;
  for (auto _ : state) {
    const double click = TimeClick(window, button);
    const double peer = TimeLoadHtml(window, text);
    const double body = TimeSetBody(window, text);
    if (click < 0 || peer < 0 || body < 0) {
      state.SkipWithError("a load or the repair did not end");
      break;
    }
    state.SetIterationTime(click);
    click_total += click;
    peer_total += peer;
    body_total += body;
  }
  if (peer_total > 0) {
    const double n = static_cast<double>(state.iterations());
    state.counters["load_html_ms"] = peer_total / n * 1e3;
    state.counters["set_body_ms"] = body_total / n * 1e3;
    state.counters["ratio"] = click_total / peer_total;
  }
}

void BM_ClickButton2BesideLoadHtml(benchmark::State& state) {
  ClickBesideLoadHtml(state, TheWindow().form.Button2, RepairWholePage);
}
void BM_ClickButton3BesideLoadHtml(benchmark::State& state) {
  ClickBesideLoadHtml(state, TheWindow().form.Button3, RepairGarbledSections);
}

// The longest gap between the main loop's runs from its making until Stop,
// noted by a timer of 1 ms.
class StallWatch {
 public:
  StallWatch() : ticker_(g_timeout_add(1, &StallWatch::Tick, this)) {}
  ~StallWatch() { Stop(); }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  void Stop() {
    if (ticker_ != 0) g_source_remove(ticker_);
    ticker_ = 0;
  }
  double longest() const { return longest_; }  // seconds

 private:
  static gboolean Tick(gpointer data) {
    auto* watch = static_cast<StallWatch*>(data);
    const auto now = Clock::now();
    watch->longest_ =
        std::max(watch->longest_,
                 std::chrono::duration<double>(now - watch->last_).count());
    watch->last_ = now;
    return G_SOURCE_CONTINUE;
  }

  Clock::time_point last_ = Clock::now();
  double longest_ = 0;
  guint ticker_;
};

// The longest the main loop goes without running while a repair downloads
// `state.range(0)` MiB and rewrites the body: a 1 ms timer notes each gap.
// The page shown is small; the repair's download gets the large one, so the
// figure is the repair's and not the view's first load.
void BM_LoopStallDuringRepair(benchmark::State& state) {
  Window& window = TheWindow();
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * kMiB;
  const std::string path = "/stall-" + std::to_string(state.range(0));
  auto large = std::make_shared<const std::string>(
      testing::HttpResponse(200, testing::Damage(ShiftJisBoardPage(size)),
                            {{"Content-Type", "text/html; charset=UTF-8"}}));
  auto small = std::make_shared<const std::string>(
      testing::HttpResponse(200, "<html><body>board</body></html>",
                            {{"Content-Type", "text/html; charset=UTF-8"}}));
  auto repairing = std::make_shared<std::atomic<bool>>(false);
  Server().Handle(path, [large, small, repairing](const testing::HttpRequest&,
                                                  testing::HttpResponder& r) {
    r.Send(repairing->load() ? *large : *small);
  });
  double longest_total = 0;
  for (auto _ : state) {
    repairing->store(false);
    const int before = window.finished_loads;
    window.form.EmbeddedWB1.Navigate(Server().Url(path));
    if (!RunUntil([&] { return window.finished_loads > before; },
                  kBenchWaitMs)) {
      state.SkipWithError("the page did not load");
      break;
    }
    repairing->store(true);
    StallWatch watch;
    const auto start = Clock::now();
    gtk_button_clicked(GTK_BUTTON(window.form.Button2.Handle()));
    const bool ended =
        RunUntil([&] { return !window.form.RepairRunning(); }, 600000);
    watch.Stop();
    if (!ended) {
      state.SkipWithError("the repair did not end");
      break;
    }
    state.SetIterationTime(SecondsSince(start));
    longest_total += watch.longest();
  }
  state.counters["longest_stall_ms"] =
      longest_total /
      static_cast<double>(std::max<std::int64_t>(1, state.iterations())) * 1e3;
}

// The longest the main loop goes without running while the automatic repair
// reads the `state.range(0)` MiB damaged page shown (asked for from the
// menu's command), diagnoses it and replaces its title and body.
void BM_LoopStallDuringAutoRepair(benchmark::State& state) {
  Window& window = TheWindow();
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * kMiB;
  const std::string path = "/auto-stall-" + std::to_string(state.range(0));
  auto page = std::make_shared<const std::string>(
      testing::HttpResponse(200, testing::Damage(ShiftJisBoardPage(size)),
                            {{"Content-Type", "text/html; charset=UTF-8"}}));
  Server().Handle(path, [page](const testing::HttpRequest&,
                               testing::HttpResponder& r) { r.Send(*page); });
  double longest_total = 0;
  for (auto _ : state) {
    const int before = window.finished_loads;
    window.form.EmbeddedWB1.Navigate(Server().Url(path));
    if (!RunUntil([&] { return window.finished_loads > before; },
                  kBenchWaitMs) ||
        !window.LaidOut()) {
      state.SkipWithError("the page did not load");
      break;
    }
    StallWatch watch;
    const auto start = Clock::now();
    window.form.AutoRepairDisplayedPage();
    const bool ended =
        RunUntil([&] { return !window.form.AutoRepairRunning(); }, 600000);
    watch.Stop();
    if (!ended) {
      state.SkipWithError("the automatic repair did not end");
      break;
    }
    state.SetIterationTime(SecondsSince(start));
    longest_total += watch.longest();
  }
  state.counters["longest_stall_ms"] =
      longest_total /
      static_cast<double>(std::max<std::int64_t>(1, state.iterations())) * 1e3;
}

// --- Peak memory of a repair ----------------------------------------------

// The peak resident size in KiB (VmHWM) of process `pid` ("self" for this
// one) since it started or ResetPeak(pid).
long PeakKib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

void ResetPeak(const std::string& pid) {
  std::ofstream("/proc/" + pid + "/clear_refs") << "5";
}

// The view's web processes: the WebKitWebProcess processes among this one's
// descendants.
std::vector<std::string> WebProcesses() {
  std::map<std::string, std::pair<std::string, std::string>> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // pid (comm) state ppid ...
    const std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    processes[pid] = {text.substr(open + 1, close - open - 1), ppid};
  }
  const std::string self = std::to_string(getpid());
  std::vector<std::string> found;
  for (const auto& [pid, process] : processes) {
    if (!process.first.starts_with("WebKitWebProces")) continue;
    for (std::string up = process.second; processes.count(up);
         up = processes[up].second) {
      if (up == self) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// A click on "解読 1" whose download gets `body` (a small page is shown
// first): the growth of this process's peak resident size, and the largest
// peak of a web process, in MiB.
void RepairPeak(benchmark::State& state, const std::string& path,
                std::shared_ptr<const std::string> response) {
  Window& window = TheWindow();
  auto small = std::make_shared<const std::string>(
      testing::HttpResponse(200, "<html><body>board</body></html>",
                            {{"Content-Type", "text/html; charset=UTF-8"}}));
  auto repairing = std::make_shared<std::atomic<bool>>(false);
  Server().Handle(path,
                  [response, small, repairing](const testing::HttpRequest&,
                                               testing::HttpResponder& r) {
                    r.Send(repairing->load() ? *response : *small);
                  });
  for (auto _ : state) {
    repairing->store(false);
    const int before = window.finished_loads;
    window.form.EmbeddedWB1.Navigate(Server().Url(path));
    if (!RunUntil([&] { return window.finished_loads > before; },
                  kBenchWaitMs) ||
        !window.LaidOut()) {
      state.SkipWithError("the page did not load");
      break;
    }
    repairing->store(true);
    ResetPeak("self");
    const long window_before = PeakKib("self");
    for (const std::string& pid : WebProcesses()) ResetPeak(pid);
    const auto start = Clock::now();
    gtk_button_clicked(GTK_BUTTON(window.form.Button2.Handle()));
    if (!RunUntil([&] { return !window.form.RepairRunning(); }, 600000) ||
        !window.LaidOut()) {
      state.SkipWithError("the repair did not end");
      break;
    }
    state.SetIterationTime(SecondsSince(start));
    long web_peak = 0;
    for (const std::string& pid : WebProcesses()) {
      web_peak = std::max(web_peak, PeakKib(pid));
    }
    state.counters["window_growth_MiB"] =
        static_cast<double>(PeakKib("self") - window_before) / 1024;
    state.counters["web_process_MiB"] = static_cast<double>(web_peak) / 1024;
  }
}

// A damaged board page of state.range(0) MiB.
void BM_RepairPeakOfAPage(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * kMiB;
  RepairPeak(state, "/peak-page-" + std::to_string(state.range(0)),
             std::make_shared<const std::string>(testing::HttpResponse(
                 200, testing::Damage(ShiftJisBoardPage(size)),
                 {{"Content-Type", "text/html; charset=UTF-8"}})));
}

// A gzip bomb unpacking to state.range(0) MiB of zero bytes.
void BM_RepairPeakOfAGzipBomb(benchmark::State& state) {
  RepairPeak(
      state, "/peak-bomb-" + std::to_string(state.range(0)),
      std::make_shared<const std::string>(testing::HttpResponse(
          200, testing::GzipBomb(static_cast<std::uint64_t>(state.range(0))),
          {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}})));
}

BENCHMARK(BM_RepairPeakOfAPage)
    ->Arg(8)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairPeakOfAGzipBomb)
    ->Arg(1900)
    ->Arg(4096)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LoopStallDuringRepair)
    ->Arg(1)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LoopStallDuringAutoRepair)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ClickButton2BesideLoadHtml)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickButton3BesideLoadHtml)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kaidoku::bench

int main(int argc, char** argv) {
  // GetACP() is read once at start, so the code page needs a fresh start.
  if ((!std::getenv("DISPLAY") || kaidoku::GetACP() != 932) &&
      !kaidoku::testing::RestartedUnderDisplay()) {
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    return kaidoku::testing::RestartUnderDisplay(argc, argv);
  }
  // As the window program does at start.
  kaidoku::KeepPageBuffersInHeap();
  gtk_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
