// The embedded browser: the WebKit calls the window's code makes go through
// this class; the widget beneath it (widgets.h) and the find bar and bubble
// over it (overlays.h) hold the rest.
// Its load notifications ("download-begin", "download-complete",
// "navigate-error") are signals of the widget, bound by name in the layout.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/shown_page.h"
#include "platform/url_stream.h"

struct _GCancellable;
struct _GVariant;

namespace kaidoku {

class TEmbeddedWB : public TControl {
 public:
  // The KaidokuWebView with `id` in the form's layout.
  TEmbeddedWB(const TForm& form, const char* id);
  // Cancels every answer still outstanding: their callbacks are not called.
  // Waits for the work off the loop still running (see RunOffLoop).
  ~TEmbeddedWB();
  TEmbeddedWB(const TEmbeddedWB&) = delete;
  TEmbeddedWB& operator=(const TEmbeddedWB&) = delete;

  // Starts loading `url_utf8` exactly as given, and returns at once. What the
  // engine makes of an empty or malformed address is its own affair (it
  // reports a failed load, or nothing). Throws std::invalid_argument when the
  // text is not valid UTF-8.
  // This, GoBack, GoForward and Reload are the user's own navigations: they
  // go before anything the page shown asks for, and leave a page whose script
  // is busy asking (dialogs, new windows) by ending it.
  void Navigate(const std::string& url_utf8);

  // True once a load has committed: the browser shows, or is showing, a page.
  // False while nothing was ever loaded.
  bool HasDocument() const;
  // The address of the shown document (UTF-8), "" while there is none.
  std::string LocationURL() const;
  // The User-Agent the view sends.
  std::string UserAgent() const;

  // Looks up the cookies the view would send to `url_utf8` and calls
  // `done(cookies)` later on the loop, with their domains and paths; no
  // cookies when there are none or the lookup fails.
  void CookiesFor(const std::string& url_utf8,
                  std::function<void(std::vector<UrlCookie> cookies)> done);

  // Sets document.body.innerHTML of the shown document to `text_utf8`, zero
  // characters included; a document without a body gets one (appended to
  // its root element, or to a new <html> when it has none). Calls `done("")`
  // later on the loop, or `done(message)` when there is no document
  // (HasDocument() is false; nothing is changed then) or the script failed
  // (a page that blocks it). Invalid UTF-8 becomes U+FFFD.
  void SetBodyInnerHtml(std::string_view text_utf8,
                        std::function<void(std::string error)> done);

  // The same text made ready for the view, on any thread: for a large page
  // that work is done off the loop, and SetBodyInnerHtml only hands it on.
  // It takes the text over and hands the view the text itself, not a copy
  // (only a piece that is not valid UTF-8 is copied, mended).
  class PreparedBody {
   public:
    PreparedBody() = default;
    explicit PreparedBody(std::string text_utf8);
    PreparedBody(PreparedBody&& other) noexcept;
    PreparedBody& operator=(PreparedBody&& other) noexcept;
    ~PreparedBody();

   private:
    friend class TEmbeddedWB;
    _GVariant* arguments_ = nullptr;  // owned
  };
  static PreparedBody PrepareBody(std::string text_utf8) {
    return PreparedBody(std::move(text_utf8));
  }
  void SetBodyInnerHtml(PreparedBody body,
                        std::function<void(std::string error)> done);

  // The shown document's title and body set to those of the HTML page
  // `text` (a whole page: its head, its <title>, its body): the title
  // becomes the new page's title where it has one, and the body's children
  // the new page's body's. The rest of the document (its head, the body
  // element itself and its attributes) stays. Answers as SetBodyInnerHtml.
  void SetTitleAndBody(PreparedBody text,
                       std::function<void(std::string error)> done);

  // Runs `work` off the loop (a GTask in GLib's pool of threads), then
  // `done` on the loop. `work` must not throw and must hold what it uses.
  // When the browser is destroyed first, `done` is not called (the view's
  // cancellable is cancelled) and the destructor waits for `work` to end.
  void RunOffLoop(std::function<void()> work, std::function<void()> done);

  // Stops the load in progress, as the browser's Stop command does.
  void Stop();
  // The browser's commands: history, reload (from the server again, which
  // also undoes a repair), zoom, printing through the print dialog.
  void GoBack();
  void GoForward();
  void Reload();
  // `steps` zoom steps in (> 0) or out (< 0), or back to 100% (0).
  void Zoom(int steps);
  double ZoomLevel() const;
  void Print();

  // Asks for a file name (a save dialog over the window) and writes the
  // document as it is shown, repaired or not, as UTF-8 HTML whose charset
  // declaration says UTF-8. Calls `done(path)` once written, `done("")` when
  // the user cancelled; throws into the error box when writing fails.
  void SaveDisplayedPage(std::function<void(std::string path)> done);

  // The bytes the view itself received for the shown page (no second
  // request), the charset its server declared and the encoding the view
  // read it in: calls `done(page)` later on the loop; with no bytes when
  // there is no page or its data cannot be had.
  void ReadShownPage(std::function<void(ShownPage page)> done);

  // Items the view's context menu ends with: each shows the window's
  // command `command` (see TForm::AddCommands) under `label`, checked where
  // the command is a check command, with `tooltip` over it.
  struct MenuItem {
    std::string label, command, tooltip;
  };
  void AddContextMenuItems(std::vector<MenuItem> items);

  // Calls `hovered(address)` when the pointer moves onto a link, and
  // `hovered("")` when it leaves it, until StopTelling(the number returned).
  unsigned long OnLinkHovered(std::function<void(std::string address)> hovered);
  void StopTelling(unsigned long number);

 private:
  // Calls the page's function `script` with the prepared text as its
  // argument; answers as SetBodyInnerHtml.
  void CallWithText(const char* script, PreparedBody text,
                    std::function<void(std::string)> done);

  _GCancellable* cancellable_;  // owned; cancelled in the destructor
  // The work of RunOffLoop still running, counted for the destructor.
  struct OffLoopWork;
  std::shared_ptr<OffLoopWork> off_loop_;
};

}  // namespace kaidoku
