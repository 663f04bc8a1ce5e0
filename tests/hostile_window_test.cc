// Hostile pages and servers against the real window: a repair that waits on
// a stalled server, repeated repairs of a large page, pages that try to open
// local files, put up dialogs without end or open windows in a loop. Real:
// TForm1, the WebKit view and its web process on Xvfb, a loopback HTTP
// server. Faked: nothing; clicks are gtk_button_clicked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/gui/widgets.h"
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
  void Click(TButton& button) {
    gtk_button_clicked(GTK_BUTTON(button.Handle()));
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
    ASSERT_TRUE(WaitForRepair());
    // The first repairs settle the allocator's arenas of the worker threads.
    if (click == 2) after_warm_up = ResidentKib();
  }
  const long growth_kib = ResidentKib() - after_warm_up;
  // A page's text kept per click would add about 50 MiB in five clicks.
  EXPECT_LT(growth_kib, 24 * 1024) << "KiB more after five more repairs";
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

TEST_F(HostileTest, AWindowOpenLoopCostsOneNavigation) {
  server_.Serve("/target", "<html><body>target</body></html>");
  server_.Serve("/looper",
                "<html><body><script>"
                "for (let i = 0; i < 2000; ++i) window.open('/target?' + i);"
                "document.title = 'looped';"
                "</script></body></html>");
  form().Edit1.SetText(server_.Url("/looper"));
  Click(form().Button1);
  ASSERT_TRUE(RunUntil(
      [&] {
        return form().EmbeddedWB1.LocationURL() == server_.Url("/target?1999");
      },
      30000));
  ASSERT_TRUE(RunUntil([&] { return form().Button2.Enabled(); }))
      << events() << " " << form().EmbeddedWB1.LocationURL();
  std::size_t targets = 0;
  for (const HttpRequest& request : server_.Requests()) {
    if (request.target.starts_with("/target")) ++targets;
  }
  EXPECT_LE(targets, 2u);
}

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
