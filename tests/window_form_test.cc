// The main window as the user first meets it: texts, state, geometry, focus,
// keyboard, and the standard error box. Real: TForm1 from its stored layout,
// GTK on Xvfb (96 dpi), the WebKit view, a loopback HTTP server. Faked:
// nothing; key presses are synthesised as GDK events.
#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/application.h"
#include "tests/support/loopback_server.h"
#include "tests/window_fixture.h"

namespace kaidoku::testing {
namespace {

using FormTest = WindowTest;

// A window without a title gives "", so comparisons never build a string from null.
std::string TitleOf(GtkWidget* window) {
  const char* title = gtk_window_get_title(GTK_WINDOW(window));
  return title ? title : "";
}

TEST_F(FormTest, FirstShowHasTitleAddressDisabledRepairButtonsAndEmptyBrowser) {
  EXPECT_EQ(TitleOf(window()), "Q and A 文字化け解読");
  EXPECT_EQ(form().Caption(), "Q and A 文字化け解読");
  EXPECT_EQ(form().Edit1.Text(),
            "http://qa.example.jp/cgi-bin/Quillmoor/wwwlng.cgi");
  EXPECT_TRUE(form().Button1.Enabled());
  EXPECT_FALSE(form().Button2.Enabled());
  EXPECT_FALSE(form().Button3.Enabled());
  EXPECT_TRUE(form().Button1.Focused());
  EXPECT_FALSE(form().EmbeddedWB1.HasDocument());
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), "");
  // A view that never loaded has no URI at all, not an empty one.
  EXPECT_EQ(webkit_web_view_get_uri(view()), nullptr);
  // 300 ms gives any load started by showing the form time to report before events() is checked.
  RunFor(300);
  EXPECT_EQ(events(), "") << "the browser must load nothing at start";
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(form().Button2.Handle())),
            std::string("解読 1"));
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(form().Button3.Handle())),
            std::string("解読 2"));
}

TEST_F(FormTest, StoredTextsAreNeverSeenOnScreen) {
  // FormCreate ran before the first show: a fresh form, watched from its
  // first mapping, never shows "Form1" or "Edit1".
  TForm1 fresh;
  std::string title_at_map;
  // `map` is the first moment the title can reach the screen, so the title is recorded exactly
  // then.
  g_signal_connect(fresh.Handle(), "map",
                   G_CALLBACK(+[](GtkWidget* window, std::string* title) {
                     *title = gtk_window_get_title(GTK_WINDOW(window));
                   }),
                   &title_at_map);
  EXPECT_EQ(fresh.Edit1.Text(),
            "http://qa.example.jp/cgi-bin/Quillmoor/wwwlng.cgi");
  fresh.Show();
  // An empty title_at_map means `map` has not fired yet, so the wait ends at the first mapping.
  ASSERT_TRUE(RunUntil([&] { return !title_at_map.empty(); }));
  EXPECT_EQ(title_at_map, "Q and A 文字化け解読");
}

TEST_F(FormTest, Button1CaptionUnderlinesTheBlankAsItsMnemonic) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(form().Button1.Handle()));
  ASSERT_TRUE(GTK_IS_LABEL(label));
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(label))), "Q  A 掲示板")
      << "no ampersand or underscore is drawn";
  // A mnemonic keyval of space means the character marked in the caption is the blank, so
  // Alt+Space activates Button1.
  EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)), GDK_KEY_space);
}

TEST_F(FormTest, AltBlankPressesButton1) {
  LoopbackServer server;
  server.Serve("/board", "<html><body>board</body></html>");
  form().Edit1.SetText(server.Url("/board"));
  // GDK_MOD1_MASK is Alt; the keystroke goes through GTK's window dispatch, which resolves the
  // mnemonic to Button1.
  KeyStroke(window(), GDK_KEY_space, GDK_MOD1_MASK);
  ASSERT_TRUE(WaitForCompletions(1));
  // Exactly one request: the mnemonic clicked the button once.
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(form().EmbeddedWB1.LocationURL(), server.Url("/board"));
}

TEST_F(FormTest, EnterInTheAddressBoxOpensNothing) {
  LoopbackServer server;
  server.Serve("/board", "<html><body>board</body></html>");
  form().Edit1.SetText(server.Url("/board"));
  gtk_widget_grab_focus(form().Edit1.Handle());
  KeyStroke(window(), GDK_KEY_Return, static_cast<GdkModifierType>(0));
  // Both the main Return key and keypad Enter are tried, since either could be bound to
  // activation.
  KeyStroke(window(), GDK_KEY_KP_Enter, static_cast<GdkModifierType>(0));
  // 700 ms gives a load that either key might start time to reach the server before the counts are
  // checked.
  RunFor(700);
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(events(), "");
  EXPECT_FALSE(form().EmbeddedWB1.HasDocument());
}

TEST_F(FormTest, TabGoesButton1Edit1Button2Button3ThenTheBrowser) {
  form()
      .EmbeddedWB1DownloadComplete();  // repair buttons take focus only enabled
  // Button1 holds focus after SetUp, so the first Tab moves from it.
  ASSERT_TRUE(form().Button1.Focused());
  GtkWidget* expected[] = {form().Edit1.Handle(), form().Button2.Handle(),
                           form().Button3.Handle(),
                           form().EmbeddedWB1.Handle()};
  // Each focus check runs right after KeyStroke returns, because that delivery is synchronous.
  for (GtkWidget* next : expected) {
    KeyStroke(window(), GDK_KEY_Tab, static_cast<GdkModifierType>(0));
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window()));
    // gtk_buildable_get_name gives each widget's layout id, so a failure names widgets as the
    // layout does.
    EXPECT_EQ(focus, next)
        << "expected " << gtk_buildable_get_name(GTK_BUILDABLE(next))
        << ", focus on " << (focus ? G_OBJECT_TYPE_NAME(focus) : "nothing")
        << " " << (focus ? gtk_buildable_get_name(GTK_BUILDABLE(focus)) : "");
  }
}

TEST_F(FormTest, WindowIsCentredOnThePrimaryMonitorAtFirstShow) {
  GdkRectangle frame;
  // Frame extents include any decoration, so centring is checked on the outer frame.
  gdk_window_get_frame_extents(gtk_widget_get_window(window()), &frame);
  GdkMonitor* monitor =
      gdk_display_get_primary_monitor(gtk_widget_get_display(window()));
  // Falls back to monitor 0 when the display names no primary monitor.
  if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // For example, a monitor at x 0 that is 1920 wide and a frame 1033 wide give (1920 - 1033) / 2 =
  // 443, using integer division.
  EXPECT_EQ(frame.x, area.x + (area.width - frame.width) / 2);
  EXPECT_EQ(frame.y, area.y + (area.height - frame.height) / 2);
}

// The window carries the icon in the five sizes of a Windows main icon, each
// the very picture the menu shows at that size (the PNG installed into the
// hicolor theme).
TEST_F(FormTest, WindowCarriesTheMenuIconInFiveSizes) {
  GList* icons = gtk_window_get_icon_list(GTK_WINDOW(window()));
  std::vector<int> sizes;
  for (GList* item = icons; item; item = item->next) {
    auto* icon = GDK_PIXBUF(item->data);
    // Icons are square, so the width alone names the size and the file to compare with.
    const int size = gdk_pixbuf_get_width(icon);
    sizes.push_back(size);
    const std::string installed =
        KAIDOKU_ICON_DIR "/kaidoku-" + std::to_string(size) + ".png";
    GError* error = nullptr;
    GdkPixbuf* menu = gdk_pixbuf_new_from_file(installed.c_str(), &error);
    if (menu == nullptr) {
      ADD_FAILURE() << installed << ": " << error->message;
      g_error_free(error);
      continue;
    }
    EXPECT_EQ(gdk_pixbuf_get_height(icon), size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    ASSERT_EQ(gdk_pixbuf_get_width(menu), size);
    ASSERT_EQ(gdk_pixbuf_get_height(menu), size);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(menu), gdk_pixbuf_get_n_channels(icon));
    // Only size × channels bytes per row are compared, leaving out any rowstride padding after the
    // pixels. At 48 px with 4 channels that is 192 bytes.
    const int row = size * gdk_pixbuf_get_n_channels(icon);
    for (int y = 0; y < size; ++y) {
      const std::string_view a(
          reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(icon)) +
              y * gdk_pixbuf_get_rowstride(icon),
          row);
      const std::string_view b(
          reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(menu)) +
              y * gdk_pixbuf_get_rowstride(menu),
          row);
      if (a != b) {
        ADD_FAILURE() << "size " << size << ": row " << y << " differs from "
                      << installed;
        // Only the first differing row is reported for each size.
        break;
      }
    }
    g_object_unref(menu);
  }
  g_list_free(icons);
  // The vector comparison is ordered, so the list must give exactly these sizes in this order.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));
}

struct GeometryCase {
  const char* name;
  int width, height;
};

// Makes gtest print each case by its name instead of its raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class GeometryTest : public WindowTest,
                     public ::testing::WithParamInterface<GeometryCase> {};

// Checks all four allocation values, and each failure is labelled with the widget's layout id.
void ExpectPlace(GtkWidget* widget, int x, int y, int width, int height) {
  GtkAllocation a = AllocationOf(widget);
  const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
  EXPECT_EQ(a.x, x) << name;
  EXPECT_EQ(a.y, y) << name;
  EXPECT_EQ(a.width, width) << name;
  EXPECT_EQ(a.height, height) << name;
}

TEST_P(GeometryTest, ControlsKeepTheirPlacesAndEdit1AndBrowserStretch) {
  const GeometryCase& c = GetParam();
  gtk_window_resize(GTK_WINDOW(window()), c.width, c.height);
  // Waits until the window and the browser both have the new size; the browser's bottom edge
  // reaching the window's height shows layout has finished.
  ASSERT_TRUE(RunUntil([&] {
    GtkAllocation a = AllocationOf(window());
    GtkAllocation v = AllocationOf(form().EmbeddedWB1.Handle());
    return a.width == c.width && a.height == c.height && v.width == c.width &&
           v.y + v.height == c.height;
  })) << AllocationOf(window()).width
      << "x" << AllocationOf(window()).height;
  // Panel1 spans the width at 91 tall. Buttons stay 75×25 at x 8. Edit1 starts at 88 with a
  // 10-pixel right margin, so it is 1102 wide at 1200. The browser fills everything below y 91, so
  // it is 309 tall at 400.
  ExpectPlace(form().Panel1.Handle(), 0, 0, c.width, 91);
  ExpectPlace(form().Button1.Handle(), 8, 6, 75, 25);
  ExpectPlace(form().Edit1.Handle(), 88, 8, c.width - 88 - 10, 21);
  ExpectPlace(form().Button2.Handle(), 8, 34, 75, 25);
  ExpectPlace(form().Button3.Handle(), 8, 61, 75, 25);
  ExpectPlace(form().EmbeddedWB1.Handle(), 0, 91, c.width, c.height - 91);
}

// The name lambda makes each case's name the test's suffix, such as
// Sizes/GeometryTest.ControlsKeepTheirPlacesAndEdit1AndBrowserStretch/Wider.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GeometryTest,
    ::testing::Values(GeometryCase{"Designed", 1033, 764},
                      GeometryCase{"Wider", 1200, 764},
                      GeometryCase{"Narrower", 700, 764},
                      GeometryCase{"Taller", 1033, 900},
                      GeometryCase{"Shorter", 1033, 400},
                      GeometryCase{"SmallerBothWays", 500, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// A minimal layout: one visible button whose clicked signal names the handler BoomClick.
constexpr char kThrowingLayout[] = R"(<interface>
  <object class="KaidokuForm" id="Form">
    <child>
      <object class="GtkButton" id="Boom">
        <property name="visible">True</property>
        <property name="label">boom</property>
        <signal name="clicked" handler="BoomClick"/>
      </object>
    </child>
  </object>
</interface>)";

class ThrowingForm : public TForm {
 public:
  ThrowingForm() : TForm(LayoutText{kThrowingLayout, ""}, "Form") {
    // The handler counts the click before throwing, so `clicks` shows it ran even though it never
    // returns normally.
    BindHandlersAndCreate({{"BoomClick", [this] {
                              ++clicks;
                              throw std::runtime_error("ボタンが壊れた");
                            }}});
  }
  int clicks = 0;
};

TEST(ErrorBoxTest, AnExceptionFromAHandlerShowsTheErrorBoxAndTheLoopGoesOn) {
  ThrowingForm form;
  form.Show();
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(form.Handle()); }));
  gtk_button_clicked(GTK_BUTTON(form.Widget("Boom")));
  GtkWidget* box = nullptr;
  // `box` is assigned inside the condition, so the dialog that was found is kept for the checks
  // below.
  ASSERT_TRUE(RunUntil([&] { return (box = FindErrorBox()) != nullptr; }));
  gchar* text = nullptr;
  GtkMessageType type = GTK_MESSAGE_INFO;
  // `text` is a copy owned by the test and freed after the checks.
  g_object_get(box, "text", &text, "message-type", &type, nullptr);
  EXPECT_EQ(std::string(text), "ボタンが壊れた");
  EXPECT_EQ(type, GTK_MESSAGE_ERROR);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)),
            GTK_WINDOW(form.Handle()));
  g_free(text);

  // The loop goes on: the box answers, and the handler can run again.
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  ASSERT_TRUE(RunUntil([] { return FindErrorBox() == nullptr; }));
  gtk_button_clicked(GTK_BUTTON(form.Widget("Boom")));
  // `clicks` is already 2 after the second gtk_button_clicked, because the handler runs
  // synchronously inside it.
  EXPECT_EQ(form.clicks, 2);
  ASSERT_TRUE(RunUntil([&] { return (box = FindErrorBox()) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The result is ignored; this only lets the second box close before the form is destroyed.
  RunUntil([] { return FindErrorBox() == nullptr; });
}

TEST(ErrorBoxTest, ALayoutNamingAnUnknownHandlerIsRefused) {
  class Form : public TForm {
   public:
    Form() : TForm(LayoutText{kThrowingLayout, ""}, "Form") {
      BindHandlersAndCreate({{"SomethingElse", [] {}}});
    }
  };
  // Construction throws because the layout's BoomClick has no binding, and the supplied
  // SomethingElse matches no handler in the layout.
  EXPECT_THROW(Form(), std::runtime_error);
}

}  // namespace
}  // namespace kaidoku::testing

namespace kaidoku::testing {
namespace {

TEST(ApplicationTest, RunShowsTheFormAndReturnsWhenTheUserClosesIt) {
  int argc = 1;
  char name[] = "kaidoku";
  char* args[] = {name, nullptr};
  char** argv = args;
  TApplication application(argc, argv);
  TForm1 form;
  bool was_visible = false;
  struct Closer {
    TForm1* form;
    bool* was_visible;
  } closer{&form, &was_visible};
  // After 300 ms inside Run's loop, the callback records whether the form is visible and then
  // closes it, which must make Run return.
  g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        auto* closer = static_cast<Closer*>(data);
        *closer->was_visible = closer->form->Visible();
        closer->form->Close();  // as the window's close button does
        // G_SOURCE_REMOVE makes the callback run only once.
        return G_SOURCE_REMOVE;
      },
      &closer);
  application.Run(form);
  EXPECT_TRUE(was_visible);
  // Closing ends Run and also leaves the form hidden.
  EXPECT_FALSE(form.Visible());
}

}  // namespace
}  // namespace kaidoku::testing
