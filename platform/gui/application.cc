/*
 * Reads the window program's command line, starts GTK, runs the main form's loop until its window
 * is asked to close, and turns exceptions that leave handlers into a modal error box.
 * ReadCommandLine parses every option without a display and only then calls gtk_init_check, so a
 * wrong command line (status 2) and a display that can't be opened (status 1) end differently. Run
 * installs a delete-event handler for the length of one loop. RunGuarded and ShowErrorBox use
 * MainWindow to find the parent for the box.
 */
#include "platform/gui/application.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <new>
#include <string>

#include "platform/gui/controls.h"
#include "platform/gui/widgets.h"
#include "platform/url_stream.h"

namespace kaidoku {

namespace {

// Where GTK opens the window: --display, else the environment, as GDK reads
// them. Empty when none is set.
std::string DisplayName() {
  // A --display argument wins over the environment, and WAYLAND_DISPLAY is tried before DISPLAY.
  if (const char* arg = gdk_get_display_arg_name()) return arg;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = g_getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

StartOptions ReadCommandLine(int& argc, char**& argv, const char* program,
                             const char* version) {
  StartOptions options;
  // gboolean rather than bool, because GOption writes a gboolean through the pointer in each
  // entry.
  gboolean show_version = FALSE;
  gboolean auto_repair = FALSE;
  GOptionEntry entries[] = {
      {"auto", 'a', 0, G_OPTION_ARG_NONE, &auto_repair,
       "Repair every page that loads garbled (also from the page's menu)",
       nullptr},
      {"version", 'V', 0, G_OPTION_ARG_NONE, &show_version,
       "Show the version and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  // The command line is read first, GTK's options included, without opening
  // the display, so that a wrong command line and a display that cannot be
  // opened are told apart. Exits by itself after --help, as every GLib
  // program does.
  GOptionContext* context = g_option_context_new("[URL]");
  g_option_context_add_main_entries(context, entries, nullptr);
  // FALSE takes GTK's options without opening the display; gtk_init_check below opens it.
  g_option_context_add_group(context, gtk_get_option_group(FALSE));
  GError* error = nullptr;
  const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  // The order of these checks matters: --version is answered even with extra arguments, and the
  // display is opened only once the command line is known to be good. exit_status stays -1 when
  // the run should go on.
  if (!parsed) {
    std::fprintf(stderr, "%s: %s\n", program,
                 AddressForDisplay(error->message).c_str());
    g_error_free(error);
    options.exit_status = 2;
  } else if (show_version) {
    std::printf("%s %s\n", program, version);
    options.exit_status = 0;
  } else if (argc > 2) {
    std::fprintf(stderr, "%s: only one URL can be given, not also '%s'\n",
                 program, AddressForDisplay(argv[2]).c_str());
    options.exit_status = 2;
  } else if (!gtk_init_check(&argc, &argv)) {
    const std::string display = DisplayName();
    if (display.empty()) {
      std::fprintf(stderr,
                   "%s: no display to open (DISPLAY is unset or empty)\n",
                   program);
    } else {
      std::fprintf(stderr, "%s: cannot open the display '%s'\n", program,
                   AddressForDisplay(display).c_str());
    }
    options.exit_status = 1;
  } else if (argc == 2) {
    options.address_utf8 = argv[1];
  }
  options.auto_repair = auto_repair != FALSE;
  return options;
}

TApplication::TApplication(int& argc, char**& argv) {
  gtk_init(&argc, &argv);
  kaidoku_widgets_ensure_types();
}

namespace {

// Returning TRUE stops GTK's default handler, which would destroy the window; it is only hidden,
// and gtk_main_quit makes gtk_main in Run return.
gboolean QuitOnDelete(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  gtk_main_quit();
  return TRUE;  // the TForm destroys the window
}

// The first visible form among the toplevels, or null when none is, in which case the box has no
// parent. Only the list is freed: its windows are not referenced by it.
GtkWindow* MainWindow() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* main_window = nullptr;
  for (GList* item = windows; item && !main_window; item = item->next) {
    if (KAIDOKU_IS_FORM(item->data) &&
        gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      main_window = GTK_WINDOW(item->data);
    }
  }
  g_list_free(windows);
  return main_window;
}

}  // namespace

void TApplication::Run(TForm& main_form) {
  GtkWidget* window = main_form.Handle();
  gulong id = g_signal_connect(window, "delete-event", G_CALLBACK(QuitOnDelete),
                               nullptr);
  main_form.Show();
  gtk_main();
  // Once the loop has returned, closing the window no longer calls gtk_main_quit.
  g_signal_handler_disconnect(window, id);
}

void RunGuarded(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (const std::bad_alloc&) {
    ShowErrorBox(kOutOfMemoryMessage);
  } catch (const std::exception& error) {
    ShowErrorBox(error.what());
  } catch (...) {
    ShowErrorBox("不明なエラーです");
  }
}

void ShowErrorBox(const std::string& message_utf8) {
  // An exception's text may come from anywhere; a label takes only UTF-8.
  g_autofree char* text =
      g_utf8_make_valid(message_utf8.data(), message_utf8.size());
  GtkWidget* box = gtk_message_dialog_new(
      MainWindow(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                  GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title(GTK_WINDOW(box), g_get_application_name());
  // The box is modal but not run with gtk_dialog_run, so this returns at once; any answer destroys
  // it.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

}  // namespace kaidoku
