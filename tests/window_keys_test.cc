// The browser around the page: its keys and mouse buttons, the find bar,
// saving, printing, zoom, the status bubble, the command line and the
// accessible names. Real: TForm1, the WebKit view and its web process on
// Xvfb, a loopback HTTP server, the kaidoku binary as a child. Faked:
// nothing; keys and buttons are GDK events as the X server sends them.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>

#include "app/unit1.h"
#include "platform/code_page.h"
#include "tests/support/loopback_server.h"
#include "tests/window_fixture.h"

namespace kaidoku::testing {
namespace {

constexpr auto kNone = static_cast<GdkModifierType>(0);
constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kAlt = GDK_MOD1_MASK;

// "解読" in code page 1252's view of its Shift_JIS bytes, damaged: what the
// repair turns into "‰ð“Ç" (the test's locale reads 1252).
constexpr char kDamagedText[] = "\xC2\x89\xC3\xB0\xC2\x93\xC3\x87";

class KeysTest : public WindowTest {
 protected:
  void TearDown() override {
    for (GtkWidget* dialog : Toplevels(GTK_TYPE_DIALOG)) {
      gtk_widget_destroy(dialog);
    }
    WindowTest::TearDown();
  }
  void Press(guint key, GdkModifierType state = kNone) {
    KeyStroke(window(), key, state);
  }
  std::string Location() { return form().EmbeddedWB1.LocationURL(); }
  std::string Body() {
    return RunJavaScriptAndWait("document.body.textContent");
  }
  bool WaitForLocation(const std::string& url) {
    return RunUntil([&] { return Location() == url; });
  }
  static std::vector<GtkWidget*> Toplevels(GType type) {
    std::vector<GtkWidget*> found;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) &&
          gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        found.push_back(GTK_WIDGET(item->data));
      }
    }
    g_list_free(windows);
    return found;
  }
  // Presses mouse button `button` over the page.
  void ClickViewButton(guint button) {
    MouseClick(GTK_WIDGET(view()), button, 50, 50);
  }

  LoopbackServer server_;
};

TEST_F(KeysTest, AltLeftAndRightAndMouseButtonsGoBackAndForward) {
  server_.Serve("/a", "<html><body>a</body></html>");
  server_.Serve("/b", "<html><body>b</body></html>");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/a")));
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/b")));
  Press(GDK_KEY_Left, kAlt);
  ASSERT_TRUE(WaitForLocation(server_.Url("/a")));
  Press(GDK_KEY_Right, kAlt);
  ASSERT_TRUE(WaitForLocation(server_.Url("/b")));
  ClickViewButton(8);
  ASSERT_TRUE(WaitForLocation(server_.Url("/a")));
  ClickViewButton(9);
  ASSERT_TRUE(WaitForLocation(server_.Url("/b")));
}

// A reload fetches the page again and shows it as the server sends it: a
// repair is undone.
TEST_F(KeysTest, F5AndCtrlRReloadAndUndoARepair) {
  server_.Serve("/board",
                std::string("<html><body>") + kDamagedText + "</body></html>",
                "text/html; charset=UTF-8");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/board")));
  const std::string garbled = Body();
  for (const GdkModifierType state : {kNone, kCtrl}) {
    gtk_button_clicked(GTK_BUTTON(form().Button2.Handle()));
    ASSERT_TRUE(RunUntil([&] { return !form().RepairRunning(); }));
    ASSERT_NE(Body(), garbled);
    const std::size_t completions =
        std::count(events().begin(), events().end(), 'C');
    Press(state == kNone ? GDK_KEY_F5 : GDK_KEY_r, state);
    ASSERT_TRUE(WaitForCompletions(completions + 1));
    EXPECT_EQ(Body(), garbled);
  }
}

TEST_F(KeysTest, EscStopsASlowLoad) {
  server_.Handle("/slow", [](const HttpRequest&, HttpResponder& r) {
    r.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>");
    r.Stall();
  });
  form().Edit1.SetText(server_.Url("/slow"));
  gtk_button_clicked(GTK_BUTTON(form().Button1.Handle()));
  ASSERT_TRUE(RunUntil([&] { return server_.RequestCount() == 1; }));
  RunFor(200);
  EXPECT_FALSE(form().Button2.Enabled()) << "still loading";
  Press(GDK_KEY_Escape);
  EXPECT_TRUE(RunUntil([&] { return form().Button2.Enabled(); }, 3000));
}

TEST_F(KeysTest, CtrlFFindsInThePageWithoutMovingAnyControl) {
  server_.Serve("/text",
                "<html><body><p>needle one</p><p>hay</p><p>Needle two</p>"
                "</body></html>");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/text")));
  const GtkAllocation view_before = AllocationOf(GTK_WIDGET(view()));
  const GtkAllocation edit_before = AllocationOf(form().Edit1.Handle());
  Press(GDK_KEY_f, kCtrl);
  ASSERT_TRUE(form().FindBar1.IsOpen());
  form().FindBar1.SetText("needle");
  EXPECT_TRUE(RunUntil([&] { return form().FindBar1.CountText() == "2 件"; }))
      << form().FindBar1.CountText();
  form().FindBar1.SetText("absent");
  EXPECT_TRUE(RunUntil(
      [&] { return form().FindBar1.CountText() == "見つかりません"; }));
  RunFor(100);
  const GtkAllocation view_after = AllocationOf(GTK_WIDGET(view()));
  const GtkAllocation edit_after = AllocationOf(form().Edit1.Handle());
  EXPECT_EQ(view_after.y, view_before.y);
  EXPECT_EQ(view_after.height, view_before.height);
  EXPECT_EQ(edit_after.x, edit_before.x);
  // Esc in the bar closes it.
  KeyStroke(window(), GDK_KEY_Escape, kNone);
  EXPECT_TRUE(RunUntil([&] { return !form().FindBar1.IsOpen(); }));
}

// The share of the pixels of the page's current match (its selection) in
// the highlight's orange, as the window shows them.
double HighlightedShare(GtkWidget* window, GtkWidget* view,
                        const std::string& rect) {
  double left = 0, top = 0, width = 0, height = 0;
  if (std::sscanf(rect.c_str(), "%lf,%lf,%lf,%lf", &left, &top, &width,
                  &height) != 4 ||
      width < 1 || height < 1) {
    ADD_FAILURE() << "no match on screen: " << rect;
    return 0;
  }
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(view, window, static_cast<int>(left),
                                   static_cast<int>(top), &x, &y);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x,
                                               y, static_cast<int>(width),
                                               static_cast<int>(height));
  if (!shot) return 0;
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  long orange = 0, all = 0;
  for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row) {
    for (int column = 0; column < gdk_pixbuf_get_width(shot); ++column) {
      const guchar* p = pixels + row * stride + column * channels;
      orange += p[0] > 0xE0 && p[1] > 0x70 && p[1] < 0xB8 && p[2] < 0x70;
      ++all;
    }
  }
  g_object_unref(shot);
  return static_cast<double>(orange) / static_cast<double>(all);
}

// The find bar as a user works it: Ctrl+F and the letters through the X
// server, its buttons clicked; the match gone to is plainly marked.
TEST_F(KeysTest, TheFindBarsButtonsGoToTheNextAndPreviousMatchAndCloseIt) {
  server_.Serve("/text",
                "<html><body style='font-size:30px'><p id=a>needle one</p>"
                "<p>hay</p><p id=b>Needle two</p></body></html>");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/text")));
  KeyThroughX(GDK_KEY_f, kCtrl);
  ASSERT_TRUE(form().FindBar1.IsOpen());
  for (const guint key :
       {GDK_KEY_n, GDK_KEY_e, GDK_KEY_e, GDK_KEY_d, GDK_KEY_l, GDK_KEY_e}) {
    KeyThroughX(key);
  }
  ASSERT_TRUE(RunUntil([&] { return form().FindBar1.CountText() == "2 件"; }))
      << form().FindBar1.CountText();
  const auto match = [&] {
    return RunJavaScriptAndWait(
        "(s => s.rangeCount ? s.anchorNode.parentNode.id + ':' + s : '')"
        "(window.getSelection())");
  };
  const auto shown = [&] {
    RunFor(200);
    return HighlightedShare(
        window(), GTK_WIDGET(view()),
        RunJavaScriptAndWait("(r => [r.left, r.top, r.width, r.height].join())"
                             "(window.getSelection().getRangeAt(0)"
                             ".getBoundingClientRect())"));
  };
  EXPECT_TRUE(RunUntil([&] { return match() == "a:needle"; })) << match();
  EXPECT_GT(shown(), 0.3) << "the match is marked";
  ClickThroughX(form().Widget("FindNext1"));
  EXPECT_TRUE(RunUntil([&] { return match() == "b:Needle"; })) << match();
  EXPECT_GT(shown(), 0.3);
  ClickThroughX(form().Widget("FindPrevious1"));
  EXPECT_TRUE(RunUntil([&] { return match() == "a:needle"; })) << match();
  ClickThroughX(form().Widget("FindClose1"));
  EXPECT_TRUE(RunUntil([&] { return !form().FindBar1.IsOpen(); }));
}

TEST_F(KeysTest, CtrlPlusMinusZeroAndCtrlWheelZoom) {
  server_.Serve("/p", "<html><body>p</body></html>");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/p")));
  Press(GDK_KEY_plus, static_cast<GdkModifierType>(kCtrl | GDK_SHIFT_MASK));
  EXPECT_DOUBLE_EQ(form().EmbeddedWB1.ZoomLevel(), 1.1);
  Press(GDK_KEY_0, kCtrl);
  EXPECT_DOUBLE_EQ(form().EmbeddedWB1.ZoomLevel(), 1.0);
  Press(GDK_KEY_minus, kCtrl);
  EXPECT_DOUBLE_EQ(form().EmbeddedWB1.ZoomLevel(), 0.9);
  Press(GDK_KEY_equal, kCtrl);
  EXPECT_DOUBLE_EQ(form().EmbeddedWB1.ZoomLevel(), 1.0);

  GdkEvent* scroll = gdk_event_new(GDK_SCROLL);
  scroll->scroll.window =
      GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view()))));
  scroll->scroll.direction = GDK_SCROLL_UP;
  scroll->scroll.state = kCtrl;
  gdk_event_set_device(scroll,
                       gdk_seat_get_pointer(gdk_display_get_default_seat(
                           gtk_widget_get_display(window()))));
  gtk_widget_event(GTK_WIDGET(view()), scroll);
  gdk_event_free(scroll);
  EXPECT_DOUBLE_EQ(form().EmbeddedWB1.ZoomLevel(), 1.1);
}

TEST_F(KeysTest, CtrlPOpensThePrintDialog) {
  server_.Serve("/p", "<html><body>p</body></html>");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/p")));
  // The dialog runs its own loop until answered: answer it from there.
  bool seen = false;
  g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        auto* seen = static_cast<bool*>(data);
        for (GtkWidget* dialog : Toplevels(GTK_TYPE_DIALOG)) {
          *seen = true;
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &seen);
  Press(GDK_KEY_p, kCtrl);
  EXPECT_TRUE(RunUntil([&] { return seen; }));
}

// Saved as shown, repaired text included, as UTF-8 HTML that says so: the
// file reads the same in a browser.
TEST_F(KeysTest, CtrlSSavesThePageAsShownInUtf8) {
  server_.Serve("/board",
                "<html><head><meta charset=\"windows-1252\"><title>t</title>"
                "</head><body>" +
                    std::string(kDamagedText) + "</body></html>",
                "text/html; charset=UTF-8");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/board")));
  gtk_button_clicked(GTK_BUTTON(form().Button2.Handle()));
  ASSERT_TRUE(RunUntil([&] { return !form().RepairRunning(); }));
  const std::string shown = Body();

  const std::string dir =
      (std::filesystem::temp_directory_path() / "kaidoku-save-XXXXXX").string();
  std::string made = dir;
  ASSERT_NE(mkdtemp(made.data()), nullptr);
  const std::string path = made + "/saved.html";
  Press(GDK_KEY_s, kCtrl);
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(RunUntil([&] {
    auto found = Toplevels(GTK_TYPE_FILE_CHOOSER_DIALOG);
    chooser = found.empty() ? nullptr : found[0];
    return chooser != nullptr;
  }));
  g_autofree char* suggested =
      gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_STREQ(suggested, "board.html");
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), made.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "saved.html");
  // The chooser changes folder on its own time.
  std::string last_chosen;
  ASSERT_TRUE(RunUntil([&] {
    g_autofree char* chosen =
        gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    last_chosen = chosen ? chosen : "(none)";
    return chosen && path == chosen;
  })) << last_chosen;
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(RunUntil([&] { return std::filesystem::exists(path); }))
      << (FindErrorBox() ? ErrorBoxText(FindErrorBox()) : "");
  EXPECT_TRUE(RunUntil([&] {
    return form().StatusBubble1.Text() == path + " に保存しました";
  })) << form().StatusBubble1.Text();

  std::ifstream in(path, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(saved.find("<meta charset=\"utf-8\">"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("windows-1252"), std::string::npos) << saved;
  ASSERT_TRUE(OpenThroughButton1("file://" + path));
  EXPECT_EQ(RunJavaScriptAndWait("document.characterSet"), "UTF-8");
  EXPECT_EQ(Body(), shown);
  std::filesystem::remove_all(made);
}

TEST_F(KeysTest, CtrlWAndCtrlQCloseTheWindow) {
  for (const guint key : {GDK_KEY_w, GDK_KEY_q}) {
    TForm1 other;
    other.Show();
    ASSERT_TRUE(RunUntil([&] { return other.Visible(); }));
    bool deleted = false;
    g_signal_connect(other.Handle(), "delete-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEvent*, bool* deleted) {
                       *deleted = true;
                       gtk_widget_hide(w);
                       return TRUE;
                     }),
                     &deleted);
    KeyStroke(other.Handle(), key, kCtrl);
    EXPECT_TRUE(RunUntil([&] { return deleted; }));
  }
}

// What the bubble says after a click on 解読 1 in a locale that reads code
// page 1252 (the window tests run in C.UTF-8): the damage stays garbled, and
// the bubble says why and what to do instead.
TEST_F(KeysTest, TheBubbleTellsWhatARepairDid) {
  ASSERT_EQ(GetACP(), 1252) << "run with LC_ALL=C.UTF-8";
  server_.Serve("/damaged",
                std::string("<html><body>") + kDamagedText + "</body></html>",
                "text/html; charset=UTF-8");
  server_.Serve("/fine", "<html><body>fine</body></html>");
  struct Case {
    std::string path;
    std::string bubble;
    std::string body;
  };
  const Case cases[] = {
      {"/damaged",
       "コードページ 1252 で読んだので、日本語の文字には戻りません。日本語の"
       "ページは LC_ALL=ja_JP.UTF-8 kaidoku と起動して読むか、右クリックの"
       "メニューの「この頁を自動解読」を使ってください。F5 で元の表示に戻せま"
       "す",
       "‰ð“Ç"},
      {"/fine", "文字化けは見つかりませんでした。F5 で元の表示に戻せます",
       "fine"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(OpenThroughButton1(server_.Url(c.path)));
    ClickThroughX(form().Button2.Handle());
    ASSERT_TRUE(RunUntil([&] { return !form().RepairRunning(); }));
    EXPECT_TRUE(RunUntil([&] {
      return form().StatusBubble1.Text() == c.bubble;
    })) << c.path
        << ": " << form().StatusBubble1.Text();
    EXPECT_EQ(Body(), c.body) << c.path;
  }
  // A page gone from its server: the body is emptied, and the bubble says
  // why.
  server_.Handle("/gone", [](const HttpRequest&, HttpResponder& r) {
    static int calls = 0;
    if (calls++ == 0) {
      r.Send(HttpResponse(200, "<html><body>here</body></html>"));
    }
  });
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/gone")));
  ClickThroughX(form().Button2.Handle());
  ASSERT_TRUE(RunUntil([&] { return !form().RepairRunning(); }));
  EXPECT_TRUE(RunUntil([&] {
    return form().StatusBubble1.Text().starts_with(
        "ページを取得し直せませんでした（");
  })) << form().StatusBubble1.Text();
  EXPECT_TRUE(form().StatusBubble1.MessageStays());
  EXPECT_EQ(Body(), "");
}

// A plain message goes after its time, but not while the pointer is over
// it; one that stays goes only by its close button. Each is announced: a
// notification, an alert for one that stays.
TEST_F(KeysTest, TheBubbleStaysWhileHoveredAndUntilClosed) {
  server_.Serve("/p", "<html><body>p</body></html>");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/p")));
  TStatusBubble& bubble = form().StatusBubble1;
  AtkObject* accessible = gtk_widget_get_accessible(bubble.Handle());
  MoveAwayThroughX();

  bubble.ShowMessage("お知らせ", TStatusBubble::Kind::kPlain, 1);
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_NOTIFICATION);
  EXPECT_STREQ(atk_object_get_name(accessible), "お知らせ");
  EXPECT_FALSE(gtk_widget_get_visible(form().Widget("StatusClose1")));
  ASSERT_TRUE(RunUntil([&] {
    return gtk_widget_get_mapped(bubble.Handle()) &&
           AllocationOf(bubble.Handle()).width > 1;
  }));
  MoveThroughX(bubble.Handle());
  RunFor(1800);
  EXPECT_EQ(bubble.Text(), "お知らせ") << "kept while hovered";
  MoveAwayThroughX();
  EXPECT_TRUE(RunUntil([&] { return bubble.Text().empty(); }, 3000));

  bubble.ShowMessage("エラーです", TStatusBubble::Kind::kStays, 1);
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_ALERT);
  RunFor(1800);
  EXPECT_EQ(bubble.Text(), "エラーです") << "kept until closed";
  GtkWidget* close = form().Widget("StatusClose1");
  ASSERT_TRUE(RunUntil([&] {
    return gtk_widget_get_mapped(close) && AllocationOf(close).width > 1;
  }));
  ClickThroughX(close);
  EXPECT_TRUE(RunUntil([&] { return bubble.Text().empty(); }));
}

// The loading sign shows while the page loads and while a repair downloads,
// and goes when they end, stopped or done.
TEST_F(KeysTest, TheLoadingSignShowsWhileAPageOrARepairLoads) {
  std::atomic<bool> repairing{false};
  server_.Handle("/slow", [&](const HttpRequest&, HttpResponder& r) {
    if (!repairing) {
      r.Send(HttpResponse(200, "<html><body>slow</body></html>"));
      return;
    }
    r.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>");
    r.Stall();
  });
  server_.Handle("/stalled", [](const HttpRequest&, HttpResponder& r) {
    r.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>");
    r.Stall();
  });
  EXPECT_EQ(form().Busy1.Text(), "");
  form().Edit1.SetText(server_.Url("/stalled"));
  ClickThroughX(form().Button1.Handle());
  EXPECT_TRUE(RunUntil([&] { return form().Busy1.Text() == kLoadingText; }));
  KeyThroughX(GDK_KEY_Escape);
  EXPECT_TRUE(RunUntil([&] { return form().Busy1.Text().empty(); }));

  ASSERT_TRUE(OpenThroughButton1(server_.Url("/slow")));
  EXPECT_EQ(form().Busy1.Text(), "");
  repairing = true;
  ClickThroughX(form().Button2.Handle());
  EXPECT_TRUE(RunUntil([&] { return form().Busy1.Text() == kRepairingText; }));
  KeyThroughX(GDK_KEY_Escape);
  EXPECT_TRUE(RunUntil([&] { return form().Busy1.Text().empty(); }));
  EXPECT_FALSE(form().RepairRunning());

  repairing = false;  // the whole page, at once
  ClickThroughX(form().Button2.Handle());
  ASSERT_TRUE(RunUntil([&] { return !form().RepairRunning(); }));
  EXPECT_EQ(form().Busy1.Text(), "");
  EXPECT_FALSE(gtk_widget_get_visible(form().Busy1.Handle()));
}

TEST_F(KeysTest, TheBubbleShowsTheAddressOfTheLinkUnderThePointer) {
  server_.Serve("/links",
                "<html><body style='margin:0'><a href='/target' "
                "style='display:block;width:300px;height:200px'>link</a>"
                "</body></html>");
  ASSERT_TRUE(OpenThroughButton1(server_.Url("/links")));
  auto move_to = [&](double x, double y) {
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window =
        GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view()))));
    motion->motion.x = x;
    motion->motion.y = y;
    motion->motion.time = GDK_CURRENT_TIME;
    gdk_event_set_device(motion,
                         gdk_seat_get_pointer(gdk_display_get_default_seat(
                             gtk_widget_get_display(window()))));
    gtk_widget_event(GTK_WIDGET(view()), motion);
    gdk_event_free(motion);
  };
  move_to(50, 50);
  EXPECT_TRUE(RunUntil([&] {
    return form().StatusBubble1.Text() == server_.Url("/target");
  })) << form().StatusBubble1.Text();
  move_to(600, 500);
  EXPECT_TRUE(RunUntil([&] { return form().StatusBubble1.Text().empty(); }))
      << form().StatusBubble1.Text();
}

TEST_F(KeysTest, ControlsHaveTheirAccessibleNames) {
  auto name = [](const auto& control) {
    GtkWidget* widget;
    if constexpr (std::is_pointer_v<std::decay_t<decltype(control)>>) {
      widget = control;
    } else {
      widget = control.Handle();
    }
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    const char* text = atk_object_get_name(accessible);
    return std::string(text ? text : "");
  };
  EXPECT_EQ(name(form().Edit1), "アドレス");
  EXPECT_EQ(name(form().Button1), "Q & A 掲示板");
  EXPECT_EQ(name(form().Button2), "解読 1");
  EXPECT_EQ(name(form().Button3), "解読 2");
  EXPECT_EQ(name(form().Widget("FindClose1")), "検索バーを閉じる");
  EXPECT_EQ(name(form().Widget("StatusClose1")), "閉じる");
}

// The repair buttons say when to use each, as a tooltip and to a screen
// reader.
TEST_F(KeysTest, TheRepairButtonsSayWhenToUseThem) {
  for (TButton* button : {&form().Button2, &form().Button3}) {
    g_autofree char* tip = gtk_widget_get_tooltip_text(button->Handle());
    ASSERT_NE(tip, nullptr);
    EXPECT_NE(std::string(tip).find("ときに使います"), std::string::npos)
        << tip;
    EXPECT_STREQ(
        atk_object_get_description(gtk_widget_get_accessible(button->Handle())),
        tip);
  }
}

// The window program as a user starts it: `kaidoku URL` opens URL.
TEST(CommandLineTest, KaidokuOpensTheAddressItIsGiven) {
  LoopbackServer server;
  server.Serve("/start", "<html><body>start</body></html>");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string url = server.Url("/start");
    execl(KAIDOKU_PATH, KAIDOKU_PATH, url.c_str(), nullptr);
    _exit(127);
  }
  EXPECT_TRUE(RunUntil([&] { return server.RequestCount() > 0; }, 20000));
  if (server.RequestCount() > 0) {
    EXPECT_EQ(server.Requests()[0].target, "/start");
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}

// The manual's exit statuses and messages: 0 for the version and the help, 2
// for a command line it does not take, 1 when no display can be opened.
TEST(CommandLineTest, ExitStatusesAndMessages) {
  struct Case {
    std::string env;  // run under `env` with these changes
    std::string args;
    int status;
    std::string out_has;
  };
  const Case cases[] = {
      {"", "--version", 0, "kaidoku 0."},
      {"", "--help", 0, "] [URL]"},
      {"", "http://a/ http://b/ 2>&1", 2, "only one URL"},
      {"", "--bogus 2>&1", 2, "--bogus"},
      // A second address as the download errors show one: no password, no
      // raw line break.
      {"", "http://a/ \"$(printf 'http://u:secret@b/\\r\\nX')\" 2>&1", 2,
       "not also 'http://u:***@b/\\r\\nX'\n"},
      {"-u DISPLAY -u WAYLAND_DISPLAY", "2>&1", 1,
       "kaidoku: no display to open (DISPLAY is unset or empty)\n"},
      {"-u WAYLAND_DISPLAY DISPLAY=:65000", "2>&1", 1,
       "kaidoku: cannot open the display ':65000'\n"},
  };
  for (const Case& c : cases) {
    const std::string command =
        "env " + c.env + " " + std::string(KAIDOKU_PATH) + " " + c.args;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
      out.append(buffer, n);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args << ": " << out;
    EXPECT_NE(out.find(c.out_has), std::string::npos) << c.args << ": " << out;
  }
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
    out.append(buffer, n);
  }
  pclose(pipe);
  return out;
}

// At twice the scale on an 800x600 screen, the stored 1033x764 window is
// far larger than the screen: it must still start with its controls on it.
TEST(CommandLineTest, OnASmallScaledScreenTheWindowStaysOnIt) {
  if (CommandOutput("command -v Xvfb; command -v xwininfo").find("xwininfo") ==
      std::string::npos) {
    GTEST_SKIP() << "needs Xvfb and xwininfo (x11-utils)";
  }
  // Xvfb picks a free display itself and writes its number on `ready` once
  // it accepts connections: no other run can take the same one meanwhile.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    close(ready[0]);
    const std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
           "800x600x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(ready[1]);
  std::string number;
  for (char c; read(ready[0], &c, 1) == 1 && c != '\n';) number += c;
  close(ready[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string name = ":" + number;
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    setenv("DISPLAY", name.c_str(), 1);
    setenv("GDK_SCALE", "2", 1);
    execl(KAIDOKU_PATH, KAIDOKU_PATH, nullptr);
    _exit(127);
  }
  // The window's line in the tree of the screen, found by its class (the
  // title's bytes depend on the locale):
  //   0x... "Q and A ...": ("kaidoku" "Kaidoku")  WxH+X+Y  +AX+AY
  std::string line;
  const bool found = RunUntil(
      [&] {
        const std::string tree =
            CommandOutput("xwininfo -display " + name + " -root -tree");
        const std::size_t at = tree.find("(\"kaidoku\" ");
        if (at == std::string::npos) return false;
        const std::size_t start = tree.rfind('\n', at) + 1;
        line = tree.substr(start, tree.find('\n', at) - start);
        return true;
      },
      20000);
  kill(program, SIGTERM);
  waitpid(program, nullptr, 0);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  ASSERT_TRUE(found) << line;
  int width = 0, height = 0, x = 0, y = 0, ax = 0, ay = 0;
  const std::size_t geometry = line.find(")  ");
  ASSERT_NE(geometry, std::string::npos) << line;
  ASSERT_EQ(std::sscanf(line.c_str() + geometry + 3, "%dx%d%d%d %d%d", &width,
                        &height, &x, &y, &ax, &ay),
            6)
      << line;
  EXPECT_GE(ax, 0) << line;
  EXPECT_GE(ay, 0) << line;
  EXPECT_LE(ax + width, 800) << line;
  EXPECT_LE(ay + height, 600) << line;
}

}  // namespace
}  // namespace kaidoku::testing
