// What the window tests share: the real TForm1 with the real WebKit view on a
// real X display (Xvfb), and helpers that run the GLib loop until something
// happens, each bounded by a time-out.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/unit1.h"
#include "tests/support/main_loop.h"

namespace kaidoku::testing {

// Runs the main context for `ms` whatever happens.
void RunFor(int ms);

// The error box that is showing (a visible message dialog), or null.
GtkWidget* FindErrorBox();
// The message an error box shows.
std::string ErrorBoxText(GtkWidget* box);

// UTF-8 text as Shift_JIS (code page 932) bytes, through GLib's converter; a
// test failure (and "") when the text has no such form.
std::string Cp932(std::string_view utf8);

// Writes what `window` shows to a PNG file; false when it could not.
bool SaveScreenshot(GtkWidget* window, const std::string& path);

// Sends a key press and release to `window` as the X server would.
void KeyStroke(GtkWidget* window, guint keyval, GdkModifierType state);
// Sends a press and release of mouse button `button` at (x, y) to `widget`.
void MouseClick(GtkWidget* widget, guint button, double x, double y);

// A user's input through the X server (XTest), which delivers it to whatever
// window is there, as it would a hand's: moves the pointer to (x, y) in
// `widget` (its middle by default) and clicks `button` there; moves the
// pointer there, or to the screen's corner; presses `keyval` with the keys
// of `modifiers` (Control, Shift, Alt) held into the window that has the
// keyboard focus (or the menu that holds the keyboard). Each returns once
// GTK has received what it sent.
void ClickThroughX(GtkWidget* widget, guint button = 1, int x = -1, int y = -1);
void MoveThroughX(GtkWidget* widget, int x = -1, int y = -1);
void MoveAwayThroughX();
void KeyThroughX(guint keyval,
                 GdkModifierType modifiers = static_cast<GdkModifierType>(0));

GtkAllocation AllocationOf(GtkWidget* widget);

// Evaluates `script` in the page of `view` and returns its value as a
// string; "<error: ...>" when it fails.
std::string EvaluateAndWait(WebKitWebView* view, const std::string& script);

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TForm1& form() { return *form_; }
  GtkWidget* window() { return form_->Handle(); }
  WebKitWebView* view() { return WEBKIT_WEB_VIEW(form_->EmbeddedWB1.Handle()); }

  // Notifications the view sent since SetUp, in order: 'B' download-begin,
  // 'C' download-complete, 'E' navigate-error.
  const std::string& events() const { return events_; }
  // Waits until `count` download-complete notifications arrived in total.
  bool WaitForCompletions(std::size_t count);
  // Navigates through Edit1 and Button1, as the user would, and waits for
  // the load to end.
  bool OpenThroughButton1(const std::string& address);
  // Evaluates `script` in the page and returns its value as a string;
  // "<error: ...>" when it fails.
  std::string RunJavaScriptAndWait(const std::string& script);

 private:
  std::unique_ptr<TForm1> form_;
  std::string events_;
};

}  // namespace kaidoku::testing
