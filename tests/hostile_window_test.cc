// Hostile pages and servers against the real window: a repair that waits on
// a stalled server, repeated repairs of a large page, pages that try to open
// local files, put up dialogs without end or open windows in a loop. Real:
// TForm1, the WebKit view and its web process on Xvfb, a loopback HTTP
// server. Faked: nothing; clicks and keys go through the X server (XTest),
// as a user's do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/gui/widgets.h"
#include "tests/support/gzip.h"
#include "tests/support/loopback_server.h"
#include "tests/window_fixture.h"

namespace kaidoku::testing {
namespace {

class HostileTest : public WindowTest {
 protected:
  void TearDown() override {
    while (GtkWidget* dialog = ShownDialog()) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      RunUntil([&] { return ShownDialog() != dialog; });
    }
    WindowTest::TearDown();
  }
  void Click(TButton& button) { ClickThroughX(button.Handle()); }
  // Types nothing: the address is put into the box, then the user clicks
  // "Q & A 掲示板" once.
  void OpenByClick(const std::string& address) {
    form().Edit1.SetText(address);
    Click(form().Button1);
  }
  bool Shows(const std::string& address, int timeout_ms = 10000) {
    return RunUntil(
        [&] {
          return form().EmbeddedWB1.LocationURL() == address &&
                 form().Button2.Enabled();
        },
        timeout_ms);
  }
  std::size_t RequestsFor(std::string_view path) {
    std::size_t count = 0;
    for (const HttpRequest& request : server_.Requests()) {
      if (request.target.starts_with(path)) ++count;
    }
    return count;
  }
  bool WaitForRepair() {
    return RunUntil([&] { return !form().RepairRunning(); });
  }
  GtkWidget* ShownDialog() {
    return kaidoku_web_view_get_dialog(KAIDOKU_WEB_VIEW(view()));
  }
  std::string Title() { return RunJavaScriptAndWait("document.title"); }

  LoopbackServer server_;
};

// The process's resident size in KiB.
long ResidentKib() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The first request gets the page, every later one a server that says
// nothing: the repair's download waits.
void ServeThenStall(LoopbackServer& server, const std::string& page) {
  auto served = std::make_shared<std::atomic<bool>>(false);
  server.Handle("/board", [page, served](const HttpRequest&, HttpResponder& r) {
    if (!served->exchange(true)) {
      r.Send(HttpResponse(200, page, {{"Content-Type", "text/html"}}));
      return;
    }
    r.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<html>");
    r.Stall();
  });
}

TEST_F(HostileTest, AClickOnButton1DuringAStalledRepairNavigatesAtOnce) {
  ServeThenStall(server_, "<html><body>board</body></html>");
  server_.Serve("/other", "<html><body>other</body></html>");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/board")));
  Click(form().Button2);
  ASSERT_TRUE(RunUntil([&] { return server_.RequestCount() == 2; }));
  EXPECT_TRUE(form().RepairRunning());
  // The loop runs meanwhile: the window redraws and takes input.
  form().Edit1.SetText(server_.Url("/other"));
  Click(form().Button1);
  ASSERT_TRUE(RunUntil(
      [&] { return form().EmbeddedWB1.LocationURL() == server_.Url("/other"); },
      5000));
  EXPECT_FALSE(form().RepairRunning()) << "leaving the page drops the repair";
  ASSERT_TRUE(RunUntil([&] { return form().Button2.Enabled(); }));
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "other");
}

TEST_F(HostileTest, EscCancelsAStalledRepairAndLeavesThePage) {
  ServeThenStall(server_, "<html><body>board</body></html>");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/board")));
  Click(form().Button2);
  ASSERT_TRUE(RunUntil([&] { return server_.RequestCount() == 2; }));
  KeyStroke(window(), GDK_KEY_Escape, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(RunUntil([&] { return !form().RepairRunning(); }, 2000));
  RunFor(300);
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "board");
  // The next click repairs again (and waits again).
  Click(form().Button2);
  EXPECT_TRUE(form().RepairRunning());
}

// Each repair hands the page's text to the view; none of it may stay behind.
TEST_F(HostileTest, RepeatedRepairsKeepTheProcessSizeFlat) {
  std::string page = "<html><body><p>";
  while (page.size() < (8u << 20)) page += "\xC2\x89\xC3\xB0 text ";
  page += "</p></body></html>";
  server_.Serve("/board", page, "text/html; charset=UTF-8");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/board")));
  long after_warm_up = 0;
  for (int click = 0; click < 8; ++click) {
    Click(form().Button2);
    ASSERT_TRUE(WaitForRepair()) << "click " << click;
    // The first repairs settle the allocator's arenas of the worker threads.
    if (click == 2) after_warm_up = ResidentKib();
  }
  const long growth_kib = ResidentKib() - after_warm_up;
  // A page's text kept per click would add about 50 MiB in five clicks.
  EXPECT_LT(growth_kib, 24 * 1024) << "KiB more after five more repairs";
}

// The process's peak resident size in KiB (VmHWM), since the start or the
// last ResetPeakResident().
long PeakResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// A gzip bomb served to a repair: 1 MB that unpacks to 1 GiB of zero bytes.
// The download is given up once the page passes the repair's limit, the
// bubble says why, and the window held no more than the text of a page at
// the limit (here all spaces, as long as the page).
TEST_F(HostileTest, ARepairOfAGzipBombStopsAtTheLimit) {
  auto served = std::make_shared<std::atomic<int>>(0);
  const std::string bomb = GzipBomb(1024);
  server_.Handle(
      "/board", [&bomb, served](const HttpRequest&, HttpResponder& r) {
        if (++*served == 1) {
          r.Send(HttpResponse(200, "<html><body>board</body></html>",
                              {{"Content-Type", "text/html"}}));
          return;
        }
        r.Send(HttpResponse(
            200, bomb,
            {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}}));
      });
  OpenByClick(server_.Url("/board"));
  ASSERT_TRUE(Shows(server_.Url("/board")));
  ASSERT_TRUE(ResetPeakResident());
  const long before = PeakResidentKib();
  Click(form().Button2);
  ASSERT_TRUE(form().RepairRunning());
  ASSERT_TRUE(RunUntil([&] { return !form().RepairRunning(); }, 60000));
  EXPECT_EQ(form().StatusBubble1.Text(), kPageTooLargeMessage);
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "");
  const long limit_kib = kRepairMaxPageBytes >> 10;
  RecordProperty("peak_growth_kib", std::to_string(PeakResidentKib() - before));
  EXPECT_LT(PeakResidentKib() - before, 4 * limit_kib)
      << "KiB more at the peak, for a limit of " << limit_kib << " KiB";
}

TEST_F(HostileTest, AWebPageCannotOpenLocalFilesOrDataAddresses) {
  char local[] = "/tmp/kaidoku-local-XXXXXX";
  const int fd = mkstemp(local);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "secret", 6), 6);
  close(fd);
  const std::string file_url = std::string("file://") + local;
  server_.Serve("/opener",
                "<html><body><script>"
                "window.open('" +
                    file_url +
                    "');"
                    "window.open('data:text/html,<b>data</b>');"
                    "window.open('javascript:document.title=\"script\"');"
                    "</script><p id='m'>opener</p></body></html>");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/opener")));
  RunFor(1500);
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), server_.Url("/opener"));
  EXPECT_EQ(RunJavaScriptAndWait("document.getElementById('m').textContent"),
            "opener");
  // The user's own address box opens anything.
  ASSERT_TRUE(OpenThroughButton1(file_url));
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), file_url);
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "secret");
  std::remove(local);
}

TEST_F(HostileTest, AFilePageMayOpenAnotherFile) {
  char target[] = "/tmp/kaidoku-target-XXXXXX";
  char opener[] = "/tmp/kaidoku-opener-XXXXXX";
  for (char* name : {target, opener}) {
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  std::ofstream(target) << "<html><body>target</body></html>";
  std::ofstream(opener) << "<html><body><script>window.open('file://" << target
                        << "');</script></body></html>";
  ASSERT_TRUE(OpenThroughButton1(std::string("file://") + opener));
  EXPECT_TRUE(RunUntil([&] {
    return form().EmbeddedWB1.LocationURL() == std::string("file://") + target;
  }));
  std::remove(target);
  std::remove(opener);
}

TEST_F(HostileTest, AFewOpensInQuickSuccessionCostOneLoad) {
  server_.Serve("/target", "<html><body>target</body></html>");
  server_.Serve("/opener",
                "<html><body><script>"
                "for (let i = 0; i < 3; ++i) window.open('/target?' + i);"
                "</script></body></html>");
  OpenByClick(server_.Url("/opener"));
  ASSERT_TRUE(Shows(server_.Url("/target?2"))) << events();
  EXPECT_LE(RequestsFor("/target"), 2u);
  EXPECT_EQ(form().StatusBubble1.Text(), "");
}

// Pages that keep asking to open addresses, written the ways such scripts
// are; `/alive` is asked for while the script still runs.
struct OpenFloodCase {
  const char* name;
  const char* script;
};

void PrintTo(const OpenFloodCase& c, std::ostream* os) { *os << c.name; }

const OpenFloodCase kOpenFloods[] = {
    {"BurstsOnATimer",
     "let i = 0; setInterval(() => { fetch('/alive?' + i);"
     " for (let k = 0; k < 100; ++k) window.open('/ok?loop=' + i++); }, 0);"},
    {"EndlessLoopOnItself", "for (;;) window.open(location.href);"},
    {"AMillionAtOnce",
     "for (let i = 0; i < 1000000; ++i) window.open('/ok?' + i);"
     " setInterval(() => fetch('/alive'), 50);"},
    {"OneEveryFifthOfASecond",
     "let i = 0; setInterval(() => { fetch('/alive?' + i);"
     " window.open('/stalled?' + i++); }, 200);"},
};

class OpenFloodTest : public HostileTest,
                      public ::testing::WithParamInterface<OpenFloodCase> {
 protected:
  void SetUp() override {
    HostileTest::SetUp();
    server_.Serve("/flood", std::string("<html><body><script>") +
                                GetParam().script + "</script></body></html>");
    for (const char* path : {"/ok", "/alive"}) {
      server_.Serve(path, "<html><body>ok</body></html>");
    }
    server_.Handle("/stalled",
                   [](const HttpRequest&, HttpResponder& r) { r.Stall(); });
    server_.Serve("/typed", "<html><body>typed</body></html>");
  }
};

TEST_P(OpenFloodTest, TheTypedAddressLoadsOnTheFirstClick) {
  OpenByClick(server_.Url("/flood"));
  ASSERT_TRUE(RunUntil([&] { return RequestsFor("/flood") > 0; }));
  RunFor(700);  // the page asks meanwhile
  OpenByClick(server_.Url("/typed"));
  ASSERT_TRUE(Shows(server_.Url("/typed")))
      << events() << " " << form().EmbeddedWB1.LocationURL();
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "typed");
  RunFor(500);
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), server_.Url("/typed"));
}

TEST_P(OpenFloodTest, ThePageIsStoppedAndTheBubbleSaysSo) {
  OpenByClick(server_.Url("/flood"));
  ASSERT_TRUE(RunUntil([&] {
    return form().StatusBubble1.Text() == kPageStoppedMessage;
  })) << form().StatusBubble1.Text();
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), server_.Url("/flood"))
      << "nothing the page asked for is shown";
  // Those that came in one burst cost one load at most; a page asking five
  // times a second has each of its first requests loaded.
  EXPECT_LE(RequestsFor("/ok"), 1u);
  EXPECT_LE(RequestsFor("/stalled"), 10u);
  ASSERT_TRUE(RunUntil([&] { return form().Button2.Enabled(); }));
  // Its script runs no more: nothing reaches the server any longer.
  RunFor(300);
  const std::size_t requests = server_.RequestCount();
  RunFor(1000);
  EXPECT_EQ(server_.RequestCount(), requests);
}

INSTANTIATE_TEST_SUITE_P(Pages, OpenFloodTest, ::testing::ValuesIn(kOpenFloods),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A page that opens now and then, too slowly to be stopped, while the
// user's address takes its time to answer: the page's requests wait.
TEST_F(HostileTest, APagesOpensWaitForTheUsersSlowLoad) {
  server_.Serve("/opener",
                "<html><body><script>let i = 0;"
                "setInterval(() => window.open('/stalled?' + i++), 1200);"
                "</script></body></html>");
  server_.Handle("/stalled",
                 [](const HttpRequest&, HttpResponder& r) { r.Stall(); });
  server_.Handle("/typed", [](const HttpRequest&, HttpResponder& r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    r.Send(HttpResponse(200, "<html><body>typed</body></html>",
                        {{"Content-Type", "text/html"}}));
  });
  OpenByClick(server_.Url("/opener"));
  ASSERT_TRUE(RunUntil([&] { return RequestsFor("/stalled") > 0; }));
  OpenByClick(server_.Url("/typed"));
  EXPECT_TRUE(Shows(server_.Url("/typed"))) << form().EmbeddedWB1.LocationURL();
  EXPECT_EQ(RequestsFor("/stalled"), 1u);
}

// Back, forward and reload are the user's own navigations too. The page
// asks to open an address every 150 ms (each load stalls, so the page stays);
// the keys are pressed before it has asked often enough to be stopped.
constexpr char kSlowOpener[] =
    "<html><body><script>let i = 0;"
    "setInterval(() => window.open('/stalled?' + i++), 150);"
    "</script></body></html>";

TEST_F(HostileTest, BackAndForwardLeaveAPageThatKeepsOpening) {
  server_.Serve("/first", "<html><body>first</body></html>");
  server_.Serve("/opener", kSlowOpener);
  server_.Serve("/last", "<html><body>last</body></html>");
  server_.Handle("/stalled",
                 [](const HttpRequest&, HttpResponder& r) { r.Stall(); });
  const auto opening = [&] {
    const std::size_t before = RequestsFor("/stalled");
    return RunUntil([&] {
      return form().EmbeddedWB1.LocationURL() == server_.Url("/opener") &&
             RequestsFor("/stalled") > before;
    });
  };
  for (const char* path : {"/first", "/opener", "/last"}) {
    OpenByClick(server_.Url(path));
    ASSERT_TRUE(Shows(server_.Url(path)));
  }
  KeyThroughX(GDK_KEY_Left, GDK_MOD1_MASK);
  ASSERT_TRUE(opening());
  KeyThroughX(GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_TRUE(Shows(server_.Url("/first"))) << events();
  KeyThroughX(GDK_KEY_Right, GDK_MOD1_MASK);
  ASSERT_TRUE(opening());
  KeyThroughX(GDK_KEY_Right, GDK_MOD1_MASK);
  EXPECT_TRUE(Shows(server_.Url("/last"))) << events();
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "last");
}

TEST_F(HostileTest, ReloadLoadsAgainOverAPageThatKeepsOpening) {
  auto served = std::make_shared<std::atomic<int>>(0);
  // The first answer opens; the reload's comes slowly, and calm.
  server_.Handle("/opener", [served](const HttpRequest&, HttpResponder& r) {
    if (++*served == 1) {
      r.Send(HttpResponse(200, kSlowOpener, {{"Content-Type", "text/html"}}));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    r.Send(HttpResponse(200, "<html><body>calm</body></html>",
                        {{"Content-Type", "text/html"}}));
  });
  server_.Handle("/stalled",
                 [](const HttpRequest&, HttpResponder& r) { r.Stall(); });
  OpenByClick(server_.Url("/opener"));
  ASSERT_TRUE(RunUntil([&] { return RequestsFor("/stalled") > 0; }));
  KeyThroughX(GDK_KEY_F5, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(RunUntil([&] {
    return form().Button2.Enabled() &&
           RunJavaScriptAndWait("document.body.textContent") == "calm";
  })) << *served
      << " " << form().EmbeddedWB1.LocationURL();
}

// A page that puts up dialogs without end is left on the user's first click,
// whichever dialog is up.
struct DialogLoopCase {
  const char* name;
  const char* script;
};

void PrintTo(const DialogLoopCase& c, std::ostream* os) { *os << c.name; }

class DialogLoopTest : public HostileTest,
                       public ::testing::WithParamInterface<DialogLoopCase> {};

TEST_P(DialogLoopTest, TheFirstClickLeavesThePage) {
  server_.Serve("/dialogs", std::string("<html><body><script>") +
                                GetParam().script + "</script></body></html>");
  server_.Serve("/other", "<html><body>other</body></html>");
  OpenByClick(server_.Url("/dialogs"));
  ASSERT_TRUE(RunUntil([&] { return ShownDialog() != nullptr; }));
  OpenByClick(server_.Url("/other"));
  EXPECT_TRUE(Shows(server_.Url("/other")))
      << events() << " " << form().EmbeddedWB1.LocationURL();
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "other");
  EXPECT_EQ(ShownDialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DialogLoopTest,
    ::testing::Values(
        DialogLoopCase{"EndlessAlerts", "for (;;) alert('again');"},
        DialogLoopCase{"ConfirmUntilYes", "while (!confirm('stay?')) {}"},
        DialogLoopCase{"AlertsOnATimer", "setInterval(() => alert('x'), 0);"},
        DialogLoopCase{"PromptsWithoutEnd", "for (;;) prompt('name?', 'x');"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileTest, DialogsInQuickSuccessionAreStoppedAndCanBeRefused) {
  server_.Serve("/dialogs",
                "<html><body><script>"
                "let shown = 0;"
                "for (let i = 0; i < 200; ++i) alert('again ' + i);"
                "document.title = 'through';"
                "</script></body></html>");
  server_.Serve("/other", "<html><body>other</body></html>");
  form().Edit1.SetText(server_.Url("/dialogs"));
  Click(form().Button1);
  int answered = 0;
  bool offered_to_stop = false;
  while (answered < 20) {
    if (!RunUntil([&] { return ShownDialog() != nullptr; }, 3000)) break;
    GtkWidget* dialog = ShownDialog();
    GList* children = gtk_container_get_children(GTK_CONTAINER(
        gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
    for (GList* item = children; item; item = item->next) {
      if (GTK_IS_CHECK_BUTTON(item->data)) offered_to_stop = true;
    }
    g_list_free(children);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    ++answered;
  }
  EXPECT_LE(answered, 6) << "dialogs shown before the page was stopped";
  EXPECT_TRUE(offered_to_stop);
  // The rest were answered without a dialog, slowed down once they came
  // too fast.
  EXPECT_TRUE(RunUntil([&] { return Title() == "through"; }, 20000));
}

TEST_F(HostileTest, Button1NavigatesWhileAPageDialogIsUp) {
  server_.Serve("/dialog",
                "<html><body><script>alert('stay');</script></body></html>");
  server_.Serve("/other", "<html><body>other</body></html>");
  form().Edit1.SetText(server_.Url("/dialog"));
  Click(form().Button1);
  ASSERT_TRUE(RunUntil([&] { return ShownDialog() != nullptr; }));
  form().Edit1.SetText(server_.Url("/other"));
  Click(form().Button1);
  EXPECT_TRUE(RunUntil(
      [&] { return form().EmbeddedWB1.LocationURL() == server_.Url("/other"); },
      5000));
  EXPECT_EQ(ShownDialog(), nullptr);
}

TEST_F(HostileTest, AnEndlessDialogLoopDoesNotLockTheUserOut) {
  server_.Serve("/endless",
                "<html><body><script>for (;;) alert('again');</script>"
                "</body></html>");
  server_.Serve("/other", "<html><body>other</body></html>");
  form().Edit1.SetText(server_.Url("/endless"));
  Click(form().Button1);
  for (int answered = 0; answered < 10; ++answered) {
    if (!RunUntil([&] { return ShownDialog() != nullptr; }, 2000)) break;
    gtk_dialog_response(GTK_DIALOG(ShownDialog()), GTK_RESPONSE_OK);
  }
  EXPECT_EQ(ShownDialog(), nullptr);
  form().Edit1.SetText(server_.Url("/other"));
  Click(form().Button1);
  EXPECT_TRUE(RunUntil(
      [&] { return form().EmbeddedWB1.LocationURL() == server_.Url("/other"); },
      10000));
  EXPECT_TRUE(RunUntil([&] { return form().Button2.Enabled(); }));
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "other");
}

}  // namespace
}  // namespace kaidoku::testing
