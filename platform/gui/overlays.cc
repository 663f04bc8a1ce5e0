/*
 * Implements the find bar, the status bubble and the busy indicator that sit over the embedded
 * browser. The find bar's constructor allocates one FindParts record, hangs it on the bar widget
 * as object data under "kaidoku-find" (freed with the widget), and passes it to every entry and
 * button handler. Searching and stepping go through the view's WebKitFindController, whose own
 * signals write the count label. The status bubble takes link addresses from OnLinkHovered and
 * messages from ShowMessage, and Refresh rebuilds every widget property from link_, message_ and
 * kind_, with a GLib timeout clearing plain messages.
 */
#include "platform/gui/overlays.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gui/application.h"

namespace kaidoku {
namespace {

// The same options go to the search and to the match count, so the count covers exactly the
// matches the search walks through.
constexpr guint kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The search state lives in the view's find controller, not in the bar, so each handler asks the
// view for it afresh.
WebKitFindController* FinderOf(TEmbeddedWB& browser) {
  return webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(browser.Handle()));
}

// While the bar is open the match gone to (the page's selection) is marked
// as browsers mark it, whether or not the page has the focus: an unfocused
// page paints its selection a faint grey, and the focus is in the bar.
constexpr char kMatchStyle[] =
    "::selection { background-color: #ff9632 !important;"
    " color: #000000 !important; }";

// The handlers are plain function pointers and cannot capture, so everything they need travels in
// this record; the destructor drops the style sheet reference taken when the record was built.
struct FindParts {
  GtkWidget* bar;
  GtkWidget* entry;
  GtkWidget* count;
  TEmbeddedWB* browser;
  WebKitUserStyleSheet* match_style;
  ~FindParts() { webkit_user_style_sheet_unref(match_style); }
};

WebKitUserContentManager* ContentOf(TEmbeddedWB& browser) {
  return webkit_web_view_get_user_content_manager(
      WEBKIT_WEB_VIEW(browser.Handle()));
}

void SetCount(GtkWidget* count, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(count), text.c_str());
}

// The next (`forward`) or previous match: searched anew when the page has
// changed since the search began.
void GoToMatch(FindParts* parts, bool forward) {
  // An empty entry has nothing to step to, so Enter and the buttons do nothing.
  const char* text = gtk_entry_get_text(GTK_ENTRY(parts->entry));
  if (!text || !*text) return;
  WebKitFindController* finder = FinderOf(*parts->browser);
  const char* searched = webkit_find_controller_get_search_text(finder);
  // When the controller has no search text (after search_finish) or text other than the entry's, a
  // fresh search starts and selects the first match instead of stepping from an old one.
  if (!searched || g_strcmp0(searched, text) != 0) {
    webkit_find_controller_search(finder, text, kFindOptions, G_MAXUINT);
  } else if (forward) {
    webkit_find_controller_search_next(finder);
  } else {
    webkit_find_controller_search_previous(finder);
  }
}

}  // namespace

TFindBar::TFindBar(const TForm& form, const Parts& ids, TEmbeddedWB& browser)
    : TControl(form, ids.bar),
      entry_(form.Widget(ids.entry)),
      count_(form.Widget(ids.count)),
      browser_(browser) {
  // The style sheet is made once per bar, for all frames and at user level, where its !important
  // rules outrank the page's own; Open and stop-search only add and remove it.
  auto* parts =
      new FindParts{Handle(), entry_, count_, &browser_,
                    webkit_user_style_sheet_new(
                        kMatchStyle, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr)};
  // Ownership of `parts` passes to the widget here; the destroy callback deletes it when the
  // widget is finalized.
  g_object_set_data_full(
      G_OBJECT(Handle()), "kaidoku-find", parts,
      [](gpointer data) { delete static_cast<FindParts*>(data); });
  g_signal_connect(entry_, "search-changed",
                   G_CALLBACK(+[](GtkSearchEntry* entry, gpointer data) {
                     auto* parts = static_cast<FindParts*>(data);
                     const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
                     WebKitFindController* finder = FinderOf(*parts->browser);
                     // Clearing the entry ends the search, which drops the page's marks, and
                     // empties the count, since no counted-matches signal follows.
                     if (!text || !*text) {
                       webkit_find_controller_search_finish(finder);
                       SetCount(parts->count, "");
                       return;
                     }
                     // Marks every match in the page, and selects the first.
                     webkit_find_controller_search(finder, text, kFindOptions,
                                                   G_MAXUINT);
                   }),
                   parts);
  // Enter and Shift+Enter: the next and the previous match.
  g_signal_connect(entry_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event,
                                  gpointer data) -> gboolean {
                     // Other keys return FALSE so the entry still handles them; returning TRUE
                     // below keeps Enter from also activating the entry.
                     if (event->keyval != GDK_KEY_Return &&
                         event->keyval != GDK_KEY_KP_Enter) {
                       return FALSE;
                     }
                     // Shift held means the previous match, as with the previous button.
                     GoToMatch(static_cast<FindParts*>(data),
                               (event->state & GDK_SHIFT_MASK) == 0);
                     return TRUE;
                   }),
                   parts);
  g_signal_connect(form.Widget(ids.next), "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) {
                     GoToMatch(static_cast<FindParts*>(data), true);
                   }),
                   parts);
  g_signal_connect(form.Widget(ids.previous), "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) {
                     GoToMatch(static_cast<FindParts*>(data), false);
                   }),
                   parts);
  // The close button emits the entry's stop-search, the signal a search entry also emits on Esc,
  // so both, and Close(), end in the one handler below.
  g_signal_connect_swapped(form.Widget(ids.close), "clicked",
                           G_CALLBACK(+[](GtkWidget* entry) {
                             g_signal_emit_by_name(entry, "stop-search");
                           }),
                           entry_);
  g_signal_connect(
      entry_, "stop-search", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
        auto* parts = static_cast<FindParts*>(data);
        // Removing the sheet undoes Open's add; because IsOpen reads the bar's visibility, hiding
        // it here lets the next Open add the sheet again.
        webkit_find_controller_search_finish(FinderOf(*parts->browser));
        webkit_user_content_manager_remove_style_sheet(
            ContentOf(*parts->browser), parts->match_style);
        gtk_widget_hide(parts->bar);
        gtk_widget_grab_focus(parts->browser->Handle());
      }),
      parts);
  // These handlers get count_ or nothing as data, not `parts`, since they only touch the label or
  // the controller.
  WebKitFindController* finder = FinderOf(browser_);
  g_signal_connect(
      finder, "counted-matches",
      G_CALLBACK(+[](WebKitFindController*, guint count, gpointer data) {
        SetCount(static_cast<GtkWidget*>(data), std::to_string(count) + " 件");
      }),
      count_);
  g_signal_connect(
      finder, "found-text",
      G_CALLBACK(+[](WebKitFindController* finder, guint, gpointer) {
        // Each successful search or step recounts the controller's current text, and the
        // counted-matches handler above then writes, say, "3 件" for three matches.
        webkit_find_controller_count_matches(
            finder, webkit_find_controller_get_search_text(finder),
            kFindOptions, G_MAXUINT);
      }),
      nullptr);
  g_signal_connect(finder, "failed-to-find-text",
                   G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                     SetCount(static_cast<GtkWidget*>(data), "見つかりません");
                   }),
                   count_);
}

// The sheet is added only while the bar is hidden, so repeated opens never stack copies; an open
// already showing just refocuses the entry and selects all its text, so typing replaces it.
void TFindBar::Open() {
  auto* parts = static_cast<FindParts*>(
      g_object_get_data(G_OBJECT(Handle()), "kaidoku-find"));
  if (!IsOpen()) {
    webkit_user_content_manager_add_style_sheet(ContentOf(browser_),
                                                parts->match_style);
  }
  gtk_widget_show(Handle());
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

// Closing from code takes the same path as the close button and Esc.
void TFindBar::Close() { g_signal_emit_by_name(entry_, "stop-search"); }

bool TFindBar::IsOpen() const { return gtk_widget_get_visible(Handle()); }

std::string TFindBar::Text() const {
  return gtk_entry_get_text(GTK_ENTRY(entry_));
}

void TFindBar::SetText(const std::string& text_utf8) {
  gtk_entry_set_text(GTK_ENTRY(entry_), text_utf8.c_str());
}

std::string TFindBar::CountText() const {
  return gtk_label_get_text(GTK_LABEL(count_));
}

TStatusBubble::TStatusBubble(const TForm& form, const char* id,
                             const char* text_id, const char* close_id,
                             TEmbeddedWB& browser)
    : TControl(form, id),
      text_(form.Widget(text_id)),
      close_(form.Widget(close_id)),
      browser_(browser),
      hover_handler_(browser.OnLinkHovered([this](std::string address) {
        // The hover callback captures `this`; the destructor's StopTelling is what keeps it from
        // outliving the bubble.
        link_ = std::move(address);
        Refresh();
      })) {
  gtk_widget_add_events(Handle(),
                        GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  // The time a plain message has runs only while the pointer is away.
  g_signal_connect(Handle(), "enter-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event,
                                  gpointer data) -> gboolean {
                     // Moving onto the close button is still over the
                     // bubble.
                     if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
                     auto* self = static_cast<TStatusBubble*>(data);
                     self->pointer_over_ = true;
                     self->StopTimer();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(Handle(), "leave-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event,
                                  gpointer data) -> gboolean {
                     // Moving from the close button back onto the bubble is not a real leave, so
                     // the timer stays stopped.
                     if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
                     auto* self = static_cast<TStatusBubble*>(data);
                     self->pointer_over_ = false;
                     self->StartTimer();
                     return FALSE;
                   }),
                   this);
  g_signal_connect_swapped(close_, "clicked",
                           G_CALLBACK(+[](TStatusBubble* self) {
                             RunGuarded([&] { self->CloseMessage(); });
                           }),
                           this);
}

// The pending timeout also carries `this`, so StopTimer must run before the object goes or the
// callback would touch freed memory.
TStatusBubble::~TStatusBubble() {
  browser_.StopTelling(hover_handler_);
  g_signal_handlers_disconnect_by_data(Handle(), this);
  g_signal_handlers_disconnect_by_data(close_, this);
  StopTimer();
}

void TStatusBubble::ShowMessage(const std::string& text_utf8, Kind kind,
                                int seconds) {
  // Stopping first gives the new message a full period: StartTimer does nothing while a timer
  // runs, so an old timer would otherwise clear the new message early.
  StopTimer();
  message_ = text_utf8;
  kind_ = kind;
  seconds_ = seconds;
  // Hidden first, so that a message replacing another appears anew: that
  // is what a screen reader announces.
  gtk_widget_hide(Handle());
  Refresh();
  StartTimer();
}

// Resetting the kind to plain hides the close button; a hovered link stays shown.
void TStatusBubble::CloseMessage() {
  StopTimer();
  message_.clear();
  kind_ = Kind::kPlain;
  Refresh();
}

void TStatusBubble::StartTimer() {
  // No timer for no message, a staying message, a pointer over the bubble, or one already running,
  // which also keeps a second source from replacing the first's id.
  if (message_.empty() || kind_ == Kind::kStays || pointer_over_ ||
      message_timer_ != 0) {
    return;
  }
  // For example ShowMessage("x", kPlain, 6) arms a 6-second source; when it fires the message
  // clears but kind_ stays as it was.
  message_timer_ = g_timeout_add_seconds(
      static_cast<guint>(seconds_),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<TStatusBubble*>(data);
        // The id is zeroed first because returning G_SOURCE_REMOVE destroys the source; a later
        // StopTimer must not remove it again.
        self->message_timer_ = 0;
        self->message_.clear();
        self->Refresh();
        return G_SOURCE_REMOVE;
      },
      this);
}

void TStatusBubble::StopTimer() {
  if (message_timer_ != 0) g_source_remove(message_timer_);
  message_timer_ = 0;
}

// Reads the label, so while a link is hovered this is the address, not the message.
std::string TStatusBubble::Text() const {
  if (!gtk_widget_get_visible(Handle())) return "";
  return gtk_label_get_text(GTK_LABEL(text_));
}

void TStatusBubble::Refresh() {
  // A hovered link says where a click goes: it comes first, on one line.
  const bool link = !link_.empty();
  // The message is kept under a link: hovering a link over a message shows the address,
  // middle-ellipsized on one line, and leaving it brings the wrapped message back unless its timer
  // cleared it meanwhile.
  const std::string& text = link ? link_ : message_;
  GtkLabel* label = GTK_LABEL(text_);
  gtk_label_set_text(label, text.c_str());
  gtk_label_set_line_wrap(label, !link);
  gtk_label_set_ellipsize(label,
                          link ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_NONE);
  // Only a staying message shows the close button; a link hides it, since the link covers the
  // message.
  gtk_widget_set_visible(close_, !link && kind_ == Kind::kStays);
  // A message is a notification, one that stays an alert; a link's address
  // is only the status of the pointer.
  AtkObject* accessible = gtk_widget_get_accessible(Handle());
  atk_object_set_role(accessible, link ? ATK_ROLE_STATUSBAR
                                  : kind_ == Kind::kStays
                                      ? ATK_ROLE_ALERT
                                      : ATK_ROLE_NOTIFICATION);
  atk_object_set_name(accessible, text.c_str());
  // Visibility comes last, after text and role, so the bubble appears already named; with no link
  // and no message it hides.
  gtk_widget_set_visible(Handle(), !text.empty());
}

TBusyIndicator::TBusyIndicator(const TForm& form, const char* id,
                               const char* spinner_id, const char* text_id)
    : TControl(form, id),
      spinner_(form.Widget(spinner_id)),
      text_(form.Widget(text_id)) {}

// The spinner turns only while there is text, so Show("") stops it as well as hiding the box.
void TBusyIndicator::Show(const std::string& text_utf8) {
  gtk_label_set_text(GTK_LABEL(text_), text_utf8.c_str());
  if (text_utf8.empty()) {
    gtk_spinner_stop(GTK_SPINNER(spinner_));
  } else {
    gtk_spinner_start(GTK_SPINNER(spinner_));
  }
  gtk_widget_set_visible(Handle(), !text_utf8.empty());
}

// "" when hidden, matching what Show("") set.
std::string TBusyIndicator::Text() const {
  if (!gtk_widget_get_visible(Handle())) return "";
  return gtk_label_get_text(GTK_LABEL(text_));
}

}  // namespace kaidoku
