// The window tests' input through the X server (XTest). Apart from the
// fixture because Xlib's headers define names (Button1) the window uses.
// The fixture (with gtest) comes first: Xlib's macros (None, Bool) would
// break gtest's own names.
#include "tests/window_fixture.h"
// clang-format off
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
// clang-format on

#include <utility>
#include <vector>

namespace kaidoku::testing {

namespace {

Display* XDisplayOfGtk() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// Waits until the server has handled what was sent, then lets GTK take the
// events that came of it.
void DeliverThroughX() {
  XSync(XDisplayOfGtk(), False);
  for (int turn = 0; turn < 1000 && gdk_events_pending(); ++turn) {
    g_main_context_iteration(nullptr, FALSE);
  }
}

}  // namespace

void MoveThroughX(GtkWidget* widget, int x, int y) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  const GtkAllocation size = AllocationOf(widget);
  if (x < 0) x = size.width / 2;
  if (y < 0) y = size.height / 2;
  int at_x = 0, at_y = 0, origin_x = 0, origin_y = 0;
  ASSERT_TRUE(
      gtk_widget_translate_coordinates(widget, toplevel, x, y, &at_x, &at_y));
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  Display* display = XDisplayOfGtk();
  ASSERT_TRUE(XTestFakeMotionEvent(display, DefaultScreen(display),
                                   origin_x + at_x, origin_y + at_y,
                                   CurrentTime));
  DeliverThroughX();
}

void MoveAwayThroughX() {
  Display* display = XDisplayOfGtk();
  XTestFakeMotionEvent(display, DefaultScreen(display), 0, 0, CurrentTime);
  DeliverThroughX();
}

void ClickThroughX(GtkWidget* widget, guint button, int x, int y) {
  MoveThroughX(widget, x, y);
  Display* display = XDisplayOfGtk();
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  DeliverThroughX();
}

void KeyThroughX(guint keyval, GdkModifierType modifiers) {
  Display* display = XDisplayOfGtk();
  std::vector<KeyCode> held;
  for (auto [mask, key] : {std::pair{GDK_CONTROL_MASK, XK_Control_L},
                           std::pair{GDK_SHIFT_MASK, XK_Shift_L},
                           std::pair{GDK_MOD1_MASK, XK_Alt_L}}) {
    if (modifiers & mask) held.push_back(XKeysymToKeycode(display, key));
  }
  const KeyCode code = XKeysymToKeycode(display, keyval);
  ASSERT_NE(code, 0) << "no key gives " << gdk_keyval_name(keyval);
  for (KeyCode modifier : held) {
    XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  }
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    XTestFakeKeyEvent(display, *it, False, CurrentTime);
  }
  DeliverThroughX();
}

}  // namespace kaidoku::testing
