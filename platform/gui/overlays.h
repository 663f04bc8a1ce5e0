// What floats over the browser area: the find bar and the status bubble.
// Both are widgets of the form's layout, shown and hidden here; neither moves
// any other control.
#pragma once

#include <string>

#include "platform/gui/controls.h"
#include "platform/gui/embedded_wb.h"

namespace kaidoku {

// The find bar at the bottom right of the browser area: a search entry
// (`entry_id`) and a count of matches (`count_id`) in the box `id`. Typing
// searches the page as it goes (ignoring case, wrapping around), Enter goes
// to the next match and Shift+Enter to the previous one, Esc closes the bar.
class TFindBar : public TControl {
 public:
  TFindBar(const TForm& form, const char* id, const char* entry_id,
           const char* count_id, TEmbeddedWB& browser);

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
// the link under the pointer while there is one, and for a few seconds a
// message (the outcome of a repair).
class TStatusBubble : public TControl {
 public:
  TStatusBubble(const TForm& form, const char* id, TEmbeddedWB& browser);
  ~TStatusBubble();
  TStatusBubble(const TStatusBubble&) = delete;
  TStatusBubble& operator=(const TStatusBubble&) = delete;

  // Shows `text_utf8` for `seconds`, unless a link is hovered meanwhile.
  void ShowMessage(const std::string& text_utf8, int seconds = 6);
  // What the bubble shows; "" when hidden.
  std::string Text() const;

 private:
  void Refresh();

  TEmbeddedWB& browser_;
  unsigned long hover_handler_;
  std::string link_;
  std::string message_;
  unsigned message_timer_ = 0;
};

}  // namespace kaidoku
