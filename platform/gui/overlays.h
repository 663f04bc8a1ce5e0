// What floats over the browser area: the find bar and the status bubble; and
// the sign that something is loading. Each is a widget of the form's layout,
// shown and hidden here; none moves any other control.
#pragma once

#include <string>

#include "platform/gui/controls.h"
#include "platform/gui/embedded_wb.h"

namespace kaidoku {

// The find bar at the bottom right of the browser area: a search entry
// (`<id>Edit`... see the layout), a count of matches, and buttons for the
// previous and the next match and to close the bar. Typing searches the page
// as it goes (ignoring case, wrapping around) and marks every match; Enter
// and the next button go to the next match, Shift+Enter and the previous
// button to the one before, Esc and the close button close the bar. The
// match gone to is selected in the page.
class TFindBar : public TControl {
 public:
  // The widgets with these ids in the form's layout.
  struct Parts {
    const char* bar;
    const char* entry;
    const char* count;
    const char* previous;
    const char* next;
    const char* close;
  };
  TFindBar(const TForm& form, const Parts& parts, TEmbeddedWB& browser);

  // Shows the bar with the entry focused and its text selected.
  void Open();
  void Close();
  bool IsOpen() const;
  std::string Text() const;
  void SetText(const std::string& text_utf8);
  // "3 件" after a search, "見つかりません" when nothing matched.
  std::string CountText() const;

 private:
  _GtkWidget* entry_;
  _GtkWidget* count_;
  TEmbeddedWB& browser_;
};

// The status bubble at the bottom left of the browser area: the address of
// the link under the pointer while there is one, else a message (what a
// repair did). A message is announced to screen readers as it appears (a
// notification, or an alert for one that stays). A plain message goes after
// a few seconds, but never while the pointer is over it; one that stays
// (something went wrong, or wants doing) has a close button and goes only
// when closed or replaced.
class TStatusBubble : public TControl {
 public:
  // The widgets with these ids in the form's layout: the bubble, its text
  // and its close button.
  TStatusBubble(const TForm& form, const char* id, const char* text_id,
                const char* close_id, TEmbeddedWB& browser);
  ~TStatusBubble();
  TStatusBubble(const TStatusBubble&) = delete;
  TStatusBubble& operator=(const TStatusBubble&) = delete;

  enum class Kind { kPlain, kStays };
  // Shows `text_utf8`: a plain message for `seconds` (more while the pointer
  // is over it), one that stays until closed.
  void ShowMessage(const std::string& text_utf8, Kind kind = Kind::kPlain,
                   int seconds = 6);
  // The message's close button.
  void CloseMessage();
  // What the bubble shows; "" when hidden.
  std::string Text() const;
  // Whether a message stays until closed.
  bool MessageStays() const { return kind_ == Kind::kStays; }

 private:
  void Refresh();
  void StartTimer();
  void StopTimer();

  _GtkWidget* text_;
  _GtkWidget* close_;
  TEmbeddedWB& browser_;
  unsigned long hover_handler_;
  std::string link_;
  std::string message_;
  Kind kind_ = Kind::kPlain;
  int seconds_ = 0;
  bool pointer_over_ = false;
  unsigned message_timer_ = 0;
};

// A spinner and a word beside it ("読み込み中…"), shown while the page loads
// or a repair works.
class TBusyIndicator : public TControl {
 public:
  // The box `id` holding the spinner `spinner_id` and the label `text_id`.
  TBusyIndicator(const TForm& form, const char* id, const char* spinner_id,
                 const char* text_id);
  // Shows `text_utf8` with the spinner turning; "" hides it.
  void Show(const std::string& text_utf8);
  std::string Text() const;  // "" when hidden

 private:
  _GtkWidget* spinner_;
  _GtkWidget* text_;
};

}  // namespace kaidoku
