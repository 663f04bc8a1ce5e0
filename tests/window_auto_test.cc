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
  // Right-clicks the page and gives the labels of the menu's items and the
  // actions behind them, without showing the menu.
  std::vector<std::pair<std::string, GAction*>> ContextMenu() {
    std::vector<std::pair<std::string, GAction*>> items;
    bool shown = false;
    struct Seen {
      std::vector<std::pair<std::string, GAction*>>* items;
      bool* shown;
    } seen{&items, &shown};
    const gulong handler = g_signal_connect_after(
        view(), "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                       WebKitHitTestResult*, Seen* seen) -> gboolean {
          for (GList* item = webkit_context_menu_get_items(menu); item;
               item = item->next) {
            auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
            GAction* action = webkit_context_menu_item_get_gaction(entry);
            GtkAction* gtk_action = nullptr;
            const char* label = "";
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_action = webkit_context_menu_item_get_action(entry);
            if (gtk_action) label = gtk_action_get_label(gtk_action);
            G_GNUC_END_IGNORE_DEPRECATIONS
            seen->items->emplace_back(label ? label : "", action);
          }
          *seen->shown = true;
          return TRUE;  // not shown
        }),
        &seen);
    MouseClick(GTK_WIDGET(view()), 3, 40, 40);
    RunUntil([&] { return shown; });
    g_signal_handler_disconnect(view(), handler);
    return items;
  }
  GAction* MenuAction(const std::string& label) {
    for (const auto& [text, action] : ContextMenu()) {
      if (text == label) return action;
    }
    ADD_FAILURE() << "no menu item " << label;
    return nullptr;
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
    EXPECT_EQ(form().StatusBubble1.Text().rfind("自動解読: ", 0), 0u)
        << form().StatusBubble1.Text();
  }
}

TEST_F(AutoTest, ACorrectPageIsLeftAlone) {
  form().SetAutoRepair(true, false);
  const std::string page = "<html><body><p>café ©2026 5×3 " +
                           std::string(kText.utf8) + "</p></body></html>";
  server_.Serve("/fine", page, kHtml);
  Open("/fine");
  RunFor(300);
  EXPECT_EQ(Body(), "café ©2026 5×3 " + std::string(kText.utf8));
  EXPECT_EQ(form().StatusBubble1.Text(), "") << "nothing said of a fine page";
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

TEST_F(AutoTest, TheMenuRepairsThisPageOnceAndTurnsAutomaticRepairOn) {
  const std::string garbled = ThroughLatin1(Hex(kText.cp932_hex));
  server_.Serve("/board", "<html><body><p>" + garbled + "</p></body></html>",
                kHtml);
  Open("/board");
  GAction* once = MenuAction("この頁を自動解読");
  ASSERT_NE(once, nullptr);
  g_action_activate(once, nullptr);
  EXPECT_TRUE(RunUntil([&] { return Body() == kText.utf8; })) << Body();
  EXPECT_FALSE(form().AutoRepair()) << "once is not always";

  GAction* always = MenuAction("自動解読");
  ASSERT_NE(always, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(g_action_get_state(always)));
  g_action_change_state(always, g_variant_new_boolean(TRUE));
  EXPECT_TRUE(form().AutoRepair());
  EXPECT_TRUE(ReadSetting("auto-repair", false)) << "kept for the next run";
  // The next window starts with it on.
  TForm1 next;
  EXPECT_TRUE(next.AutoRepair());
  // And the menu shows it checked.
  always = MenuAction("自動解読");
  ASSERT_NE(always, nullptr);
  g_autoptr(GVariant) state = g_action_get_state(always);
  EXPECT_TRUE(g_variant_get_boolean(state));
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
  GAction* once = MenuAction("この頁を自動解読");
  ASSERT_NE(once, nullptr);
  g_action_activate(once, nullptr);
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
