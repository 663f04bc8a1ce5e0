/*
 * Drives the real form and its WebKit view from tests. Free functions synthesise key and mouse
 * events, read widget state, convert text and capture screenshots. Each waiting helper spins the
 * GLib loop through RunUntil until a condition holds or its time-out passes. WindowTest builds a
 * fresh TForm1 per test, publishes it through the global Form1, and records each view notification
 * as one letter in events_, which WaitForCompletions and OpenThroughButton1 count. SetUp waits for
 * mapping, focus and layout before any test touches the window, and TearDown drops the form and
 * lets pending work drain.
 */
#include "tests/window_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/support/display.h"

namespace kaidoku::testing {

// A condition that is never true makes RunUntil spin the loop for the whole `ms`, and its result
// is ignored.
void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}

void KeyStroke(GtkWidget* window, guint keyval, GdkModifierType state) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkKeymapKey* keys = nullptr;
  int count = 0;
  // Finds the hardware keycode and group that produce `keyval` on this display; ASSERT_TRUE
  // returns early when no key produces it, so no event is sent. Only the first entry is used.
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(
      gdk_keymap_get_for_display(display), keyval, &keys, &count));
  GdkDevice* keyboard =
      gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  // Press then release, each handed synchronously to gtk_main_do_event, so GTK's normal key
  // dispatch (mnemonics, focus movement) runs as it would for a real keystroke.
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops one reference to the window, so one is taken here to balance it.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// Unlike KeyStroke, each event goes straight to `widget` through gtk_widget_event rather than
// through gtk_main_do_event; x and y are taken in the coordinates of the widget's GdkWindow.
void MouseClick(GtkWidget* widget, guint button, double x, double y) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window =
        GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.button = button;
    event->button.x = x;
    event->button.y = y;
    event->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
}

std::string ErrorBoxText(GtkWidget* box) {
  g_autofree char* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  // A box with no text yields "" instead of building a std::string from null; g_autofree frees the
  // copy g_object_get made.
  return text ? text : "";
}

GtkAllocation AllocationOf(GtkWidget* widget) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  return allocation;
}

void WindowTest::SetUp() {
  form_ = std::make_unique<TForm1>();
  // Form1 is set before any signal is connected or Show runs, and cleared in TearDown before the
  // form is destroyed.
  Form1 = form_.get();
  GObject* web_view = G_OBJECT(view());
  // Connected swapped, so GLib passes &events_ as the first argument; the unary + turns each
  // captureless lambda into a plain function pointer that G_CALLBACK can cast.
  g_signal_connect_swapped(
      web_view, "download-begin",
      G_CALLBACK(+[](std::string* events) { events->push_back('B'); }),
      &events_);
  g_signal_connect_swapped(
      web_view, "download-complete",
      G_CALLBACK(+[](std::string* events) { events->push_back('C'); }),
      &events_);
  g_signal_connect_swapped(
      web_view, "navigate-error",
      G_CALLBACK(+[](std::string* events) { events->push_back('E'); }),
      &events_);
  form_->Show();
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(window()) != 0; }));
  // Without a window manager the X server gives the keyboard focus to no
  // window; without it GTK treats no widget as focused and Tab misbehaves.
  gdk_window_focus(gtk_widget_get_window(window()), GDK_CURRENT_TIME);
  // Focus is waited for at most 2000 ms and the result is ignored, so a display that never grants
  // focus does not fail SetUp.
  RunUntil(
      [&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window())) != 0; },
      2000);
  // Waits for layout: 1033 is the designed width, and a browser taller than 1 pixel shows the view
  // has been given its real size. The result is not asserted.
  RunUntil([&] {
    return AllocationOf(window()).width == 1033 &&
           AllocationOf(form_->EmbeddedWB1.Handle()).height > 1;
  });
}

void WindowTest::TearDown() {
  Form1 = nullptr;
  form_.reset();
  // Lets the web view's teardown run before the next test.
  RunFor(50);
}

bool WindowTest::WaitForCompletions(std::size_t count) {
  return RunUntil([&] {
    // Counts every 'C' since SetUp, so `count` is a running total: after two loads,
    // WaitForCompletions(2).
    return std::count(events_.begin(), events_.end(), 'C') >=
           static_cast<long>(count);
  });
}

bool WindowTest::OpenThroughButton1(const std::string& address) {
  // The count is taken before the click, so an earlier completion cannot satisfy the wait; with 3
  // already seen it waits for 4.
  std::size_t before = std::count(events_.begin(), events_.end(), 'C');
  form_->Edit1.SetText(address);
  gtk_button_clicked(GTK_BUTTON(form_->Button1.Handle()));
  return WaitForCompletions(before + 1);
}

std::string WindowTest::RunJavaScriptAndWait(const std::string& script) {
  return EvaluateAndWait(view(), script);
}

std::string EvaluateAndWait(WebKitWebView* view, const std::string& script) {
  // Lives on this stack frame and reaches the callback through the user-data pointer.
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  // -1 marks the script as NUL-terminated; no world name, source URI or cancellable is given.
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          answer->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          answer->text =
              std::string("<error: ") + (error ? error->message : "?") + ">";
          g_clear_error(&error);
        }
        answer->done = true;
      },
      &answer);
  if (!RunUntil([&] { return answer.done; })) {
    // The callback still points at `answer`: wait for it whatever happens.
    RunUntil([&] { return answer.done; }, 60000);
    return "<error: time-out>";
  }
  return answer.text;
}

std::string Cp932(std::string_view utf8) {
  gsize size = 0;
  GError* error = nullptr;
  // `size` receives the output's byte count, and the result is built from that count rather than
  // from a terminator, so zero bytes in the output are kept.
  char* bytes = g_convert(utf8.data(), static_cast<gssize>(utf8.size()),
                          "CP932", "UTF-8", nullptr, &size, &error);
  if (!bytes) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  std::string result(bytes, size);
  g_free(bytes);
  return result;
}

bool SaveScreenshot(GtkWidget* window, const std::string& path) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(
      gdk_window, 0, 0, gdk_window_get_width(gdk_window),
      gdk_window_get_height(gdk_window));
  if (shot == nullptr) return false;
  const bool saved =
      gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

GtkWidget* FindErrorBox() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  // Walks every toplevel; when several visible message dialogs exist, the last one in the list is
  // returned.
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) &&
        gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  // Frees only the list, because the windows in it are not owned by the caller.
  g_list_free(windows);
  return found;
}

}  // namespace kaidoku::testing

// A test binary that needs a display: without one it runs itself again
// under a private Xvfb.
int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !kaidoku::testing::RestartedUnderDisplay()) {
    return kaidoku::testing::RestartUnderDisplay(argc, argv);
  }
  // GTK is initialised first, so it has removed its own options from argv before gtest parses the
  // rest.
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
