// The embedded browser: navigation from Button1, the repair buttons following
// the load notifications, suppressed error pages, host settings, and the
// helpers the repair flow uses. Real: TForm1, the WebKit view and its web
// process on Xvfb, a loopback HTTP server. Faked: nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/window_fixture.h"

namespace kaidoku::testing {
namespace {

using BrowserTest = WindowTest;

// Smallest page used below: a title and one paragraph, so a loaded page reads "page" as body text,
// which the failed-load test checks for.
constexpr char kPage[] =
    "<html><head><title>t</title></head><body><p>page</p></body></html>";

// The server holds the response until `release` is set, so the test can look at the window between
// the start of a load and its end.
TEST_F(BrowserTest, ALoadDisablesTheRepairButtonsAndItsEndEnablesThem) {
  LoopbackServer server;
  std::atomic<bool> release{false};
  // Frees the server's thread however the test ends.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } release_at_end{release};
  // The handler polls every 10 ms until released, so the request stays unanswered while the
  // buttons are checked.
  server.Handle("/slow", [&](const HttpRequest&, HttpResponder& r) {
    while (!release) usleep(10000);
    r.Send(HttpResponse(200, kPage, {{"Content-Type", "text/html"}}));
  });
  form().Edit1.SetText(server.Url("/slow"));
  gtk_button_clicked(GTK_BUTTON(form().Button1.Handle()));
  // Exactly "B" means the load has been recorded as started and nothing else has been recorded
  // yet, because the server has not answered.
  ASSERT_TRUE(RunUntil([&] { return events() == "B"; }));
  EXPECT_FALSE(form().Button2.Enabled());
  EXPECT_FALSE(form().Button3.Enabled());
  // No response has been sent yet, so no document can have committed.
  EXPECT_FALSE(form().EmbeddedWB1.HasDocument())
      << "nothing is shown before the load commits";
  release = true;
  // Once the handler sends the page, the one completion turns the events into "BC" and brings both
  // buttons back.
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(events(), "BC");
  EXPECT_TRUE(form().Button2.Enabled());
  EXPECT_TRUE(form().Button3.Enabled());

  // A second load takes them away again until it ends.
  server.Serve("/next", kPage);
  // WaitForCompletions counts from the start of the test, so the second load is awaited as
  // completion number 2.
  form().Edit1.SetText(server.Url("/next"));
  gtk_button_clicked(GTK_BUTTON(form().Button1.Handle()));
  ASSERT_TRUE(WaitForCompletions(2));
  EXPECT_TRUE(form().Button2.Enabled());
  EXPECT_TRUE(form().Button3.Enabled());
}

// The first request never gets an answer (Stall), so the only way forward is the second click
// replacing it.
TEST_F(BrowserTest, ASecondClickDuringASlowLoadStartsANewOneAndButtonsFollow) {
  LoopbackServer server;
  server.Handle("/stall",
                [](const HttpRequest&, HttpResponder& r) { r.Stall(); });
  server.Serve("/fast", kPage);
  form().Edit1.SetText(server.Url("/stall"));
  gtk_button_clicked(GTK_BUTTON(form().Button1.Handle()));
  // Waiting for the request to reach the server makes sure the stalled load is really in flight
  // before it is replaced.
  ASSERT_TRUE(RunUntil([&] { return server.RequestCount() == 1; }));
  EXPECT_FALSE(form().Button2.Enabled());

  form().Edit1.SetText(server.Url("/fast"));
  gtk_button_clicked(GTK_BUTTON(form().Button1.Handle()));
  ASSERT_TRUE(RunUntil(
      [&] { return form().EmbeddedWB1.LocationURL() == server.Url("/fast"); }));
  ASSERT_TRUE(RunUntil([&] { return form().Button2.Enabled(); }));
  // Waiting a while and checking again catches a late notification from the abandoned load that
  // would disable the buttons once more.
  RunFor(300);
  EXPECT_TRUE(form().Button2.Enabled());
  EXPECT_TRUE(form().Button3.Enabled());
  // The replaced load is no navigation error.
  EXPECT_EQ(events().find('E'), std::string::npos) << events();
  // The last recorded event must be a completion, so the buttons end in the state the finished
  // fast load left them in.
  EXPECT_EQ(events().back(), 'C') << events();
}

// Nothing listens on the port ClosedLoopbackPort gives, so the load fails; the expected "BEC" puts
// the error between the start and the completion.
TEST_F(BrowserTest, AnUnreachableAddressShowsNoErrorPageAndEnablesTheButtons) {
  std::string address =
      "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/board";
  ASSERT_TRUE(OpenThroughButton1(address));
  EXPECT_EQ(events(), "BEC");
  EXPECT_TRUE(form().Button2.Enabled());
  EXPECT_TRUE(form().Button3.Enabled());
  EXPECT_FALSE(form().EmbeddedWB1.HasDocument());
  RunFor(300);
  // An empty document text shows that no engine error page was put in the view.
  EXPECT_EQ(RunJavaScriptAndWait("document.documentElement ? "
                                 "document.documentElement.textContent : ''"),
            "");
  // The failed address never becomes the document's URL.
  EXPECT_EQ(RunJavaScriptAndWait("document.URL").find("127.0.0.1"),
            std::string::npos);
}

TEST_F(BrowserTest, AFailedLoadAfterAPageKeepsThatPage) {
  LoopbackServer server;
  server.Serve("/board", kPage);
  ASSERT_TRUE(OpenThroughButton1(server.Url("/board")));
  std::string address =
      "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/gone";
  ASSERT_TRUE(OpenThroughButton1(address));
  // The first load runs "BC" and the failed one "BEC"; the view still shows the first page at its
  // own address.
  EXPECT_EQ(events(), "BCBEC");
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), server.Url("/board"));
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "page");
}

// One typed address; `name` labels the test instance and is the only part PrintTo shows.
struct AddressCase {
  const char* name;
  const char* text;  // {PORT} is replaced by the server's port
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class AddressAsTypedTest : public WindowTest,
                           public ::testing::WithParamInterface<AddressCase> {};

// Whatever the address box holds goes to the engine; nothing crashes, and if
// a load began, its end brings the buttons back.
TEST_P(AddressAsTypedTest, Button1PassesTheTextAndTheWindowGoesOn) {
  LoopbackServer server;
  server.Serve("/board", kPage);
  std::string text = GetParam().text;
  // Only the first "{PORT}" is replaced; 6 is the length of "{PORT}".
  auto at = text.find("{PORT}");
  if (at != std::string::npos)
    text.replace(at, 6, std::to_string(server.port()));
  form().Edit1.SetText(text);
  gtk_button_clicked(GTK_BUTTON(form().Button1.Handle()));
  // The engine may take its time over an odd address, or load nothing.
  RunUntil([&] { return !events().empty() && events().back() == 'C'; }, 3000);
  RunFor(200);
  EXPECT_EQ(form().Edit1.Text(), text) << "the address box keeps its text";
  // Only if some load was recorded must it have ended in a completion with the buttons back.
  if (!events().empty()) {
    EXPECT_EQ(events().back(), 'C');
    EXPECT_TRUE(form().Button2.Enabled());
  }
  // The loop still works: a proper address still loads.
  ASSERT_TRUE(OpenThroughButton1(server.Url("/board")));
  EXPECT_TRUE(RunUntil([&] {
    return form().EmbeddedWB1.LocationURL() == server.Url("/board");
  }));
}

// The name generator uses each case's name, so instances show as e.g.
// Texts/AddressAsTypedTest.…/NoScheme.
INSTANTIATE_TEST_SUITE_P(
    Texts, AddressAsTypedTest,
    ::testing::Values(AddressCase{"Empty", ""}, AddressCase{"Blank", "   "},
                      AddressCase{"NoScheme", "127.0.0.1:{PORT}/board"},
                      AddressCase{"BlanksAround",
                                  "  http://127.0.0.1:{PORT}/board  "},
                      AddressCase{"Malformed", "http://[::1/x y"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each keydown pushes the modifier letters C, S, A in that order, then the lowercase key;
// Ctrl+Shift+N is recorded as "CSn".
constexpr char kKeyPage[] = R"(<html><body><p>keys</p><script>
window.keys = [];
document.addEventListener("keydown", e => {
  window.keys.push((e.ctrlKey ? "C" : "") + (e.shiftKey ? "S" : "") +
                   (e.altKey ? "A" : "") + e.key.toLowerCase());
});
</script></body></html>)";

TEST_F(BrowserTest, CtrlNIsSwallowedAndOtherKeysReachThePage) {
  LoopbackServer server;
  server.Serve("/keys", kKeyPage);
  ASSERT_TRUE(OpenThroughButton1(server.Url("/keys")));
  // The window is presented and the view focused so the synthesized key strokes go to the page.
  gtk_window_present(GTK_WINDOW(window()));
  gtk_widget_grab_focus(GTK_WIDGET(view()));
  RunFor(200);
  constexpr auto kCtrl = GDK_CONTROL_MASK;
  // Of the six strokes, the expected list lacks plain Ctrl+N and Ctrl+N with Lock; Ctrl+Shift+N,
  // Ctrl+Alt+N, Ctrl+M and a bare n reach the page.
  KeyStroke(window(), GDK_KEY_n, kCtrl);
  KeyStroke(window(), GDK_KEY_N,
            static_cast<GdkModifierType>(kCtrl | GDK_SHIFT_MASK));
  KeyStroke(window(), GDK_KEY_n,
            static_cast<GdkModifierType>(kCtrl | GDK_MOD1_MASK));
  KeyStroke(window(), GDK_KEY_N,
            static_cast<GdkModifierType>(kCtrl | GDK_LOCK_MASK));
  KeyStroke(window(), GDK_KEY_m, kCtrl);
  KeyStroke(window(), GDK_KEY_n, static_cast<GdkModifierType>(0));
  std::string keys;
  // The bare n is sent last, so once it shows up (alone or after a comma) every earlier stroke has
  // been handled.
  ASSERT_TRUE(RunUntil([&] {
    keys = RunJavaScriptAndWait("window.keys.join(',')");
    return keys.find(",n") != std::string::npos || keys == "n";
  })) << keys;
  // Modifier keys themselves are not sent here, only the letters.
  EXPECT_EQ(keys, "CSn,CAn,Cm,n");
}

// A script's window.open with "_blank" must load the target in the existing view rather than
// opening a new window.
TEST_F(BrowserTest, WindowOpenLoadsInTheSameView) {
  LoopbackServer server;
  server.Serve("/target", "<html><body>target</body></html>");
  server.Serve("/opener", "<html><body><script>window.open('" +
                              server.Url("/target") +
                              "', '_blank');</script></body></html>");
  ASSERT_TRUE(OpenThroughButton1(server.Url("/opener")));
  ASSERT_TRUE(RunUntil([&] {
    return form().EmbeddedWB1.LocationURL() == server.Url("/target");
  }));
  ASSERT_TRUE(RunUntil([&] { return form().Button2.Enabled(); }));
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "target");
  // The list returned by gtk_window_list_toplevels is freed with g_list_free only; its windows are
  // not released here.
  GList* windows = gtk_window_list_toplevels();
  int forms = 0;
  for (GList* item = windows; item; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) ++forms;
  }
  g_list_free(windows);
  EXPECT_EQ(forms, 1) << "no second window";
}

// The settings are read straight from the view first, then checked in effect: a script runs and an
// image is fetched and decoded.
TEST_F(BrowserTest, HostSettingsLoadPicturesRunScriptsAndKeepMediaOff) {
  WebKitSettings* settings = webkit_web_view_get_settings(view());
  EXPECT_TRUE(webkit_settings_get_auto_load_images(settings));
  EXPECT_TRUE(webkit_settings_get_enable_javascript(settings));
  EXPECT_FALSE(webkit_settings_get_enable_media(settings));
  EXPECT_FALSE(webkit_settings_get_enable_webaudio(settings));
  EXPECT_FALSE(webkit_settings_get_enable_mediasource(settings));
  EXPECT_TRUE(
      webkit_settings_get_media_playback_requires_user_gesture(settings));

  LoopbackServer server;
  // A 1x1 GIF.
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
      "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
      "\x01\x00\x00\x02\x02D\x01\x00;",
      43);
  server.Serve("/pixel.gif", gif, "image/gif");
  server.Serve("/page",
               "<html><body><img src='/pixel.gif'>"
               "<script>document.title='ran'</script></body></html>");
  ASSERT_TRUE(OpenThroughButton1(server.Url("/page")));
  EXPECT_EQ(RunJavaScriptAndWait("document.title"), "ran");
  // The image request is awaited before its width is read, because the picture loads after the
  // page itself.
  ASSERT_TRUE(RunUntil([&] {
    auto requests = server.Requests();
    return std::any_of(requests.begin(), requests.end(),
                       [](const auto& r) { return r.target == "/pixel.gif"; });
  }));
  EXPECT_EQ(RunJavaScriptAndWait("document.images[0].naturalWidth"), "1");
}

// HasDocument is false before the first load and true after it.
TEST_F(BrowserTest, LocationUrlAndUserAgentDescribeTheShownPage) {
  LoopbackServer server;
  server.Serve("/board", kPage);
  EXPECT_FALSE(form().EmbeddedWB1.HasDocument());
  ASSERT_TRUE(OpenThroughButton1(server.Url("/board")));
  EXPECT_TRUE(form().EmbeddedWB1.HasDocument());
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), server.Url("/board"));
  // Exactly one request reached the server, so the user-agent header compared below comes from
  // this load.
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_FALSE(form().EmbeddedWB1.UserAgent().empty());
  EXPECT_EQ(server.Requests()[0].Header("user-agent"),
            form().EmbeddedWB1.UserAgent());
}

TEST_F(BrowserTest, CookiesForGivesWhatTheServerSet) {
  LoopbackServer server;
  server.Handle("/login", [](const HttpRequest&, HttpResponder& r) {
    r.Send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
        "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/board\r\n"
        "Content-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  ASSERT_TRUE(OpenThroughButton1(server.Url("/login")));
  // The optional tells "no answer yet" apart from an answer that is an empty vector.
  std::optional<std::vector<UrlCookie>> cookies;
  form().EmbeddedWB1.CookiesFor(server.Url("/board"),
                                [&](std::vector<UrlCookie> c) { cookies = c; });
  ASSERT_TRUE(RunUntil([&] { return cookies.has_value(); }));
  std::string described;
  // Each cookie is flattened to "name=value domain path[ secure];" so the whole answer, and its
  // order, can be compared as one string.
  for (const UrlCookie& c : *cookies) {
    described += c.name + "=" + c.value + " " + c.domain + " " + c.path +
                 (c.secure ? " secure" : "") + ";";
  }
  // Longer paths first, as a Cookie header lists them.
  EXPECT_EQ(described, "b=2 127.0.0.1 /board;a=1 127.0.0.1 /;");

  // A host that set nothing gets an empty list, though the callback is still called.
  cookies.reset();
  form().EmbeddedWB1.CookiesFor("http://elsewhere.example.com/",
                                [&](std::vector<UrlCookie> c) { cookies = c; });
  ASSERT_TRUE(RunUntil([&] { return cookies.has_value(); }));
  EXPECT_TRUE(cookies->empty());
}

// One body to set, and the text the body must then read as.
struct BodyCase {
  const char* name;
  std::string html;
  std::string text_content;  // what the body then reads as text
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class SetBodyTest : public WindowTest,
                    public ::testing::WithParamInterface<BodyCase> {};

TEST_P(SetBodyTest, SetBodyInnerHtmlPassesTheTextUnchanged) {
  LoopbackServer server;
  server.Serve("/board", kPage);
  ASSERT_TRUE(OpenThroughButton1(server.Url("/board")));
  std::string error = "<none>";
  form().EmbeddedWB1.SetBodyInnerHtml(GetParam().html,
                                      [&](std::string e) { error = e; });
  ASSERT_TRUE(RunUntil([&] { return error != "<none>"; }));
  EXPECT_EQ(error, "");
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"),
            GetParam().text_content);
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), server.Url("/board"))
      << "setting the body doesn't change the address";
}

// The string lengths keep the embedded zero bytes: "<p>A</p>" (8) + the zero (1) + "<p>B</p>" (7)
// = 16, and the attribute case is 20 bytes. In InvalidUtf8, each of the two leading bytes becomes
// its own U+FFFD (EF BF BD).
INSTANTIATE_TEST_SUITE_P(
    Texts, SetBodyTest,
    ::testing::Values(
        BodyCase{"Plain", "<p>解読</p>", "解読"},
        // The parser drops a zero in text; what follows it still arrives.
        BodyCase{"ZeroByte", std::string("<p>A</p>\0<p>B</p>", 16), "AB"},
        BodyCase{"ZeroInAttribute", std::string("<p title='x\0y'>C</p>", 20),
                 "C"},
        BodyCase{"QuotesAndBackslashes", R"(x"y'z\w`${1}\u0041)",
                 R"(x"y'z\w`${1}\u0041)"},
        BodyCase{"ScriptEndTag", "a</script>b<script>x</script>c", "abxc"},
        BodyCase{"Empty", "", ""},
        BodyCase{"InvalidUtf8", "\x82\xA0ok", "\xEF\xBF\xBD\xEF\xBF\xBDok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserTest, SetBodyInnerHtmlGivesADocumentWithoutBodyOne) {
  LoopbackServer server;
  server.Serve("/frameset", "<html><head><title>f</title></head></html>");
  ASSERT_TRUE(OpenThroughButton1(server.Url("/frameset")));
  // The body is removed by script; the trailing 0 gives the evaluation a plain result to return.
  RunJavaScriptAndWait("document.body.remove(); 0");
  ASSERT_EQ(RunJavaScriptAndWait("String(document.body)"), "null");
  std::string error = "<none>";
  form().EmbeddedWB1.SetBodyInnerHtml("<p>new</p>",
                                      [&](std::string e) { error = e; });
  ASSERT_TRUE(RunUntil([&] { return error != "<none>"; }));
  EXPECT_EQ(error, "");
  EXPECT_EQ(RunJavaScriptAndWait("document.body.textContent"), "new");
}

// The page makes every innerHTML assignment throw, so the callback must carry a non-empty error.
TEST_F(BrowserTest, SetBodyInnerHtmlReportsAScriptFailure) {
  LoopbackServer server;
  // The page replaces innerHTML's setter with one that throws.
  server.Serve("/hostile",
               "<html><body><script>Object.defineProperty(Element.prototype,"
               " 'innerHTML', {set() { throw new Error('refused'); }});"
               "</script></body></html>");
  ASSERT_TRUE(OpenThroughButton1(server.Url("/hostile")));
  std::string error = "<none>";
  form().EmbeddedWB1.SetBodyInnerHtml("<p>x</p>",
                                      [&](std::string e) { error = e; });
  ASSERT_TRUE(RunUntil([&] { return error != "<none>"; }));
  EXPECT_NE(error, "");
}

// The form is destroyed while both answers are still pending; the loop then runs 500 ms so any
// late callback would have the chance to fire.
TEST(BrowserLifetimeTest, AnAnswerAfterTheWindowIsGoneIsDropped) {
  LoopbackServer server;
  server.Serve("/board", kPage);
  bool called = false;
  {
    TForm1 form;
    form.Show();
    form.Edit1.SetText(server.Url("/board"));
    gtk_button_clicked(GTK_BUTTON(form.Button1.Handle()));
    ASSERT_TRUE(RunUntil([&] { return form.Button2.Enabled(); }));
    form.EmbeddedWB1.SetBodyInnerHtml("<p>late</p>",
                                      [&](std::string) { called = true; });
    form.EmbeddedWB1.CookiesFor(server.Url("/"),
                                [&](std::vector<UrlCookie>) { called = true; });
  }
  RunFor(500);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kaidoku::testing

namespace kaidoku::testing {
namespace {

// Without the handler's Cancel the engine shows its own error page: the
// suppression in TForm1 is what keeps the browser blank.
constexpr char kBareBrowserLayout[] = R"(<interface>
  <object class="KaidokuForm" id="Form">
    <property name="default-width">400</property>
    <property name="default-height">300</property>
    <child>
      <object class="KaidokuWebView" id="Browser">
        <property name="visible">True</property>
        <signal name="navigate-error" handler="NavigateError"/>
        <signal name="download-complete" handler="DownloadComplete"/>
      </object>
    </child>
  </object>
</interface>)";

// A form with only a browser in it: the handlers count errors and completions, and `cancel`
// decides whether the error handler sets Cancel.
class BareBrowserForm : public TForm {
 public:
  explicit BareBrowserForm(bool cancel)
      : TForm(LayoutText{kBareBrowserLayout, ""}, "Form"),
        Browser(*this, "Browser") {
    // The handler names in the layout's signal elements are bound here to the lambdas by name.
    BindHandlersAndCreate({
        {"NavigateError",
         [this, cancel](bool& Cancel) {
           ++errors;
           Cancel = cancel;
         }},
        {"DownloadComplete", [this] { ++completions; }},
    });
  }
  TEmbeddedWB Browser;
  int errors = 0;
  int completions = 0;
};

// The document's whole text, or empty when there is no root element.
std::string DocumentText(WebKitWebView* view) {
  return EvaluateAndWait(
      view,
      "document.documentElement ? document.documentElement.textContent : ''");
}

struct ErrorPageCase {
  const char* name;
  bool cancel;
  bool error_page_expected;
};

void PrintTo(const ErrorPageCase& c, std::ostream* os) { *os << c.name; }

class ErrorPageTest : public ::testing::TestWithParam<ErrorPageCase> {};

// With Cancel set the view stays empty after the failed load; without it the engine's error page
// fills the document.
TEST_P(ErrorPageTest, TheEngineErrorPageShowsOnlyWithoutCancel) {
  BareBrowserForm form(GetParam().cancel);
  form.Show();
  form.Browser.Navigate(
      "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/x");
  // The single completion arrives after the one error, so `errors` is checked only once
  // `completions` reaches 1.
  ASSERT_TRUE(RunUntil([&] { return form.completions == 1; }));
  EXPECT_EQ(form.errors, 1);
  RunFor(300);
  auto* view = WEBKIT_WEB_VIEW(form.Browser.Handle());
  EXPECT_EQ(DocumentText(view).empty(), !GetParam().error_page_expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cancel, ErrorPageTest,
    ::testing::Values(ErrorPageCase{"Set", true, false},
                      ErrorPageCase{"NotSet", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserTest, SetBodyInnerHtmlBeforeAnyPageAnswersAndChangesNothing) {
  std::string error = "<none>";
  form().EmbeddedWB1.SetBodyInnerHtml("<p>x</p>",
                                      [&](std::string e) { error = e; });
  // The answer is not given inside the call; it only arrives once the main loop runs.
  EXPECT_EQ(error, "<none>") << "the answer comes from the loop";
  ASSERT_TRUE(RunUntil([&] { return error != "<none>"; }));
  EXPECT_EQ(error, "表示中のページがありません");
  EXPECT_EQ(
      RunJavaScriptAndWait("document.body ? document.body.innerHTML : ''"), "");
  EXPECT_FALSE(form().EmbeddedWB1.HasDocument());
  // Setting the body with nothing shown starts no navigation, so no event is recorded.
  EXPECT_EQ(events(), "") << "no load is started";
}

}  // namespace
}  // namespace kaidoku::testing
