// "解読 1" and "解読 2" end to end: a damaged Shift_JIS page from a loopback
// server, shown in the window, repaired by a click, and the body read back
// from the page. Real: TForm1, the WebKit view and its web process on Xvfb,
// the cookie store, the download over libcurl, the code page 932 conversion
// (the test runs with LC_ALL=ja_JP.UTF-8). Faked: nothing. The bubble's
// tests click through the X server; the others emit the button's "clicked"
// as a press does, since some click from inside the loop's own callbacks or
// in a second window.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/code_page.h"
#include "platform/gui/application.h"
#include "tests/support/bytes.h"
#include "tests/support/loopback_server.h"
#include "tests/support/starved_stream.h"
#include "tests/window_fixture.h"

namespace kaidoku::testing {
namespace {

void CloseErrorBoxes() {
  while (GtkWidget* box = FindErrorBox()) {
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    RunUntil([&] { return FindErrorBox() != box; });
  }
}

// Runs `action` once on the UI thread's loop, from any thread.
void OnLoop(std::function<void()> action) {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(action)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

constexpr char kDamagedType[] = "text/html; charset=UTF-8";

class FlowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_EQ(GetACP(), 932) << "run with LC_ALL=ja_JP.UTF-8";
  }
  void TearDown() override {
    CloseErrorBoxes();
    WindowTest::TearDown();
  }

  // Shows `page` (served as the damaged pages are, declared UTF-8) at /board.
  void ShowPage(const std::string& page) {
    server_.Serve("/board", page, kDamagedType);
    ASSERT_TRUE(OpenThroughButton1(server_.Url("/board")));
    ASSERT_TRUE(form().EmbeddedWB1.HasDocument());
    ASSERT_TRUE(form().Button2.Enabled());
  }
  void Click(TButton& button) {
    gtk_button_clicked(GTK_BUTTON(button.Handle()));
  }
  bool WaitForRepair() {
    return RunUntil([&] { return !form().RepairRunning(); });
  }
  std::string BodyText() {
    return RunJavaScriptAndWait("document.body.textContent");
  }
  std::string BodyHtml() {
    return RunJavaScriptAndWait("document.body.innerHTML");
  }

  LoopbackServer server_;
};

TEST_F(FlowTest, Button2RepairsTheWholeShiftJisPage) {
  const std::string original = Cp932(
      "<html><head><title>題名</title></head>"
      "<body><p>解読のテスト、文字化け</p></body></html>");
  ShowPage(Damage(original));
  EXPECT_NE(BodyText(), "解読のテスト、文字化け") << "shown garbled at first";

  Click(form().Button2);
  EXPECT_TRUE(form().RepairRunning());
  ASSERT_TRUE(WaitForRepair());
  // The whole page goes into the body, the head's text included.
  EXPECT_EQ(BodyText(), "題名解読のテスト、文字化け");
  EXPECT_EQ(server_.RequestCount(), 2u);
  EXPECT_EQ(server_.Requests()[1].target, "/board");
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), server_.Url("/board"))
      << "setting the body does not move the address";
  EXPECT_EQ(FindErrorBox(), nullptr);
}

TEST_F(FlowTest, Button3RepairsOnlyTheGarbledSections) {
  // Lead section and the last one undamaged Shift_JIS (ﾂ is the byte C2),
  // the middle one damaged and opening with "(".
  const std::string page = Cp932("<html><body><p>ｱﾂ</p>") + "<HR>" +
                           Damage(Cp932("(解読)")) + "<HR>" +
                           Cp932("<p>文字</p></body></html>");
  ASSERT_NE(page.find(Hex("B1 C2")), std::string::npos);
  ShowPage(page);
  Click(form().Button3);
  ASSERT_TRUE(WaitForRepair());
  EXPECT_EQ(BodyText(), "ｱﾂ(解読)文字");
  EXPECT_EQ(RunJavaScriptAndWait("document.body.querySelectorAll('hr').length"),
            "2");

  // "解読 1" folds every pair, so the undamaged ﾂ goes; it repairs from the
  // address, not from what "解読 2" left.
  Click(form().Button2);
  ASSERT_TRUE(WaitForRepair());
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent.startsWith('ｱﾂ')"),
            "false");
  EXPECT_NE(BodyText().find("(解読)"), std::string::npos) << BodyText();
}

TEST_F(FlowTest, AZeroFromC3C0UnderButton3KeepsTheTextAfterIt) {
  const std::string page = "<html><body><HR>" + Damage(Cp932("(解")) +
                           Hex("C3 C0") + "after</body></html>";
  ShowPage(page);
  Click(form().Button3);
  ASSERT_TRUE(WaitForRepair());
  // The zero itself is the HTML parser's: it drops it from text.
  EXPECT_EQ(BodyText(), "(解after");
}

TEST_F(FlowTest, WithoutADocumentAClickRequestsNothing) {
  // The load fails (the connection closes unanswered): the buttons come
  // back, but nothing is shown.
  server_.Handle("/cut", [](const HttpRequest&, HttpResponder&) {});
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/cut")));
  ASSERT_TRUE(form().Button2.Enabled());
  ASSERT_FALSE(form().EmbeddedWB1.HasDocument());
  const std::size_t requests = server_.RequestCount();
  Click(form().Button2);
  EXPECT_FALSE(form().RepairRunning());
  Click(form().Button3);
  EXPECT_FALSE(form().RepairRunning());
  RunFor(300);
  EXPECT_EQ(server_.RequestCount(), requests);
  EXPECT_EQ(FindErrorBox(), nullptr);
}

TEST_F(FlowTest, AFailedDownloadEmptiesTheBodyWithoutAMessage) {
  ShowPage(Damage(Cp932("<html><body><p>解読</p></body></html>")));
  server_.Handle("/board", [](const HttpRequest&, HttpResponder& r) {
    // Promises more than it sends: cut short.
    r.Send(
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n"
        "Connection: close\r\n\r\n<html><body>part");
  });
  Click(form().Button2);
  ASSERT_TRUE(WaitForRepair());
  EXPECT_EQ(server_.RequestCount(), 2u);
  EXPECT_EQ(BodyHtml(), "");
  RunFor(200);
  EXPECT_EQ(FindErrorBox(), nullptr);
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), server_.Url("/board"));
}

TEST_F(FlowTest, TheRepairRequestCarriesTheBrowsersAgentAndCookies) {
  const std::string page = Damage(Cp932("<html><body>解読</body></html>"));
  server_.Handle("/board", [&](const HttpRequest&, HttpResponder& r) {
    r.Send(HttpResponse(200, page,
                        {{"Content-Type", kDamagedType},
                         {"Set-Cookie", "session=s3cr3t; Path=/"}}));
  });
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/board")));
  Click(form().Button2);
  ASSERT_TRUE(WaitForRepair());
  EXPECT_EQ(BodyText(), "解読");
  ASSERT_EQ(server_.RequestCount(), 2u);
  const HttpRequest browser = server_.Requests()[0];
  const HttpRequest repair = server_.Requests()[1];
  EXPECT_EQ(repair.Header("user-agent"), browser.Header("user-agent"));
  EXPECT_EQ(repair.Header("user-agent"), form().EmbeddedWB1.UserAgent());
  EXPECT_EQ(repair.Header("cookie"), "session=s3cr3t");
}

TEST_F(FlowTest, ClicksDuringARepairStartNoSecondOne) {
  const std::string page = Damage(Cp932("<html><body>解読</body></html>"));
  ShowPage(page);
  std::atomic<bool> clicked_while_running{false};
  std::atomic<int> idle_clicks{0};
  server_.Handle("/board", [&](const HttpRequest&, HttpResponder& r) {
    // Runs once the download has returned, while the body is being set.
    OnLoop([&] {
      clicked_while_running = form().RepairRunning();
      Click(form().Button2);
      Click(form().Button3);
      ++idle_clicks;
    });
    r.Send(HttpResponse(200, page, {{"Content-Type", kDamagedType}}));
  });
  Click(form().Button2);
  Click(form().Button2);  // while the cookies are looked up
  Click(form().Button3);
  ASSERT_TRUE(WaitForRepair());
  ASSERT_TRUE(RunUntil([&] { return idle_clicks >= 1; }));
  EXPECT_TRUE(clicked_while_running);
  RunFor(500);
  EXPECT_FALSE(form().RepairRunning());
  EXPECT_EQ(server_.RequestCount(), 2u);
  EXPECT_EQ(BodyText(), "解読");
}

TEST_F(FlowTest, ClickingTwiceGivesTheSameBody) {
  ShowPage(Damage(Cp932(
      "<html><body><h1>見出し</h1><p>本文<b>太字</b></p></body></html>")));
  Click(form().Button2);
  ASSERT_TRUE(WaitForRepair());
  const std::string once = BodyHtml();
  EXPECT_EQ(once, "<h1>見出し</h1><p>本文<b>太字</b></p>");
  Click(form().Button2);
  ASSERT_TRUE(WaitForRepair());
  EXPECT_EQ(BodyHtml(), once);
  EXPECT_EQ(server_.RequestCount(), 3u);
}

TEST_F(FlowTest, APageThatRefusesTheNewBodyGivesTheErrorBox) {
  const std::string page =
      "<html><body><p>" + Damage(Cp932("解読")) +
      "</p><script>Object.defineProperty(document.body, 'innerHTML', "
      "{set() { throw new Error('blocked by the page'); }});</script>"
      "</body></html>";
  ShowPage(page);
  Click(form().Button2);
  ASSERT_TRUE(WaitForRepair());
  GtkWidget* box = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (box = FindErrorBox()) != nullptr; }));
  EXPECT_NE(ErrorBoxText(box).find("blocked by the page"), std::string::npos)
      << ErrorBoxText(box);
  CloseErrorBoxes();
  // The window goes on: the next click repairs again.
  Click(form().Button2);
  EXPECT_TRUE(form().RepairRunning());
  ASSERT_TRUE(WaitForRepair());
}

TEST_F(FlowTest, LackOfMemoryGivesTheErrorBoxAndLeavesThePage) {
  ShowPage("<html><body><p>unchanged</p></body></html>");
  form().RepairDisplayedPage(StarvedTransform);
  ASSERT_TRUE(WaitForRepair());
  GtkWidget* box = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (box = FindErrorBox()) != nullptr; }));
  EXPECT_EQ(ErrorBoxText(box), kOutOfMemoryMessage);
  EXPECT_EQ(BodyText(), "unchanged");
}

// What the bubble says after a click, for the cases the README names, as
// the window shows it; and that it stays where something is wrong.
TEST_F(FlowTest, TheBubbleTellsTheTruthAfterAClick) {
  struct Case {
    std::string name, page, content_type;
    TButton* button;
    std::string bubble;
    bool stays;
    std::string body;  // "" when not checked
  };
  const Case cases[] = {
      {"Garbled", Damage(Cp932("<p>解読のテスト</p>")), kDamagedType,
       &form().Button2, "6 文字を解読しました", false, "解読のテスト"},
      {"CorrectUtf8", "<p>解読のテスト</p>", kDamagedType, &form().Button2,
       "このページは文字化けしていないようでした。解読 1 で文字が崩れたかも"
       "しれません。F5 で元の表示に戻せます",
       true, ""},
      // 板 is 94 C2: 解読 1 drops the C2, and 94 takes the < of </title>
      // as its pair.
      {"CorrectShiftJisWithBan",
       Cp932("<html><head><title>掲示板</title></head><body><p>本文</p>"
             "</body></html>"),
       "text/html; charset=Shift_JIS", &form().Button2,
       "このページは文字化けしていないようでした。解読 1 で文字が崩れたかも"
       "しれません。F5 で元の表示に戻せます",
       true, ""},
      {"Ascii", "<p>plain</p>", "text/html", &form().Button3,
       "文字化けは見つかりませんでした。F5 で元の表示に戻せます", false,
       "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve("/board", c.page, c.content_type);
    ASSERT_TRUE(OpenThroughButton1(server_.Url("/board")));
    ClickThroughX(c.button->Handle());
    ASSERT_TRUE(WaitForRepair());
    EXPECT_TRUE(RunUntil([&] {
      return form().StatusBubble1.Text() == c.bubble;
    })) << form().StatusBubble1.Text();
    EXPECT_EQ(form().StatusBubble1.MessageStays(), c.stays);
    if (!c.body.empty()) {
      EXPECT_EQ(BodyText(), c.body);
    }
  }
}

// The page is gone from its server: the body is the server's error page (the
// repair takes what the address gives, whatever its status), and the bubble
// says so, until it is closed.
TEST_F(FlowTest, ANotFoundPageIsSaidToBeSo) {
  ShowPage(Damage(Cp932("<html><body><p>解読</p></body></html>")));
  server_.Handle("/board", [](const HttpRequest&, HttpResponder& r) {
    r.Send(HttpResponse(404, "<html><body>Not Found</body></html>",
                        {{"Content-Type", "text/html"}}));
  });
  ClickThroughX(form().Button2.Handle());
  ASSERT_TRUE(WaitForRepair());
  EXPECT_EQ(BodyText(), "Not Found");
  const std::string said =
      "ページを取得し直せませんでした: サーバーが HTTP 404 を返しました。本文"
      "はそのエラーのページです";
  ASSERT_TRUE(RunUntil([&] { return form().StatusBubble1.Text() == said; }))
      << form().StatusBubble1.Text();
  EXPECT_TRUE(form().StatusBubble1.MessageStays());
  RunFor(6500);
  EXPECT_EQ(form().StatusBubble1.Text(), said) << "until closed";
  GtkWidget* close = form().Widget("StatusClose1");
  ASSERT_TRUE(gtk_widget_get_mapped(close));
  ClickThroughX(close);
  EXPECT_TRUE(RunUntil([&] { return form().StatusBubble1.Text().empty(); }));
}

// Closing the window destroys TForm1 with its browser; the answers a repair
// still waits for must find nothing to call.
TEST_F(FlowTest, ClosingTheWindowDuringARepairDoesNotCrash) {
  const std::string page = Damage(Cp932("<html><body>解読</body></html>"));
  ShowPage(page);
  auto other = std::make_unique<TForm1>();
  other->Show();
  auto open = [&] {
    std::size_t before = server_.RequestCount();
    other->Edit1.SetText(server_.Url("/board"));
    Click(other->Button1);
    return RunUntil([&] {
      return server_.RequestCount() > before &&
             other->EmbeddedWB1.HasDocument() && other->Button2.Enabled();
    });
  };
  ASSERT_TRUE(open());

  // Closed while the cookies are looked up.
  std::size_t before = server_.RequestCount();
  Click(other->Button2);
  ASSERT_TRUE(other->RepairRunning());
  other.reset();
  RunFor(500);
  EXPECT_EQ(server_.RequestCount(), before);

  // Closed once the download is done, while the new body is set.
  other = std::make_unique<TForm1>();
  other->Show();
  ASSERT_TRUE(open());
  std::atomic<bool> closed{false};
  server_.Handle("/board", [&](const HttpRequest&, HttpResponder& r) {
    OnLoop([&] {
      other.reset();
      closed = true;
    });
    r.Send(HttpResponse(200, page, {{"Content-Type", kDamagedType}}));
  });
  Click(other->Button2);
  ASSERT_TRUE(RunUntil([&] { return closed.load(); }));
  RunFor(500);
  EXPECT_EQ(FindErrorBox(), nullptr);
  // The main window still works.
  server_.Serve("/board", page, kDamagedType);
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/board")));
  Click(form().Button2);
  ASSERT_TRUE(WaitForRepair());
  EXPECT_EQ(BodyText(), "解読");
}

}  // namespace
}  // namespace kaidoku::testing
