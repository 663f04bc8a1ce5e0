// The GTK widget types behind the window classes. Each adds to a stock widget
// only what the window needs and GTK lacks, so that the stored layout can name
// them and bind their signals like any other widget's.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

G_BEGIN_DECLS

// A top-level window with a "create" signal, emitted once by TForm after every
// control exists and before the window is first shown. Its keys are the
// accelerators of the program's application (kaidoku_application_get) for
// its actions, taken before the focused widget sees them, as a menu's are;
// only Esc reaches the focused widget as well (it closes the find bar, a
// page's menu, a field's completion). Its mnemonics are always underlined.
#define KAIDOKU_TYPE_FORM (kaidoku_form_get_type())
G_DECLARE_FINAL_TYPE(KaidokuForm, kaidoku_form, KAIDOKU, FORM, GtkWindow)

// A panel that places its children at fixed positions (the "x" and "y" child
// properties of GtkFixed) and sizes (their width and height requests). A child
// with hexpand set is anchored to the right edge as well: it takes the width
// up to the panel's right edge, less its margin-end. The panel asks for no
// minimum width, so the window can be made narrower than the layout.
#define KAIDOKU_TYPE_PANEL (kaidoku_panel_get_type())
G_DECLARE_FINAL_TYPE(KaidokuPanel, kaidoku_panel, KAIDOKU, PANEL, GtkFixed)

// A web view that reports its loads the way the window's handlers expect:
// "download-begin" when a load starts, "download-complete" when it ends
// (finished, failed or stopped), and "navigate-error" (returning TRUE to
// suppress the engine's error page) when it fails for any reason other than
// being replaced by another load. Ctrl plus one of the letters in
// "disable-ctrl-shortcuts" (without Shift or Alt) never reaches the page. The
// mouse's buttons 8 and 9 go back and forward, Ctrl with the wheel zooms. A
// request for a new window loads in this view when the page could have gone
// there itself (http and https; file from a file page), the last of a few
// requests in a row only; a page that keeps asking is stopped (its web
// process ended) and "page-stopped" is emitted. Script dialogs are shown
// beside the window without blocking it, and a page that keeps putting them
// up is stopped.
#define KAIDOKU_TYPE_WEB_VIEW (kaidoku_web_view_get_type())
G_DECLARE_FINAL_TYPE(KaidokuWebView, kaidoku_web_view, KAIDOKU, WEB_VIEW,
                     WebKitWebView)

// The address of the document the view shows: set when a load commits; NULL
// before any commit.
const char* kaidoku_web_view_get_document_uri(KaidokuWebView* view);

typedef enum {
  KAIDOKU_NAVIGATION_ADDRESS,
  KAIDOKU_NAVIGATION_BACK,
  KAIDOKU_NAVIGATION_FORWARD,
  KAIDOKU_NAVIGATION_RELOAD,
} KaidokuNavigation;

// Starts a navigation the user asked for: to `uri` (KAIDOKU_NAVIGATION_
// ADDRESS), back, forward (nothing when there is no page there) or reload.
// It goes before anything the page asks: the page being left opens nothing
// more until a page commits or this load fails, its dialog is closed, and
// when its script is busy asking (a dialog up, dialogs or openings stopped,
// or a request within the last second) its web process is ended first, so
// that the first click always leaves it.
void kaidoku_web_view_navigate(KaidokuWebView* view,
                               KaidokuNavigation navigation, const char* uri);
// Stops the load in progress; the page shown may open addresses again.
void kaidoku_web_view_stop(KaidokuWebView* view);
// The page's script dialog on screen (a GtkMessageDialog), or NULL.
GtkWidget* kaidoku_web_view_get_dialog(KaidokuWebView* view);
// Zooms `steps` browser zoom steps in (> 0) or out (< 0), or back to 100%
// (0).
void kaidoku_web_view_zoom(KaidokuWebView* view, int steps);

// The program's application, registered at the first call: it holds the one
// table of accelerators for the windows' actions ("win.NAME"). It has no
// identity on the session bus: every start is its own.
GtkApplication* kaidoku_application_get(void);

// Registers the types above (and WebKit's) so that GtkBuilder finds them.
void kaidoku_widgets_ensure_types(void);

G_END_DECLS
