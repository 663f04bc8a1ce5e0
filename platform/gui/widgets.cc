#include "platform/gui/widgets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

// ---- KaidokuForm

struct _KaidokuForm {
  GtkWindow parent_instance;
};

G_DEFINE_TYPE(KaidokuForm, kaidoku_form, GTK_TYPE_WINDOW)

namespace {

// Mnemonics stay underlined, not only while Alt is held.
void KeepMnemonicsVisible(GObject* window, GParamSpec*, gpointer) {
  if (!gtk_window_get_mnemonics_visible(GTK_WINDOW(window))) {
    gtk_window_set_mnemonics_visible(GTK_WINDOW(window), TRUE);
  }
}

}  // namespace

static void kaidoku_form_init(KaidokuForm* self) {
  gtk_window_set_mnemonics_visible(GTK_WINDOW(self), TRUE);
  g_signal_connect(self, "notify::mnemonics-visible",
                   G_CALLBACK(KeepMnemonicsVisible), nullptr);
}

namespace {

gboolean FormKeyPress(GtkWidget* widget, GdkEventKey* event) {
  constexpr auto kModifiers = static_cast<GdkModifierType>(
      GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  if (event->keyval == GDK_KEY_Escape && (event->state & kModifiers) == 0) {
    // The focused widget first (the find bar closes), then the window's
    // command.
    auto* window = GTK_WINDOW(widget);
    const gboolean taken = gtk_window_propagate_key_event(window, event);
    return gtk_window_activate_key(window, event) || taken;
  }
  return GTK_WIDGET_CLASS(kaidoku_form_parent_class)
      ->key_press_event(widget, event);
}

}  // namespace

static void kaidoku_form_class_init(KaidokuFormClass* klass) {
  GTK_WIDGET_CLASS(klass)->key_press_event = FormKeyPress;
  g_signal_new("create", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
               nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

GtkApplication* kaidoku_application_get(void) {
  static GtkApplication* application = [] {
    // No identity: no bus is needed, and a second window program starts
    // its own window instead of handing its address to the first.
    GtkApplication* made =
        gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(made), nullptr, nullptr);
    return made;
  }();
  return application;
}

// ---- KaidokuPanel

struct _KaidokuPanel {
  GtkFixed parent_instance;
};

G_DEFINE_TYPE(KaidokuPanel, kaidoku_panel, GTK_TYPE_FIXED)

static void kaidoku_panel_init(KaidokuPanel*) {}

namespace {

struct ChildPlace {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where `child` goes in a panel `panel_width` wide. Also queries the child's
// preferred size, which GTK wants done before every allocation.
ChildPlace PlaceChild(GtkContainer* panel, GtkWidget* child, int panel_width) {
  ChildPlace place;
  gtk_container_child_get(panel, child, "x", &place.x, "y", &place.y, nullptr);
  GtkRequisition natural;
  gtk_widget_get_preferred_size(child, nullptr, &natural);
  int width_request = -1, height_request = -1;
  gtk_widget_get_size_request(child, &width_request, &height_request);
  place.width = width_request >= 0 ? width_request : natural.width;
  place.height = height_request >= 0 ? height_request : natural.height;
  if (gtk_widget_get_hexpand(child)) {
    // GTK takes margin-end off this width itself.
    place.width = panel_width - place.x;
    if (place.width < 1) place.width = 1;
  }
  return place;
}

void PanelPreferredWidth(GtkWidget*, int* minimum, int* natural) {
  *minimum = 0;
  *natural = 0;
}

void PanelPreferredHeight(GtkWidget*, int* minimum, int* natural) {
  // The panel's height is its height request, set in the layout.
  *minimum = 0;
  *natural = 0;
}

void PanelSizeAllocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* item = children; item; item = item->next) {
    auto* child = GTK_WIDGET(item->data);
    if (!gtk_widget_get_visible(child)) continue;
    ChildPlace place =
        PlaceChild(GTK_CONTAINER(widget), child, allocation->width);
    GtkAllocation child_allocation = {allocation->x + place.x,
                                      allocation->y + place.y, place.width,
                                      place.height};
    gtk_widget_size_allocate(child, &child_allocation);
  }
  g_list_free(children);
}

gboolean PanelDraw(GtkWidget* widget, cairo_t* cr) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  int width = gtk_widget_get_allocated_width(widget);
  int height = gtk_widget_get_allocated_height(widget);
  gtk_render_background(style, cr, 0, 0, width, height);
  gtk_render_frame(style, cr, 0, 0, width, height);
  return GTK_WIDGET_CLASS(kaidoku_panel_parent_class)->draw(widget, cr);
}

}  // namespace

static void kaidoku_panel_class_init(KaidokuPanelClass* klass) {
  auto* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->get_preferred_width = PanelPreferredWidth;
  widget_class->get_preferred_height = PanelPreferredHeight;
  widget_class->size_allocate = PanelSizeAllocate;
  widget_class->draw = PanelDraw;
}

// ---- KaidokuWebView

namespace {

// The user's own navigation, kept from its start until a page commits or it
// fails: started again when the page being left has to be ended meanwhile.
struct UserNavigation {
  KaidokuNavigation kind;
  // The address to load, or for a reload the page's own.
  std::string uri;
  WebKitBackForwardListItem* item;  // owned; back and forward
};

}  // namespace

struct _KaidokuWebView {
  WebKitWebView parent_instance;
  char* document_uri;
  char* disabled_ctrl_letters;  // upper case
  // The address a page asked to open, waiting for the loop; one at a time.
  char* pending_open_uri;
  guint pending_open_source;
  // The page's requests to open an address: how many came in quick
  // succession, and when the last one came. A page that asked too often is
  // ended by `stop_source`, on the loop; until then it gets nothing more.
  int open_streak;
  gint64 last_open_at;
  guint stop_source;
  // When the page last asked for a dialog or an address: its script was
  // running then, and may still be.
  gint64 last_asked_at;
  // While set, the page being left may open nothing.
  UserNavigation* user_navigation;
  // From "download-begin" until "download-complete".
  gboolean loading;
  // Script dialogs of the shown page: the one on screen, how many came in
  // quick succession, when the last one closed, and whether the page may
  // show more.
  GtkWidget* dialog;
  WebKitScriptDialog* script_dialog;
  int dialog_streak;
  gint64 dialog_closed_at;
  gboolean dialogs_blocked;
  // The refused dialog of a blocked page, answered after a pause.
  WebKitScriptDialog* held_dialog;
  guint held_dialog_source;
};

G_DEFINE_TYPE(KaidokuWebView, kaidoku_web_view, WEBKIT_TYPE_WEB_VIEW)

namespace {

enum { kPropDisableCtrlShortcuts = 1 };
enum {
  kDownloadBegin,
  kDownloadComplete,
  kNavigateError,
  kPageStopped,
  kSignalCount
};
guint web_view_signals[kSignalCount];

void SetDocumentUri(KaidokuWebView* self) {
  g_free(self->document_uri);
  self->document_uri = g_strdup(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(self)));
}

void ForgetUserNavigation(KaidokuWebView* self) {
  if (self->user_navigation == nullptr) return;
  if (self->user_navigation->item) g_object_unref(self->user_navigation->item);
  delete self->user_navigation;
  self->user_navigation = nullptr;
}

void StartUserNavigation(KaidokuWebView* self) {
  auto* view = WEBKIT_WEB_VIEW(self);
  const UserNavigation& navigation = *self->user_navigation;
  switch (navigation.kind) {
    case KAIDOKU_NAVIGATION_ADDRESS:
      webkit_web_view_load_uri(view, navigation.uri.c_str());
      break;
    case KAIDOKU_NAVIGATION_BACK:
    case KAIDOKU_NAVIGATION_FORWARD:
      webkit_web_view_go_to_back_forward_list_item(view, navigation.item);
      break;
    case KAIDOKU_NAVIGATION_RELOAD: {
      // A view whose web process was ended has forgotten its page.
      const char* uri = webkit_web_view_get_uri(view);
      if (uri && *uri) {
        webkit_web_view_reload(view);
      } else if (!navigation.uri.empty()) {
        webkit_web_view_load_uri(view, navigation.uri.c_str());
      }
      break;
    }
  }
}

void WebViewLoadChanged(WebKitWebView* view, WebKitLoadEvent event) {
  auto* self = KAIDOKU_WEB_VIEW(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->loading = TRUE;
      g_signal_emit(self, web_view_signals[kDownloadBegin], 0);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      // From here on the view's address is the address of what it shows.
      SetDocumentUri(self);
      // A new page starts with a clean record of dialogs, and may ask to
      // open addresses.
      self->dialog_streak = 0;
      self->dialogs_blocked = FALSE;
      ForgetUserNavigation(self);
      break;
    case WEBKIT_LOAD_FINISHED:
      self->loading = FALSE;
      g_signal_emit(self, web_view_signals[kDownloadComplete], 0);
      break;
  }
}

// A load whose web process ends (stopped here, or crashed) gets no further
// word from the engine: it has ended all the same.
void WebViewProcessTerminated(WebKitWebView* view,
                              WebKitWebProcessTerminationReason) {
  auto* self = KAIDOKU_WEB_VIEW(view);
  if (self->loading) {
    self->loading = FALSE;
    g_signal_emit(self, web_view_signals[kDownloadComplete], 0);
  }
}

gboolean WebViewLoadFailed(WebKitWebView* view, WebKitLoadEvent event,
                           const char* failing_uri, GError* error) {
  // A load replaced by another one is no failure of the navigation.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR,
                       WEBKIT_NETWORK_ERROR_CANCELLED)) {
    // The page still shown may ask to open addresses again.
    ForgetUserNavigation(KAIDOKU_WEB_VIEW(view));
    gboolean cancel = FALSE;
    g_signal_emit(view, web_view_signals[kNavigateError], 0, &cancel);
    if (cancel) return TRUE;  // no error page
  }
  return WEBKIT_WEB_VIEW_CLASS(kaidoku_web_view_parent_class)
      ->load_failed(view, event, failing_uri, error);
}

// What a page may open in this view on its own: what it could navigate to
// itself. Web content may not open local files (a file page may open other
// files, as it may link to them) nor put data: or script addresses at the
// top level.
bool PageMayOpen(const char* page_uri, const char* uri) {
  g_autofree char* scheme = g_uri_parse_scheme(uri);
  if (scheme == nullptr) return false;
  if (g_ascii_strcasecmp(scheme, "http") == 0 ||
      g_ascii_strcasecmp(scheme, "https") == 0) {
    return true;
  }
  if (g_ascii_strcasecmp(scheme, "file") == 0) {
    g_autofree char* page_scheme =
        page_uri ? g_uri_parse_scheme(page_uri) : nullptr;
    return page_scheme && g_ascii_strcasecmp(page_scheme, "file") == 0;
  }
  return false;
}

gboolean OpenPendingUri(gpointer data) {
  auto* self = KAIDOKU_WEB_VIEW(data);
  self->pending_open_source = 0;
  g_autofree char* uri = self->pending_open_uri;
  self->pending_open_uri = nullptr;
  if (uri && gtk_widget_get_parent(GTK_WIDGET(self))) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(self), uri);
  }
  return G_SOURCE_REMOVE;
}

void DropPendingOpen(KaidokuWebView* self) {
  if (self->pending_open_source != 0) {
    g_source_remove(self->pending_open_source);
    self->pending_open_source = 0;
  }
  g_clear_pointer(&self->pending_open_uri, g_free);
}

// Requests of a page (dialogs, addresses to open) each within a second of
// the last come in quick succession.
constexpr gint64 kQuickSuccessionUs = G_USEC_PER_SEC;
// A page that asks to open more than kOpenStreakLimit addresses in a row is
// stopped: in a view of its own only the last request would count anyway,
// and a script asking without end keeps both processes busy and every other
// load out.
constexpr int kOpenStreakLimit = 10;

// Ends the web process of a page that kept asking to open addresses; a
// user's navigation that the page held back starts again in a new one.
gboolean EndStoppedPage(gpointer data) {
  auto* self = KAIDOKU_WEB_VIEW(data);
  self->stop_source = 0;
  self->open_streak = 0;
  self->last_open_at = 0;
  if (!gtk_widget_get_parent(GTK_WIDGET(self))) return G_SOURCE_REMOVE;
  webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(self));
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(self));
  g_signal_emit(self, web_view_signals[kPageStopped], 0);
  if (self->user_navigation != nullptr) StartUserNavigation(self);
  return G_SOURCE_REMOVE;
}

GtkWidget* WebViewCreate(WebKitWebView* view, WebKitNavigationAction* action) {
  auto* self = KAIDOKU_WEB_VIEW(view);
  const gint64 now = g_get_monotonic_time();
  self->open_streak =
      self->last_open_at != 0 && now - self->last_open_at < kQuickSuccessionUs
          ? self->open_streak + 1
          : 1;
  self->last_open_at = now;
  self->last_asked_at = now;
  // Answered first, and ended once the answer is out: the web process waits
  // for it.
  if (self->stop_source != 0) return nullptr;
  if (self->open_streak > kOpenStreakLimit) {
    DropPendingOpen(self);
    self->stop_source = g_idle_add_full(G_PRIORITY_HIGH, EndStoppedPage,
                                        g_object_ref(self), g_object_unref);
    return nullptr;
  }
  // The user's own navigation goes first.
  if (self->user_navigation != nullptr) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // window.open() without an address would only wipe the page that called it.
  if (!uri || !*uri || g_strcmp0(uri, "about:blank") == 0) return nullptr;
  if (!PageMayOpen(webkit_web_view_get_uri(view), uri)) return nullptr;
  // Loaded once the page's script has its answer: a load started while the
  // web process waits for it would be cancelled by the page's own. Requests
  // that come before then replace the waiting one, so that a few requests in
  // a row cost one load, not one each.
  g_free(self->pending_open_uri);
  self->pending_open_uri = g_strdup(uri);
  if (self->pending_open_source == 0) {
    self->pending_open_source =
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, OpenPendingUri,
                        g_object_ref(self), g_object_unref);
  }
  return nullptr;
}

// ---- Script dialogs
//
// alert(), confirm() and prompt() get a dialog of ours beside the window, not
// modal: the address box and the buttons keep working while it is up. A page
// that puts up dialog after dialog (each within a second of the last one
// closing) gets, from the second on, a box to stop them, and after
// kDialogStreakLimit of them in a row no more dialogs until it is left.
constexpr int kDialogStreakLimit = 5;
constexpr guint kHeldDialogMs = 20;
constexpr char kStopDialogsLabel[] = "このページのダイアログを今後表示しない";

// Answers the page's dialog as a dismissal, as a page without dialogs would
// see: alert returns, confirm gives false, prompt gives null, and a page
// asking before it is left lets the user go.
void DismissScriptDialog(WebKitScriptDialog* dialog) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    default:
      break;
  }
}

void DialogResponded(GtkDialog* box, int response, gpointer data) {
  auto* self = KAIDOKU_WEB_VIEW(data);
  WebKitScriptDialog* dialog = self->script_dialog;
  const bool ok = response == GTK_RESPONSE_OK;
  if (response == GTK_RESPONSE_NONE) {
    DismissScriptDialog(dialog);  // the view is going elsewhere
  } else {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, ok);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Cancel leaves the text unset: prompt() gives null.
        if (ok) {
          auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(box), "entry"));
          webkit_script_dialog_prompt_set_text(dialog,
                                               gtk_entry_get_text(entry));
        }
        break;
      default:
        break;
    }
  }
  auto* stop = g_object_get_data(G_OBJECT(box), "stop");
  if (stop && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(stop))) {
    self->dialogs_blocked = TRUE;
  }
  self->script_dialog = nullptr;
  self->dialog = nullptr;
  self->dialog_closed_at = g_get_monotonic_time();
  gtk_widget_destroy(GTK_WIDGET(box));
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  g_object_unref(self);
}

gboolean AnswerHeldDialog(gpointer data) {
  auto* self = KAIDOKU_WEB_VIEW(data);
  self->held_dialog_source = 0;
  WebKitScriptDialog* dialog = self->held_dialog;
  self->held_dialog = nullptr;
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  return G_SOURCE_REMOVE;
}

gboolean WebViewScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog) {
  auto* self = KAIDOKU_WEB_VIEW(view);
  const gint64 now = g_get_monotonic_time();
  self->last_asked_at = now;
  self->dialog_streak =
      self->dialog_closed_at != 0 &&
              now - self->dialog_closed_at < kQuickSuccessionUs
          ? self->dialog_streak + 1
          : 1;
  if (self->dialog_streak > kDialogStreakLimit) self->dialogs_blocked = TRUE;
  if (self->dialogs_blocked || self->dialog != nullptr) {
    // Answered after a pause, never at once: a page asking in a loop would
    // otherwise keep the window busy answering it, with no turn for the
    // user's input.
    DismissScriptDialog(dialog);
    if (self->held_dialog == nullptr) {
      self->held_dialog = webkit_script_dialog_ref(dialog);
      self->held_dialog_source =
          g_timeout_add(kHeldDialogMs, AnswerHeldDialog, self);
    }
    self->dialog_closed_at = now;
    return TRUE;  // answered when held_dialog is closed, or at once
  }
  const WebKitScriptDialogType type =
      webkit_script_dialog_get_dialog_type(dialog);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* box = gtk_message_dialog_new(
      GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
      GTK_DIALOG_DESTROY_WITH_PARENT,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO
                                         : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), "ページからのメッセージ");
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(box), "キャンセル", GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  GtkWidget* area =
      gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry),
                       webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(area), entry);
    g_object_set_data(G_OBJECT(box), "entry", entry);
  }
  if (self->dialog_streak >= 2) {
    GtkWidget* stop = gtk_check_button_new_with_label(kStopDialogsLabel);
    gtk_container_add(GTK_CONTAINER(area), stop);
    g_object_set_data(G_OBJECT(box), "stop", stop);
  }
  self->dialog = box;
  self->script_dialog = webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(DialogResponded),
                   g_object_ref(self));
  gtk_widget_show_all(box);
  return TRUE;
}

bool IsDisabledCtrlShortcut(KaidokuWebView* self, GdkEventKey* event) {
  if (!self->disabled_ctrl_letters) return false;
  constexpr auto kModifiers = static_cast<GdkModifierType>(
      GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  if ((event->state & kModifiers) != GDK_CONTROL_MASK) return false;
  // The letter on the key in the first layout, so that Ctrl+N is caught
  // whatever layout is active; and the letter the key gives now.
  guint base_keyval = 0;
  GdkKeymap* keymap =
      gdk_keymap_get_for_display(gtk_widget_get_display(GTK_WIDGET(self)));
  if (!gdk_keymap_translate_keyboard_state(
          keymap, event->hardware_keycode, static_cast<GdkModifierType>(0), 0,
          &base_keyval, nullptr, nullptr, nullptr)) {
    base_keyval = 0;
  }
  for (const char* c = self->disabled_ctrl_letters; *c; ++c) {
    guint keyval = gdk_unicode_to_keyval(static_cast<unsigned char>(*c));
    if (gdk_keyval_to_upper(event->keyval) == keyval ||
        gdk_keyval_to_upper(base_keyval) == keyval) {
      return true;
    }
  }
  return false;
}

// The mouse's back and forward buttons (8 and 9), as in a browser.
gboolean WebViewButtonPress(GtkWidget* widget, GdkEventButton* event) {
  auto* view = KAIDOKU_WEB_VIEW(widget);
  if (event->type == GDK_BUTTON_PRESS && event->button == 8) {
    kaidoku_web_view_navigate(view, KAIDOKU_NAVIGATION_BACK, nullptr);
    return TRUE;
  }
  if (event->type == GDK_BUTTON_PRESS && event->button == 9) {
    kaidoku_web_view_navigate(view, KAIDOKU_NAVIGATION_FORWARD, nullptr);
    return TRUE;
  }
  return GTK_WIDGET_CLASS(kaidoku_web_view_parent_class)
      ->button_press_event(widget, event);
}

// Ctrl with the wheel zooms the page instead of scrolling it.
gboolean WebViewScroll(GtkWidget* widget, GdkEventScroll* event) {
  constexpr auto kModifiers = static_cast<GdkModifierType>(
      GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  if ((event->state & kModifiers) == GDK_CONTROL_MASK) {
    double dy = 0;
    if (event->direction == GDK_SCROLL_UP) dy = -1;
    if (event->direction == GDK_SCROLL_DOWN) dy = 1;
    if (event->direction == GDK_SCROLL_SMOOTH) {
      double dx = 0;
      gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy);
    }
    if (dy != 0) {
      kaidoku_web_view_zoom(KAIDOKU_WEB_VIEW(widget), dy < 0 ? 1 : -1);
    }
    return TRUE;
  }
  return GTK_WIDGET_CLASS(kaidoku_web_view_parent_class)
      ->scroll_event(widget, event);
}

gboolean WebViewKeyPress(GtkWidget* widget, GdkEventKey* event) {
  if (IsDisabledCtrlShortcut(KAIDOKU_WEB_VIEW(widget), event)) return TRUE;
  return GTK_WIDGET_CLASS(kaidoku_web_view_parent_class)
      ->key_press_event(widget, event);
}

void WebViewSetProperty(GObject* object, guint id, const GValue* value,
                        GParamSpec* pspec) {
  auto* self = KAIDOKU_WEB_VIEW(object);
  if (id != kPropDisableCtrlShortcuts) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  g_free(self->disabled_ctrl_letters);
  const char* letters = g_value_get_string(value);
  self->disabled_ctrl_letters = letters ? g_utf8_strup(letters, -1) : nullptr;
}

void WebViewGetProperty(GObject* object, guint id, GValue* value,
                        GParamSpec* pspec) {
  auto* self = KAIDOKU_WEB_VIEW(object);
  if (id != kPropDisableCtrlShortcuts) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  g_value_set_string(value, self->disabled_ctrl_letters);
}

void WebViewFinalize(GObject* object) {
  auto* self = KAIDOKU_WEB_VIEW(object);
  if (self->held_dialog) {
    g_source_remove(self->held_dialog_source);
    webkit_script_dialog_unref(self->held_dialog);
  }
  ForgetUserNavigation(self);
  g_free(self->pending_open_uri);
  g_free(self->document_uri);
  g_free(self->disabled_ctrl_letters);
  G_OBJECT_CLASS(kaidoku_web_view_parent_class)->finalize(object);
}

}  // namespace

static void kaidoku_web_view_init(KaidokuWebView* self) {
  self->document_uri = nullptr;
  self->disabled_ctrl_letters = nullptr;
  self->pending_open_uri = nullptr;
  self->pending_open_source = 0;
  self->open_streak = 0;
  self->last_open_at = 0;
  self->stop_source = 0;
  self->last_asked_at = 0;
  self->user_navigation = nullptr;
  self->loading = FALSE;
  self->dialog = nullptr;
  self->script_dialog = nullptr;
  self->dialog_streak = 0;
  self->dialog_closed_at = 0;
  self->dialogs_blocked = FALSE;
  self->held_dialog = nullptr;
  self->held_dialog_source = 0;
}

static void kaidoku_web_view_class_init(KaidokuWebViewClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = WebViewSetProperty;
  object_class->get_property = WebViewGetProperty;
  object_class->finalize = WebViewFinalize;
  GTK_WIDGET_CLASS(klass)->key_press_event = WebViewKeyPress;
  GTK_WIDGET_CLASS(klass)->button_press_event = WebViewButtonPress;
  GTK_WIDGET_CLASS(klass)->scroll_event = WebViewScroll;
  auto* view_class = WEBKIT_WEB_VIEW_CLASS(klass);
  view_class->load_changed = WebViewLoadChanged;
  view_class->load_failed = WebViewLoadFailed;
  view_class->create = WebViewCreate;
  view_class->script_dialog = WebViewScriptDialog;
  view_class->web_process_terminated = WebViewProcessTerminated;

  g_object_class_install_property(
      object_class, kPropDisableCtrlShortcuts,
      g_param_spec_string("disable-ctrl-shortcuts", "Disabled Ctrl shortcuts",
                          "Letters whose Ctrl shortcut never reaches the page",
                          nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE |
                                                   G_PARAM_STATIC_STRINGS)));
  GType type = G_TYPE_FROM_CLASS(klass);
  web_view_signals[kDownloadBegin] =
      g_signal_new("download-begin", type, G_SIGNAL_RUN_LAST, 0, nullptr,
                   nullptr, nullptr, G_TYPE_NONE, 0);
  web_view_signals[kDownloadComplete] =
      g_signal_new("download-complete", type, G_SIGNAL_RUN_LAST, 0, nullptr,
                   nullptr, nullptr, G_TYPE_NONE, 0);
  // The one argument points to a gboolean "cancel", FALSE on entry.
  web_view_signals[kNavigateError] =
      g_signal_new("navigate-error", type, G_SIGNAL_RUN_LAST, 0, nullptr,
                   nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_POINTER);
  web_view_signals[kPageStopped] =
      g_signal_new("page-stopped", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 0);
}

const char* kaidoku_web_view_get_document_uri(KaidokuWebView* view) {
  return view->document_uri;
}

namespace {

// Leaves the page shown for the user's navigation. Its dialog is closed and
// whatever it asked to open is dropped; when its script is busy asking (a
// dialog up or held, dialogs or openings stopped, or a request within the
// last second) its web process is ended: a script in a loop never lets a
// load in, and answering its dialog only brings the next one.
void LeavePageForUser(KaidokuWebView* self) {
  const gint64 now = g_get_monotonic_time();
  const bool busy = self->dialog != nullptr || self->held_dialog != nullptr ||
                    self->dialogs_blocked || self->stop_source != 0 ||
                    (self->last_asked_at != 0 &&
                     now - self->last_asked_at < kQuickSuccessionUs);
  DropPendingOpen(self);
  if (self->dialog != nullptr) {
    gtk_dialog_response(GTK_DIALOG(self->dialog), GTK_RESPONSE_NONE);
  }
  if (self->held_dialog != nullptr) {
    g_source_remove(self->held_dialog_source);
    self->held_dialog_source = 0;
    webkit_script_dialog_unref(self->held_dialog);
    self->held_dialog = nullptr;
  }
  if (self->stop_source != 0) {
    g_source_remove(self->stop_source);
    self->stop_source = 0;
  }
  if (busy) webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(self));
  self->dialogs_blocked = FALSE;
  self->dialog_streak = 0;
  self->open_streak = 0;
  self->last_open_at = 0;
  self->last_asked_at = 0;
}

}  // namespace

void kaidoku_web_view_navigate(KaidokuWebView* view,
                               KaidokuNavigation navigation, const char* uri) {
  WebKitBackForwardListItem* item = nullptr;
  if (navigation == KAIDOKU_NAVIGATION_BACK ||
      navigation == KAIDOKU_NAVIGATION_FORWARD) {
    WebKitBackForwardList* list =
        webkit_web_view_get_back_forward_list(WEBKIT_WEB_VIEW(view));
    item = navigation == KAIDOKU_NAVIGATION_BACK
               ? webkit_back_forward_list_get_back_item(list)
               : webkit_back_forward_list_get_forward_item(list);
    if (item == nullptr) return;  // nowhere to go: the page stays as it is
  }
  if (navigation == KAIDOKU_NAVIGATION_RELOAD) uri = view->document_uri;
  LeavePageForUser(view);
  ForgetUserNavigation(view);
  view->user_navigation = new UserNavigation{
      navigation, uri ? uri : "",
      item ? WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(item)) : nullptr};
  StartUserNavigation(view);
}

void kaidoku_web_view_stop(KaidokuWebView* view) {
  webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(view));
  // The page still shown may ask to open addresses again.
  ForgetUserNavigation(view);
}

GtkWidget* kaidoku_web_view_get_dialog(KaidokuWebView* view) {
  return view->dialog;
}

void kaidoku_web_view_zoom(KaidokuWebView* view, int steps) {
  // The steps browsers take, from a quarter to five times the size.
  static constexpr double kLevels[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8,
                                       0.9,  1.0,  1.1, 1.25, 1.5,  1.75,
                                       2.0,  2.5,  3.0, 4.0,  5.0};
  constexpr int kCount = sizeof kLevels / sizeof kLevels[0];
  auto* web_view = WEBKIT_WEB_VIEW(view);
  if (steps == 0) {
    webkit_web_view_set_zoom_level(web_view, 1.0);
    return;
  }
  const double now = webkit_web_view_get_zoom_level(web_view);
  int nearest = 0;
  for (int i = 1; i < kCount; ++i) {
    if (std::abs(kLevels[i] - now) < std::abs(kLevels[nearest] - now)) {
      nearest = i;
    }
  }
  const int next = std::clamp(nearest + (steps > 0 ? 1 : -1), 0, kCount - 1);
  webkit_web_view_set_zoom_level(web_view, kLevels[next]);
}

void kaidoku_widgets_ensure_types(void) {
  g_type_ensure(KAIDOKU_TYPE_FORM);
  g_type_ensure(KAIDOKU_TYPE_PANEL);
  g_type_ensure(KAIDOKU_TYPE_WEB_VIEW);
  g_type_ensure(WEBKIT_TYPE_SETTINGS);
}
