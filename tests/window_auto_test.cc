// Automatic repair in the real window: pages diagnosed from the bytes the
// view received as they finish loading, the page's menu items that turn it on
// and run it once, and the setting kept across runs. Real: TForm1, the WebKit
// view on Xvfb, a loopback HTTP server, the settings file (in the test's own
// XDG_CONFIG_HOME), the window program started as a child. Faked: nothing.
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/code_page.h"
#include "platform/gui/settings.h"
#include "tests/support/bytes.h"
#include "tests/support/loopback_server.h"
#include "tests/support/mojibake.h"
#include "tests/support/sentences.h"
#include "tests/window_fixture.h"

namespace kaidoku::testing {
namespace {

constexpr char kHtml[] = "text/html; charset=UTF-8";

class AutoTest : public WindowTest {
 protected:
  void SetUp() override {
    std::filesystem::remove(SettingsPath());
    WindowTest::SetUp();
  }
  void TearDown() override {
    WindowTest::TearDown();
    std::filesystem::remove(SettingsPath());
  }
  std::string Body() {
    return RunJavaScriptAndWait("document.body.textContent");
  }
  // Opens `path`, and waits for an automatic repair it starts to end.
  void Open(const std::string& path) {
    ASSERT_TRUE(OpenThroughButton1(server_.Url(path)));
    ASSERT_TRUE(RunUntil([&] { return !form().AutoRepairRunning(); }));
  }
  // The page's menu as the user opens it, by a right click through the X
  // server on the page: the menu once it is on screen, or null.
  GtkWidget* OpenPageMenu() {
    ClickThroughX(GTK_WIDGET(view()), 3, 40, 40);
    GtkWidget* menu = nullptr;
    RunUntil([&] { return (menu = ShownPageMenu()) != nullptr; });
    return menu;
  }
  GtkWidget* ShownPageMenu() {
    for (GList* menu = gtk_menu_get_for_attach_widget(GTK_WIDGET(view())); menu;
         menu = menu->next) {
      if (gtk_widget_get_mapped(GTK_WIDGET(menu->data))) {
        return GTK_WIDGET(menu->data);
      }
    }
    return nullptr;
  }
  static GtkWidget* ItemLabelled(GtkWidget* menu, const std::string& label) {
    GtkWidget* found = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* item = items; item; item = item->next) {
      const char* text =
          GTK_IS_MENU_ITEM(item->data)
              ? gtk_menu_item_get_label(GTK_MENU_ITEM(item->data))
              : nullptr;
      if (text && label == text) found = GTK_WIDGET(item->data);
    }
    g_list_free(items);
    return found;
  }
  // Opens the page's menu and clicks its item `label` through the X server.
  void ClickMenuItem(const std::string& label) {
    GtkWidget* menu = OpenPageMenu();
    ASSERT_NE(menu, nullptr) << "no menu";
    GtkWidget* item = ItemLabelled(menu, label);
    ASSERT_NE(item, nullptr) << "no menu item " << label;
    ClickThroughX(item);
    ASSERT_TRUE(RunUntil([&] { return ShownPageMenu() == nullptr; }));
  }
  // Whether the page's menu shows "自動解読" checked (the menu is closed
  // again with Esc).
  bool MenuShowsAutoRepairChecked() {
    GtkWidget* menu = OpenPageMenu();
    EXPECT_NE(menu, nullptr);
    if (!menu) return false;
    GtkWidget* item = ItemLabelled(menu, "自動解読");
    EXPECT_TRUE(item && GTK_IS_CHECK_MENU_ITEM(item));
    const bool checked =
        item && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    KeyThroughX(GDK_KEY_Escape);
    EXPECT_TRUE(RunUntil([&] { return ShownPageMenu() == nullptr; }));
    return checked;
  }

  LoopbackServer server_;
};

const Sentence& kText = kSentences[3];

TEST_F(AutoTest, OnEveryGarbledPageIsRepairedAsItLoadsWithoutASecondRequest) {
  form().SetAutoRepair(true, false);
  const std::string sjis = Hex(kText.cp932_hex);
  struct Case {
    std::string name, body;
  };
  const Case cases[] = {
      {"Board", ThroughLatin1(sjis)},
      {"Windows1252", Through1252(sjis)},
      {"EucJp", ThroughLatin1(Hex(kText.euc_jp_hex))},
      {"DoubleUtf8", Through1252(std::string(kText.utf8))},
  };
  for (const Case& c : cases) {
    const std::string path = "/" + c.name;
    server_.Serve(path, "<html><body><p>" + c.body + "</p></body></html>",
                  kHtml);
    Open(path);
    EXPECT_TRUE(RunUntil([&] { return Body() == kText.utf8; }))
        << c.name << ": " << Body();
    std::size_t requests = 0;
    for (const HttpRequest& r : server_.Requests())
      requests += r.target == path;
    EXPECT_EQ(requests, 1u) << c.name << ": no second download";
    EXPECT_EQ(form().StatusBubble1.Text(),
              "自動解読: " +
                  std::to_string(
                      g_utf8_strlen(kText.utf8.data(), kText.utf8.size())) +
                  " 文字を直しました");
  }
}

// `utf8` in the encoding `charset`, through GLib's converter.
std::string Encoded(std::string_view utf8, const char* charset) {
  gsize size = 0;
  g_autoptr(GError) error = nullptr;
  g_autofree char* bytes =
      g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset, "UTF-8",
                nullptr, &size, &error);
  EXPECT_NE(bytes, nullptr) << charset << ": " << error->message;
  return bytes ? std::string(bytes, size) : std::string();
}

// A page the view shows right stays exactly as it is: its elements are the
// ones it loaded with (a script holds one), its title is its own, and
// nothing is said.
TEST_F(AutoTest, CorrectPagesInTheirOwnEncodingsAreLeftExactlyAsShown) {
  form().SetAutoRepair(true, false);
  struct Case {
    std::string name, charset, text;
    bool declared_in_page;  // else in the server's Content-Type
  };
  const Case cases[] = {
      {"FrenchInWindows1252", "windows-1252",
       "Le café coûte 3 € à Noël : « déjà vu », naïve ½ ±2 °C", true},
      {"FrenchInLatin1Header", "ISO-8859-1",
       "Où est la bibliothèque ? Voilà, très près d'ici.", false},
      {"ChineseInGbk", "GBK", "今天天气很好，我们去公园散步吧。", true},
      {"ChineseInBig5", "BIG5", "這個問題的答案在第三頁。", false},
      {"JapaneseInShiftJis", "SHIFT_JIS",
       std::string(kText.utf8) + "「解読」の頁", false},
      {"JapaneseInEucJp", "EUC-JP", std::string(kText.utf8), true},
      {"JapaneseInUtf8", "UTF-8", "café ©2026 5×3 " + std::string(kText.utf8),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string meta =
        c.declared_in_page ? "<meta charset=\"" + c.charset + "\">" : "";
    const std::string page =
        Encoded("<html><head>" + meta + "<title>" + c.text +
                    "</title></head><body><p id=p>" + c.text +
                    "</p><script>window.kept = document.getElementById('p');"
                    "</script></body></html>",
                c.charset.c_str());
    server_.Serve(
        "/" + c.name, page,
        c.declared_in_page ? "text/html" : "text/html; charset=" + c.charset);
    Open("/" + c.name);
    RunFor(200);
    EXPECT_EQ(RunJavaScriptAndWait("document.getElementById('p').textContent"),
              c.text);
    EXPECT_EQ(RunJavaScriptAndWait("document.title"), c.text);
    EXPECT_EQ(RunJavaScriptAndWait("document.body.contains(window.kept)"),
              "true")
        << "the body was replaced";
    EXPECT_EQ(form().StatusBubble1.Text(), "") << "nothing said";
  }
}

// The title is repaired with the body, and stays in the head: the window's
// title for screen readers, and one title in a saved page.
TEST_F(AutoTest, TheTitleIsRepairedWithTheBody) {
  form().SetAutoRepair(true, false);
  const std::string title = "文字化けの直し方";
  const std::string garbled_title = ThroughLatin1(Cp932(title));
  const std::string garbled = ThroughLatin1(Hex(kText.cp932_hex));
  server_.Serve("/board",
                "<html><head><title>" + garbled_title +
                    "</title></head><body><p>" + garbled + "</p></body></html>",
                kHtml);
  Open("/board");
  EXPECT_TRUE(RunUntil([&] { return Body() == kText.utf8; })) << Body();
  EXPECT_EQ(RunJavaScriptAndWait("document.title"), title);
  EXPECT_EQ(RunJavaScriptAndWait("document.querySelectorAll('title').length"),
            "1");
  EXPECT_EQ(RunJavaScriptAndWait("document.body.querySelector('title')"),
            "null");
}

// A page in Shift_JIS that declares nothing: the view reads it in its
// default encoding; the automatic repair shows it again as what it is. With
// damage in it too, the bubble tells of both (which encoding the diagnosis
// takes the mixed page for is its own affair).
TEST_F(AutoTest, APageTheViewReadInAnotherEncodingIsShownInItsOwn) {
  form().SetAutoRepair(true, false);
  const std::string text = std::string(kText.utf8) + "「解読」の頁です。";
  const std::string other(kSentences[5].utf8);
  server_.Serve("/raw", "<html><body><p>" + Cp932(text) + "</p></body></html>",
                "text/html");
  Open("/raw");
  EXPECT_TRUE(RunUntil([&] { return Body() == text; })) << Body();
  EXPECT_EQ(form().StatusBubble1.Text(),
            "自動解読: ページを Shift_JIS として読み直しました");

  server_.Serve("/mixed",
                "<html><body><p>" + Cp932(text) + "</p><p>" +
                    ThroughLatin1(Cp932(other)) + "</p></body></html>",
                "text/html");
  Open("/mixed");
  EXPECT_TRUE(RunUntil([&] { return Body() == text + other; })) << Body();
  const std::string said = form().StatusBubble1.Text();
  EXPECT_TRUE(said.starts_with("自動解読: ") &&
              said.find(" 文字を直し、ページを ") != std::string::npos &&
              said.ends_with(" として読み直しました"))
      << said;
}

// Esc while a page loads stops it, and its end starts no automatic repair.
TEST_F(AutoTest, EscWhileThePageLoadsStartsNoRepair) {
  form().SetAutoRepair(true, false);
  const std::string garbled = ThroughLatin1(Hex(kText.cp932_hex));
  const std::string first =
      "<html><body><!--" + std::string(4096, ' ') + "--><p>" + garbled + "</p>";
  server_.Handle("/slow", [&](const HttpRequest&, HttpResponder& r) {
    r.Send("HTTP/1.1 200 OK\r\nContent-Type: " + std::string(kHtml) +
           "\r\nContent-Length: 100000\r\n\r\n" + first);
    r.Stall();
  });
  form().Edit1.SetText(server_.Url("/slow"));
  ClickThroughX(form().Button1.Handle());
  ASSERT_TRUE(RunUntil([&] {
    return form().EmbeddedWB1.HasDocument() && Body() == garbled;
  })) << Body();
  ASSERT_FALSE(form().Button2.Enabled()) << "still loading";
  KeyThroughX(GDK_KEY_Escape);
  ASSERT_TRUE(RunUntil([&] { return form().Button2.Enabled(); }));
  RunFor(500);
  EXPECT_FALSE(form().AutoRepairRunning());
  EXPECT_EQ(Body(), garbled);
  EXPECT_EQ(form().StatusBubble1.Text(), "");
}

TEST_F(AutoTest, OffByDefaultNothingChanges) {
  EXPECT_FALSE(form().AutoRepair());
  const std::string garbled = ThroughLatin1(Hex(kText.cp932_hex));
  server_.Serve("/board", "<html><body><p>" + garbled + "</p></body></html>",
                kHtml);
  Open("/board");
  RunFor(300);
  EXPECT_EQ(Body(), garbled);
}

TEST_F(AutoTest, TheMenuRepairsThisPageOnceByAClick) {
  const std::string garbled = ThroughLatin1(Hex(kText.cp932_hex));
  server_.Serve("/board", "<html><body><p>" + garbled + "</p></body></html>",
                kHtml);
  Open("/board");
  ClickMenuItem("この頁を自動解読");
  EXPECT_TRUE(RunUntil([&] { return Body() == kText.utf8; })) << Body();
  EXPECT_FALSE(form().AutoRepair()) << "once is not always";
  EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
}

// Asked for on a page with nothing to repair, it says so and leaves the page
// as it is (its elements are the ones it loaded with); an empty page is no
// exception.
TEST_F(AutoTest, TheMenuOnACorrectPageSaysNothingWasFound) {
  server_.Serve("/fine",
                "<html><body><p id=p>" + std::string(kText.utf8) +
                    "</p><script>window.kept = document.getElementById('p');"
                    "</script></body></html>",
                kHtml);
  server_.Serve("/empty", "", kHtml);
  for (const char* path : {"/fine", "/empty"}) {
    SCOPED_TRACE(path);
    Open(path);
    const std::string before = Body();
    ClickMenuItem("この頁を自動解読");
    EXPECT_TRUE(RunUntil([&] {
      return form().StatusBubble1.Text() == "文字化けは見つかりませんでした";
    })) << form().StatusBubble1.Text();
    EXPECT_EQ(Body(), before);
    EXPECT_EQ(RunJavaScriptAndWait("String(!window.kept || "
                                   "document.body.contains(window.kept))"),
              "true")
        << "the body was replaced";
  }
}

// The check item as menus work: a click flips it, the setting is written at
// once, the menu shows it as it is, and the next window starts with it.
TEST_F(AutoTest, AClickOnTheCheckItemTurnsItOnAndOffAndKeepsIt) {
  server_.Serve("/fine", "<html><body><p>fine</p></body></html>", kHtml);
  Open("/fine");
  EXPECT_FALSE(MenuShowsAutoRepairChecked());
  ClickMenuItem("自動解読");
  EXPECT_TRUE(form().AutoRepair());
  EXPECT_TRUE(ReadSetting("auto-repair", false)) << "written at once";
  EXPECT_TRUE(MenuShowsAutoRepairChecked());
  {
    TForm1 next;
    EXPECT_TRUE(next.AutoRepair()) << "read at start";
  }
  ClickMenuItem("自動解読");
  EXPECT_FALSE(form().AutoRepair());
  EXPECT_FALSE(ReadSetting("auto-repair", true));
  EXPECT_FALSE(MenuShowsAutoRepairChecked());
}

// Up, Up, Return in the page's menu: the check item is the last but one.
// With it on, the next garbled page is repaired.
TEST_F(AutoTest, TheKeyboardTurnsItOnAndTheNextGarbledPageIsRepaired) {
  server_.Serve("/fine", "<html><body><p>fine</p></body></html>", kHtml);
  Open("/fine");
  ASSERT_NE(OpenPageMenu(), nullptr);
  KeyThroughX(GDK_KEY_Up);
  KeyThroughX(GDK_KEY_Up);
  KeyThroughX(GDK_KEY_Return);
  ASSERT_TRUE(RunUntil([&] { return ShownPageMenu() == nullptr; }));
  EXPECT_TRUE(form().AutoRepair());
  EXPECT_TRUE(ReadSetting("auto-repair", false));

  const std::string garbled = ThroughLatin1(Hex(kText.cp932_hex));
  server_.Serve("/board", "<html><body><p>" + garbled + "</p></body></html>",
                kHtml);
  Open("/board");
  EXPECT_TRUE(RunUntil([&] { return Body() == kText.utf8; })) << Body();
}

// --auto holds for one run: the item shows it on, and a click turns it off
// (and keeps off).
TEST_F(AutoTest, StartedWithAutoTheCheckItemShowsItOnAndAClickTurnsItOff) {
  form().SetAutoRepair(true, false);
  server_.Serve("/fine", "<html><body><p>fine</p></body></html>", kHtml);
  Open("/fine");
  EXPECT_FALSE(std::filesystem::exists(SettingsPath())) << "not kept";
  EXPECT_TRUE(MenuShowsAutoRepairChecked());
  ClickMenuItem("自動解読");
  EXPECT_FALSE(form().AutoRepair());
  EXPECT_FALSE(ReadSetting("auto-repair", true));
}

TEST_F(AutoTest, TheMenuItemsSayWhenToUseThem) {
  server_.Serve("/fine", "<html><body><p>fine</p></body></html>", kHtml);
  Open("/fine");
  GtkWidget* menu = OpenPageMenu();
  ASSERT_NE(menu, nullptr);
  for (const char* label : {"自動解読", "この頁を自動解読"}) {
    GtkWidget* item = ItemLabelled(menu, label);
    ASSERT_NE(item, nullptr) << label;
    RunUntil([&] { return gtk_widget_get_has_tooltip(item); }, 2000);
    g_autofree char* tip = gtk_widget_get_tooltip_text(item);
    ASSERT_NE(tip, nullptr) << label;
    EXPECT_NE(std::string(tip).find("に使います"), std::string::npos)
        << label << ": " << tip;
  }
  KeyThroughX(GDK_KEY_Escape);
}

// Outside a Japanese locale 解読 1 reads the board's bytes in code page
// 1252 and cannot give Japanese back; the bubble says so and points to
// "この頁を自動解読", which does repair the page, from the bytes the view
// received.
TEST_F(AutoTest, InCodePage1252TheRepairTheBubbleSuggestsWorks) {
  ASSERT_EQ(GetACP(), 1252) << "run with LC_ALL=C.UTF-8";
  const std::string garbled = ThroughLatin1(Hex(kText.cp932_hex));
  server_.Serve("/board", "<html><body><p>" + garbled + "</p></body></html>",
                kHtml);
  Open("/board");
  ClickThroughX(form().Button2.Handle());
  ASSERT_TRUE(RunUntil([&] { return !form().RepairRunning(); }));
  ASSERT_TRUE(RunUntil([&] {
    return form().StatusBubble1.Text().starts_with(
        "コードページ 1252 で読んだので、日本語の文字には戻りません。");
  })) << form().StatusBubble1.Text();
  EXPECT_NE(form().StatusBubble1.Text().find("「この頁を自動解読」"),
            std::string::npos);
  EXPECT_NE(Body(), kText.utf8);
  ClickMenuItem("この頁を自動解読");
  EXPECT_TRUE(RunUntil([&] { return Body() == kText.utf8; })) << Body();
  EXPECT_TRUE(RunUntil([&] {
    return form().StatusBubble1.Text().starts_with("自動解読: ");
  })) << form().StatusBubble1.Text();
}

// The page arrives in two halves, seconds apart; the menu's item is chosen
// once the first is shown. The repair waits for the second.
TEST_F(AutoTest, ThisPageChosenWhileItLoadsWaitsForTheWholePage) {
  const std::string garbled = ThroughLatin1(Hex(kText.cp932_hex));
  // Long enough for the engine to show it before the rest has come.
  const std::string first =
      "<html><body><!--" + std::string(4096, ' ') + "--><p>" + garbled + "</p>";
  const std::string second = "<p>" + garbled + "</p></body></html>";
  server_.Handle("/slow", [&](const HttpRequest&, HttpResponder& r) {
    r.Send(
        "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(kHtml) +
        "\r\nContent-Length: " + std::to_string(first.size() + second.size()) +
        "\r\nConnection: close\r\n\r\n" + first);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    r.Send(second);
  });
  form().Edit1.SetText(server_.Url("/slow"));
  ClickThroughX(form().Button1.Handle());
  ASSERT_TRUE(RunUntil([&] {
    return form().EmbeddedWB1.HasDocument() && Body() == garbled;
  })) << Body();
  ASSERT_FALSE(form().Button2.Enabled()) << "still loading";
  // The right click as GDK delivers it: through the X server, the engine
  // takes the click in only once the page has come whole.
  MouseClick(GTK_WIDGET(view()), 3, 40, 40);
  GtkWidget* menu = nullptr;
  ASSERT_TRUE(RunUntil([&] { return (menu = ShownPageMenu()) != nullptr; }));
  ASSERT_FALSE(form().Button2.Enabled()) << "still loading";
  GtkWidget* item = ItemLabelled(menu, "この頁を自動解読");
  ASSERT_NE(item, nullptr);
  ClickThroughX(item);
  RunFor(300);
  EXPECT_EQ(Body(), garbled) << "nothing repaired before the page is whole";
  EXPECT_TRUE(RunUntil([&] {
    return Body() == std::string(kText.utf8) + std::string(kText.utf8);
  })) << Body();
}

// The window program starts whatever its settings file is: one that is no
// regular file is not read (opening a FIFO would wait for a writer).
TEST(SettingsFileTest, TheProgramStartsWhenTheSettingsAreAFifo) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {"Fifo", [](const std::string& path) { mkfifo(path.c_str(), 0600); }},
      {"LinkToAFifo",
       [](const std::string& path) {
         mkfifo((path + ".fifo").c_str(), 0600);
         symlink((path + ".fifo").c_str(), path.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char config[] = "/tmp/kaidoku-config-XXXXXX";
    ASSERT_NE(mkdtemp(config), nullptr);
    std::filesystem::create_directory(std::string(config) + "/kaidoku");
    c.make(std::string(config) + "/kaidoku/settings.ini");
    LoopbackServer server;
    server.Serve("/start", "<html><body>start</body></html>");
    const std::string url = server.Url("/start");
    // Made before fork(): the child only executes.
    std::vector<std::string> environment = {std::string("XDG_CONFIG_HOME=") +
                                            config};
    for (char** entry = environ; *entry; ++entry) {
      if (!std::string_view(*entry).starts_with("XDG_CONFIG_HOME=")) {
        environment.push_back(*entry);
      }
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execle(KAIDOKU_PATH, KAIDOKU_PATH, url.c_str(), nullptr, envp.data());
      _exit(127);
    }
    EXPECT_TRUE(RunUntil([&] { return server.RequestCount() > 0; }, 20000));
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::filesystem::remove_all(config);
  }
}

}  // namespace
}  // namespace kaidoku::testing
