#include "platform/gui/overlays.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gui/application.h"

namespace kaidoku {
namespace {

constexpr guint kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

WebKitFindController* FinderOf(TEmbeddedWB& browser) {
  return webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(browser.Handle()));
}

struct FindParts {
  GtkWidget* bar;
  GtkWidget* entry;
  GtkWidget* count;
  TEmbeddedWB* browser;
};

void SetCount(GtkWidget* count, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(count), text.c_str());
}

}  // namespace

TFindBar::TFindBar(const TForm& form, const char* id, const char* entry_id,
                   const char* count_id, TEmbeddedWB& browser)
    : TControl(form, id),
      entry_(form.Widget(entry_id)),
      count_(form.Widget(count_id)),
      browser_(browser) {
  auto* parts = new FindParts{Handle(), entry_, count_, &browser_};
  g_object_set_data_full(
      G_OBJECT(Handle()), "kaidoku-find", parts,
      [](gpointer data) { delete static_cast<FindParts*>(data); });
  g_signal_connect(entry_, "search-changed",
                   G_CALLBACK(+[](GtkSearchEntry* entry, gpointer data) {
                     auto* parts = static_cast<FindParts*>(data);
                     const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
                     WebKitFindController* finder = FinderOf(*parts->browser);
                     if (!text || !*text) {
                       webkit_find_controller_search_finish(finder);
                       SetCount(parts->count, "");
                       return;
                     }
                     webkit_find_controller_search(finder, text, kFindOptions,
                                                   G_MAXUINT);
                   }),
                   parts);
  // Enter and Shift+Enter: the next and the previous match.
  g_signal_connect(entry_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event,
                                  gpointer data) -> gboolean {
                     auto* parts = static_cast<FindParts*>(data);
                     if (event->keyval != GDK_KEY_Return &&
                         event->keyval != GDK_KEY_KP_Enter) {
                       return FALSE;
                     }
                     WebKitFindController* finder = FinderOf(*parts->browser);
                     if (event->state & GDK_SHIFT_MASK) {
                       webkit_find_controller_search_previous(finder);
                     } else {
                       webkit_find_controller_search_next(finder);
                     }
                     return TRUE;
                   }),
                   parts);
  g_signal_connect(
      entry_, "stop-search", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
        auto* parts = static_cast<FindParts*>(data);
        webkit_find_controller_search_finish(FinderOf(*parts->browser));
        gtk_widget_hide(parts->bar);
        gtk_widget_grab_focus(parts->browser->Handle());
      }),
      parts);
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

void TFindBar::Open() {
  gtk_widget_show(Handle());
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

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
                             TEmbeddedWB& browser)
    : TControl(form, id),
      browser_(browser),
      hover_handler_(browser.OnLinkHovered([this](std::string address) {
        link_ = std::move(address);
        Refresh();
      })) {}

TStatusBubble::~TStatusBubble() {
  browser_.StopTelling(hover_handler_);
  if (message_timer_ != 0) g_source_remove(message_timer_);
}

void TStatusBubble::ShowMessage(const std::string& text_utf8, int seconds) {
  if (message_timer_ != 0) g_source_remove(message_timer_);
  message_ = text_utf8;
  message_timer_ = g_timeout_add_seconds(
      seconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<TStatusBubble*>(data);
        self->message_timer_ = 0;
        self->message_.clear();
        self->Refresh();
        return G_SOURCE_REMOVE;
      },
      this);
  Refresh();
}

std::string TStatusBubble::Text() const {
  if (!gtk_widget_get_visible(Handle())) return "";
  return gtk_label_get_text(GTK_LABEL(Handle()));
}

void TStatusBubble::Refresh() {
  // A hovered link says where a click goes: it comes first.
  const std::string& text = link_.empty() ? message_ : link_;
  gtk_label_set_text(GTK_LABEL(Handle()), text.c_str());
  gtk_widget_set_visible(Handle(), !text.empty());
}

}  // namespace kaidoku
