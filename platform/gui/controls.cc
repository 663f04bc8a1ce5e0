/*
 * Builds a window from a GtkBuilder layout, given as a resource or as text, with an optional style
 * sheet, and gives the program its widgets, title, icons, placement and a "win" action group. Both
 * constructors load the layout and pass to Build, which adds the style sheet to the screen, finds
 * the form and attaches the action group; on failure each step releases what it made and throws.
 * BindHandlersAndCreate connects the layout's handler names to C++ functions, each copied onto the
 * heap and freed with its signal, then emits "create". Every handler, command and check command is
 * called through RunGuarded. The destructor removes the style sheet and destroys the window.
 */
#include "platform/gui/controls.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "platform/gui/application.h"
#include "platform/gui/widgets.h"

namespace kaidoku {

namespace {

[[noreturn]] void ThrowLayoutError(const char* what, GError* error_taken) {
  // Takes ownership of the error, freed when the exception leaves this scope; a null error reads
  // "unknown error".
  g_autoptr(GError) error = error_taken;
  throw std::runtime_error(std::string(what) + ": " +
                           (error ? error->message : "unknown error"));
}

// The style sheet of the forms alive, added to the screen once per form.
void AddStyleSheet(GtkCssProvider* provider) {
  // Each form adds its own provider and its destructor removes only that one, so two forms with
  // the same sheet don't take it from each other.
  gtk_style_context_add_provider_for_screen(
      gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

TForm::TForm(const LayoutResource& layout, const char* window_id) {
  kaidoku_widgets_ensure_types();
  builder_ = gtk_builder_new();
  GError* error = nullptr;
  if (!gtk_builder_add_from_resource(builder_, layout.ui_path.c_str(),
                                     &error)) {
    // The destructor doesn't run for a constructor that throws, so the builder is released here.
    g_object_unref(builder_);
    ThrowLayoutError("Can't build the window", error);
  }
  GtkCssProvider* provider = nullptr;
  if (!layout.css_path.empty()) {
    provider = gtk_css_provider_new();
    // load_from_resource returns nothing, so a faulty sheet in a resource raises no exception
    // here, unlike the text form below.
    gtk_css_provider_load_from_resource(provider, layout.css_path.c_str());
  }
  Build(window_id, provider);
}

TForm::TForm(const LayoutText& layout, const char* window_id) {
  kaidoku_widgets_ensure_types();
  builder_ = gtk_builder_new();
  GError* error = nullptr;
  if (!gtk_builder_add_from_string(builder_, layout.ui.c_str(), -1, &error)) {
    g_object_unref(builder_);
    ThrowLayoutError("Can't build the window", error);
  }
  GtkCssProvider* provider = nullptr;
  if (!layout.css.empty()) {
    provider = gtk_css_provider_new();
    if (!gtk_css_provider_load_from_data(provider, layout.css.c_str(), -1,
                                         &error)) {
      g_object_unref(provider);
      g_object_unref(builder_);
      ThrowLayoutError("Can't read the style sheet", error);
    }
  }
  Build(window_id, provider);
}

// Takes over the provider's reference: it is stored on the builder with g_object_unref as its
// destroy notify, so releasing the builder releases the provider too, also on the failure path
// below.
void TForm::Build(const char* window_id, _GtkCssProvider* provider) {
  if (provider != nullptr) {
    AddStyleSheet(provider);
    // Owned by the builder, so that the destructor finds it to remove it.
    g_object_set_data_full(G_OBJECT(builder_), "kaidoku-css", provider,
                           g_object_unref);
  }
  GObject* window = gtk_builder_get_object(builder_, window_id);
  // The object must be of the form type, not just any GtkWindow.
  if (!window || !KAIDOKU_IS_FORM(window)) {
    if (provider != nullptr) {
      gtk_style_context_remove_provider_for_screen(
          gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider));
    }
    g_object_unref(builder_);
    throw std::runtime_error(std::string("The layout has no form ") +
                             window_id);
  }
  // Its own reference, held next to the builder's and dropped in the destructor after the window
  // is destroyed.
  window_ = GTK_WIDGET(g_object_ref(window));
  // The commands' keys are the application's accelerators for the window's
  // actions.
  gtk_window_set_application(GTK_WINDOW(window_), kaidoku_application_get());
  actions_ = g_simple_action_group_new();
  // The "win" prefix matches the "win." names AddCommands gives the accelerators.
  gtk_widget_insert_action_group(window_, "win", G_ACTION_GROUP(actions_));
}

// The builder is released last, since the provider to remove is found through it.
TForm::~TForm() {
  auto* provider = static_cast<GtkCssProvider*>(
      g_object_get_data(G_OBJECT(builder_), "kaidoku-css"));
  if (provider) {
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                 GTK_STYLE_PROVIDER(provider));
  }
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  g_object_unref(actions_);
  g_object_unref(builder_);
}

namespace {

// Collects the name of every handler that can't be bound, so one exception lists them all rather
// than only the first.
struct BindContext {
  const HandlerTable* handlers;
  std::string error;
};

void CallPlain(gpointer data) {
  auto* handler = static_cast<std::function<void()>*>(data);
  RunGuarded(*handler);
}

// The signal's single pointer parameter is taken as a gboolean; the handler sees it as a bool it
// may change, and the value is written back even when the handler threw.
void CallWithCancel(gpointer, gboolean* cancel, gpointer data) {
  auto* handler = static_cast<std::function<void(bool&)>*>(data);
  bool value = *cancel;
  RunGuarded([&] { (*handler)(value); });
  *cancel = value;
}

// Destroy notify for the heap copy made at connection, run when the signal is disconnected or the
// object finalized.
template <typename Function>
void DeleteHandler(gpointer data, GClosure*) {
  delete static_cast<Function*>(data);
}

void ConnectByName(GtkBuilder*, GObject* object, const char* signal_name,
                   const char* handler_name, GObject* connect_object,
                   GConnectFlags, gpointer user_data) {
  auto* context = static_cast<BindContext*>(user_data);
  auto found = context->handlers->find(handler_name);
  // A layout that names an object for the handler to take is refused like an unknown name.
  if (found == context->handlers->end() || connect_object) {
    context->error += std::string(" ") + handler_name;
    return;
  }
  if (auto* plain = std::get_if<std::function<void()>>(&found->second)) {
    // Swapped: the handler's data comes first, and whatever arguments the
    // signal carries are not read.
    g_signal_connect_data(object, signal_name, G_CALLBACK(CallPlain),
                          new std::function<void()>(*plain),
                          DeleteHandler<std::function<void()>>,
                          G_CONNECT_SWAPPED);
    return;
  }
  // A cancel handler is accepted only for a signal with exactly one pointer parameter; an unknown
  // signal gives signal_id 0 and is refused too.
  GSignalQuery query;
  g_signal_query(g_signal_lookup(signal_name, G_OBJECT_TYPE(object)), &query);
  if (query.signal_id == 0 || query.n_params != 1 ||
      query.param_types[0] != G_TYPE_POINTER) {
    context->error += std::string(" ") + handler_name;
    return;
  }
  using CancelHandler = std::function<void(bool&)>;
  g_signal_connect_data(
      object, signal_name, G_CALLBACK(CallWithCancel),
      new CancelHandler(std::get<CancelHandler>(found->second)),
      DeleteHandler<CancelHandler>, static_cast<GConnectFlags>(0));
}

}  // namespace

void TForm::BindHandlersAndCreate(const HandlerTable& handlers) {
  BindContext context{&handlers, {}};
  gtk_builder_connect_signals_full(builder_, ConnectByName, &context);
  if (!context.error.empty()) {
    throw std::runtime_error("The layout names unknown handlers:" +
                             context.error);
  }
  // Emitted only after every handler is connected, so a handler bound to "create" runs.
  g_signal_emit_by_name(window_, "create");
}

std::string TForm::Caption() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(window_));
  return title ? title : "";
}

void TForm::SetCaption(const std::string& text_utf8) {
  gtk_window_set_title(GTK_WINDOW(window_), text_utf8.c_str());
}

namespace {

// The part of the primary monitor that windows may take: without panels and
// docks.
GdkRectangle PrimaryMonitorArea(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a primary monitor the first is used; with none at all the area stays zero.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area = {0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// Centres the window's outer rectangle on the work area; a window larger
// than the area keeps its top left corner inside it, so that the controls
// at its top are on screen.
void MoveToCentre(GtkWidget* window, int outer_width, int outer_height) {
  GdkRectangle area = PrimaryMonitorArea(window);
  // Example: a 1920x1040 work area at (0,0) and an 800x600 window give (560,220); a
  // 2000-pixel-wide window gets max(0, -40) = 0, its left edge on the area's.
  gtk_window_move(GTK_WINDOW(window),
                  area.x + std::max(0, (area.width - outer_width) / 2),
                  area.y + std::max(0, (area.height - outer_height) / 2));
}

// A stored size larger than the work area is cut down to it. Gives the size
// the window will have.
void FitIntoWorkArea(GtkWidget* window, int* width, int* height) {
  GdkRectangle area = PrimaryMonitorArea(window);
  gtk_window_get_size(GTK_WINDOW(window), width, height);
  // A zero area (no monitor) leaves the size alone. Example: a stored 2500x900 on a 1920x1040 area
  // becomes 1920x900.
  if (area.width > 0 && area.height > 0 &&
      (*width > area.width || *height > area.height)) {
    *width = std::min(*width, area.width);
    *height = std::min(*height, area.height);
    gtk_window_resize(GTK_WINDOW(window), *width, *height);
  }
}

// Once mapped, the frame's size is known: centre the outer rectangle.
gboolean RecentreWithFrame(GtkWidget* window, GdkEvent*, gpointer) {
  // Disconnects itself, so only the first map recentres.
  g_signal_handlers_disconnect_by_func(
      window, reinterpret_cast<gpointer>(RecentreWithFrame), nullptr);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  // The frame extents include the window decorations; equal sizes mean the centring done in Show
  // was already right.
  if (frame.width != width || frame.height != height) {
    MoveToCentre(window, frame.width, frame.height);
  }
  // FALSE lets the other map-event handlers run.
  return FALSE;
}

}  // namespace

void TForm::Show() {
  // Fitting and centring happen only on the first Show; later calls keep the window where it is.
  if (!shown_) {
    shown_ = true;
    int width = 0, height = 0;
    FitIntoWorkArea(window_, &width, &height);
    MoveToCentre(window_, width, height);
    g_signal_connect(window_, "map-event", G_CALLBACK(RecentreWithFrame),
                     nullptr);
  }
  gtk_widget_show(window_);
}

void TForm::SetIcons(const std::vector<std::string>& resource_paths) {
  GList* icons = nullptr;
  for (const std::string& path : resource_paths) {
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), &error);
    if (!icon) {
      // Frees the icons read so far before the throw; ThrowLayoutError takes the error.
      g_list_free_full(icons, g_object_unref);
      ThrowLayoutError("Can't read the icon", error);
    }
    icons = g_list_append(icons, icon);
  }
  gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  // Only this list and its references are dropped; the window keeps its own.
  g_list_free_full(icons, g_object_unref);
}

bool TForm::Visible() const { return gtk_widget_get_visible(window_); }

void TForm::Close() { gtk_window_close(GTK_WINDOW(window_)); }

namespace {

using Run = std::function<void()>;
using Toggled = std::function<void(bool)>;

}  // namespace

void TForm::AddCommands(const std::vector<Command>& commands) {
  GtkApplication* application = kaidoku_application_get();
  for (const Command& command : commands) {
    std::vector<const char*> keys;
    for (const std::string& key : command.keys) {
      guint keyval = 0;
      GdkModifierType modifiers;
      gtk_accelerator_parse(key.c_str(), &keyval, &modifiers);
      // gtk_accelerator_parse leaves keyval 0 for a string it can't read; the throw comes before
      // the action exists.
      if (keyval == 0) throw std::logic_error("Not a key: " + key);
      keys.push_back(key.c_str());
    }
    // The accelerator call wants a null-terminated array; the pointers stay valid because
    // command.keys outlives it.
    keys.push_back(nullptr);
    GSimpleAction* action = g_simple_action_new(command.name.c_str(), nullptr);
    // The action owns a heap copy of command.run, deleted with the handler.
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          RunGuarded(*static_cast<Run*>(data));
        }),
        new Run(command.run),
        [](gpointer data, GClosure*) { delete static_cast<Run*>(data); },
        static_cast<GConnectFlags>(0));
    g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
    // The action map holds its own reference.
    g_object_unref(action);
    const std::string detailed = "win." + command.name;
    // Accelerators belong to the application, keyed by the detailed name, and act on windows that
    // have this action.
    gtk_application_set_accels_for_action(application, detailed.c_str(),
                                          keys.data());
  }
}

void TForm::AddCheckCommand(const std::string& name, bool state,
                            std::function<void(bool)> toggled) {
  GSimpleAction* action = g_simple_action_new_stateful(
      name.c_str(), nullptr, g_variant_new_boolean(state));
  // Activation flips the state by hand: a GSimpleAction flips it by itself
  // only while nothing else listens to "activate", and WebKit's context menu
  // connects to the actions it shows.
  g_signal_connect(action, "activate",
                   G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer) {
                     g_autoptr(GVariant) now =
                         g_action_get_state(G_ACTION(action));
                     g_action_change_state(
                         G_ACTION(action),
                         g_variant_new_boolean(!g_variant_get_boolean(now)));
                   }),
                   nullptr);
  g_signal_connect_data(
      action, "change-state",
      G_CALLBACK(+[](GSimpleAction* action, GVariant* value, gpointer data) {
        // The state is set before the handler runs, so CommandState inside it already reads the
        // new value.
        g_simple_action_set_state(action, value);
        const bool on = g_variant_get_boolean(value);
        RunGuarded([&] { (*static_cast<Toggled*>(data))(on); });
      }),
      new Toggled(std::move(toggled)),
      [](gpointer data, GClosure*) { delete static_cast<Toggled*>(data); },
      static_cast<GConnectFlags>(0));
  g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
  g_object_unref(action);
}

// An unknown name throws logic_error rather than returning null.
GSimpleAction* TForm::Action(const std::string& name) const {
  GAction* action =
      g_action_map_lookup_action(G_ACTION_MAP(actions_), name.c_str());
  if (!action) throw std::logic_error("The window has no command " + name);
  return G_SIMPLE_ACTION(action);
}

void TForm::SetCommandState(const std::string& name, bool state) {
  // Sets the state directly, not through change-state, so the toggled handler is not called.
  g_simple_action_set_state(Action(name), g_variant_new_boolean(state));
}

bool TForm::CommandState(const std::string& name) const {
  g_autoptr(GVariant) state = g_action_get_state(G_ACTION(Action(name)));
  // A stateless action has no state and reads as false.
  return state && g_variant_get_boolean(state);
}

_GtkWidget* TForm::Widget(const char* id) const {
  GObject* object = gtk_builder_get_object(builder_, id);
  if (!object || !GTK_IS_WIDGET(object)) {
    throw std::runtime_error(std::string("The layout has no control ") + id);
  }
  return GTK_WIDGET(object);
}

bool TControl::Enabled() const { return gtk_widget_get_sensitive(widget_); }

void TControl::SetEnabled(bool enabled) {
  gtk_widget_set_sensitive(widget_, enabled);
}

// True when the control is the focus widget within its window, even while that window itself lacks
// the input focus.
bool TControl::Focused() const { return gtk_widget_is_focus(widget_); }

std::string TButton::Caption() const {
  const char* label = gtk_button_get_label(GTK_BUTTON(Handle()));
  return label ? label : "";
}

std::string TEdit::Text() const {
  return gtk_entry_get_text(GTK_ENTRY(Handle()));
}

void TEdit::SetText(const std::string& text_utf8) {
  gtk_entry_set_text(GTK_ENTRY(Handle()), text_utf8.c_str());
}

}  // namespace kaidoku
