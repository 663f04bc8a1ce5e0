#include "platform/gui/widgets.h"

#include <cctype>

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

static void kaidoku_form_class_init(KaidokuFormClass* klass) {
  g_signal_new("create", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
               nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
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

struct _KaidokuWebView {
  WebKitWebView parent_instance;
  char* document_uri;
  char* disabled_ctrl_letters;  // upper case
};

G_DEFINE_TYPE(KaidokuWebView, kaidoku_web_view, WEBKIT_TYPE_WEB_VIEW)

namespace {

enum { kPropDisableCtrlShortcuts = 1 };
enum { kDownloadBegin, kDownloadComplete, kNavigateError, kSignalCount };
guint web_view_signals[kSignalCount];

void SetDocumentUri(KaidokuWebView* self) {
  g_free(self->document_uri);
  self->document_uri = g_strdup(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(self)));
}

void WebViewLoadChanged(WebKitWebView* view, WebKitLoadEvent event) {
  auto* self = KAIDOKU_WEB_VIEW(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      g_signal_emit(self, web_view_signals[kDownloadBegin], 0);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      // From here on the view's address is the address of what it shows.
      SetDocumentUri(self);
      break;
    case WEBKIT_LOAD_FINISHED:
      g_signal_emit(self, web_view_signals[kDownloadComplete], 0);
      break;
  }
}

gboolean WebViewLoadFailed(WebKitWebView* view, WebKitLoadEvent event,
                           const char* failing_uri, GError* error) {
  // A load replaced by another one is no failure of the navigation.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR,
                       WEBKIT_NETWORK_ERROR_CANCELLED)) {
    gboolean cancel = FALSE;
    g_signal_emit(view, web_view_signals[kNavigateError], 0, &cancel);
    if (cancel) return TRUE;  // no error page
  }
  return WEBKIT_WEB_VIEW_CLASS(kaidoku_web_view_parent_class)
      ->load_failed(view, event, failing_uri, error);
}

GtkWidget* WebViewCreate(WebKitWebView* view, WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // window.open() without an address would only wipe the page that called it.
  if (uri && *uri && g_strcmp0(uri, "about:blank") != 0) {
    // Loaded once the page's script has its answer: a load started while
    // the web process waits for it would be cancelled by the page's own.
    struct Request {
      WebKitWebView* view;
      char* uri;
    };
    auto* request =
        new Request{WEBKIT_WEB_VIEW(g_object_ref(view)), g_strdup(uri)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* request = static_cast<Request*>(data);
          if (gtk_widget_get_parent(GTK_WIDGET(request->view))) {
            webkit_web_view_load_uri(request->view, request->uri);
          }
          return G_SOURCE_REMOVE;
        },
        request,
        [](gpointer data) {
          auto* request = static_cast<Request*>(data);
          g_object_unref(request->view);
          g_free(request->uri);
          delete request;
        });
  }
  return nullptr;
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

gboolean WebViewKeyPress(GtkWidget* widget, GdkEventKey* event) {
  if (IsDisabledCtrlShortcut(KAIDOKU_WEB_VIEW(widget), event)) return TRUE;
  return GTK_WIDGET_CLASS(kaidoku_web_view_parent_class)
      ->key_press_event(widget, event);
}

void WebViewSetProperty(GObject* object, guint id, const GValue* value,
                        GParamSpec* traits) {
  auto* self = KAIDOKU_WEB_VIEW(object);
  if (id != kPropDisableCtrlShortcuts) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, traits);
    return;
  }
  g_free(self->disabled_ctrl_letters);
  const char* letters = g_value_get_string(value);
  self->disabled_ctrl_letters = letters ? g_utf8_strup(letters, -1) : nullptr;
}

void WebViewGetProperty(GObject* object, guint id, GValue* value,
                        GParamSpec* traits) {
  auto* self = KAIDOKU_WEB_VIEW(object);
  if (id != kPropDisableCtrlShortcuts) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, traits);
    return;
  }
  g_value_set_string(value, self->disabled_ctrl_letters);
}

void WebViewFinalize(GObject* object) {
  auto* self = KAIDOKU_WEB_VIEW(object);
  g_free(self->document_uri);
  g_free(self->disabled_ctrl_letters);
  G_OBJECT_CLASS(kaidoku_web_view_parent_class)->finalize(object);
}

}  // namespace

static void kaidoku_web_view_init(KaidokuWebView* self) {
  self->document_uri = nullptr;
  self->disabled_ctrl_letters = nullptr;
}

static void kaidoku_web_view_class_init(KaidokuWebViewClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = WebViewSetProperty;
  object_class->get_property = WebViewGetProperty;
  object_class->finalize = WebViewFinalize;
  GTK_WIDGET_CLASS(klass)->key_press_event = WebViewKeyPress;
  auto* view_class = WEBKIT_WEB_VIEW_CLASS(klass);
  view_class->load_changed = WebViewLoadChanged;
  view_class->load_failed = WebViewLoadFailed;
  view_class->create = WebViewCreate;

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
}

const char* kaidoku_web_view_get_document_uri(KaidokuWebView* view) {
  return view->document_uri;
}

void kaidoku_widgets_ensure_types(void) {
  g_type_ensure(KAIDOKU_TYPE_FORM);
  g_type_ensure(KAIDOKU_TYPE_PANEL);
  g_type_ensure(KAIDOKU_TYPE_WEB_VIEW);
  g_type_ensure(WEBKIT_TYPE_SETTINGS);
}
