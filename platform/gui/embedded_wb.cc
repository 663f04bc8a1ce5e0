/*
 * Drives an embedded web view control: navigation, zoom, printing, cookie lookup, replacing the
 * page's text, reading and saving the shown page, extra context menu items and link-hover
 * callbacks. Each asynchronous engine call carries a heap record as its user data. The finish
 * callback takes that record into a unique_ptr, drops the answer when the browser's shared
 * cancellable was cancelled, and otherwise calls the caller's `done` through RunGuarded. The
 * destructor cancels that cancellable, then blocks until every RunOffLoop job's work has returned.
 * Text for page scripts is prepared once as a PreparedBody, whose GVariant arguments share the
 * text's own bytes wherever they are valid UTF-8.
 */
#include "platform/gui/embedded_wb.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/gui/application.h"
#include "platform/gui/widgets.h"

namespace kaidoku {

namespace {

// Passed to `done` by CallWithText in place of a script error when the view shows no page yet.
constexpr char kNoDocument[] = "表示中のページがありません";

// The constructor throws for any widget that is not a KaidokuWebView, so this cast matches on
// every constructed browser.
KaidokuWebView* ViewOf(const TControl& control) {
  return KAIDOKU_WEB_VIEW(control.Handle());
}

// Sets the body's markup. The text arrives split at its zero characters,
// because a GVariant string ends at the first zero: `count` pieces in the
// dictionary `parts`, keyed "0", "1", ... (the engine takes no arrays).
constexpr char kSetBodyScript[] = R"JS(
let body = document.body;
if (!body) {
  const root = document.documentElement ||
      document.appendChild(document.createElement("html"));
  body = root.appendChild(document.createElement("body"));
}
const pieces = [];
for (let i = 0; i < count; ++i) pieces.push(parts[String(i)]);
body.innerHTML = pieces.join("\u0000");
)JS";

// Sets the title and the body's children to those of a whole page, given as
// kSetBodyScript's text is. The new page is parsed apart (its scripts do not
// run), so that its head stays out of the body.
constexpr char kSetTitleAndBodyScript[] = R"JS(
const pieces = [];
for (let i = 0; i < count; ++i) pieces.push(parts[String(i)]);
const page = new DOMParser().parseFromString(pieces.join("\u0000"), "text/html");
const title = page.querySelector("title");
if (title) document.title = title.textContent;
let body = document.body;
if (!body) {
  const root = document.documentElement ||
      document.appendChild(document.createElement("html"));
  body = root.appendChild(document.createElement("body"));
}
const children = page.body ? Array.from(page.body.childNodes) : [];
body.replaceChildren(...children.map(node => document.importNode(node, true)));
)JS";

// The script's arguments: the pieces of the text between its zero bytes,
// each made valid UTF-8, and their count. A valid piece is the text's own
// bytes: in the text it is followed by a zero byte (or the string's closing
// one), which makes it a serialised GVariant string as it stands. The text
// lives as long as the last piece that shares it.
GVariant* BodyArguments(std::string text_utf8) {
  // The heap copy is freed by the GBytes' free function once the last reference goes, whether that
  // is `whole` or one of the slices taken from it below.
  auto* owner = new std::string(std::move(text_utf8));
  const std::string_view text = *owner;
  // The size counts std::string's terminating zero, so the last piece is followed by a zero too.
  // For "a\0bc" (size 4) the buffer is 5 bytes, "a" is the slice [0,2) and "bc" is the slice
  // [2,5).
  GBytes* whole = g_bytes_new_with_free_func(
      owner->data(), owner->size() + 1,
      [](gpointer data) { delete static_cast<std::string*>(data); }, owner);
  // Collects one string per piece, keyed by its index as decimal text.
  GVariantDict parts;
  g_variant_dict_init(&parts, nullptr);
  std::size_t start = 0;
  int count = 0;
  while (true) {
    // npos once no zero is left; the last piece then runs to the end of the text.
    std::size_t zero = text.find('\0', start);
    std::string_view piece = text.substr(start, zero == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : zero - start);
    // Text from the decoder is valid already: checking is far cheaper than
    // the copy that mending makes.
    const std::string key = std::to_string(count++);
    // A valid piece plus the zero after it is wrapped without a copy. The TRUE argument tells
    // GVariant to skip its own check, which g_utf8_validate has just made.
    if (g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()),
                        nullptr)) {
      g_autoptr(GBytes) bytes =
          g_bytes_new_from_bytes(whole, start, piece.size() + 1);
      g_variant_dict_insert_value(
          &parts, key.c_str(),
          g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE));
    } else {
      // An invalid piece gets a mended copy (replacement characters) and is inserted as an
      // ordinary string.
      g_autofree char* valid = g_utf8_make_valid(piece.data(), piece.size());
      g_variant_dict_insert(&parts, key.c_str(), "s", valid);
    }
    // Empty text still gives one empty piece (count 1), and a trailing zero gives a final empty
    // piece, so `count` is always the number of zeros plus one.
    if (zero == std::string_view::npos) break;
    start = zero + 1;
  }
  // Drops the creating reference; the slices stored in `parts` keep the buffer alive.
  g_bytes_unref(whole);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The floating a{sv} from ending `parts` is sunk into `arguments`.
  g_variant_dict_insert_value(&arguments, "parts", g_variant_dict_end(&parts));
  g_variant_dict_insert(&arguments, "count", "i", count);
  // Floating result; the PreparedBody constructor sinks it.
  return g_variant_dict_end(&arguments);
}

// A heap record passed as callback data. The finish callback takes it into a unique_ptr, so it is
// freed on every path, cancellation included.
template <typename Done>
struct Pending {
  Done done;
};

// Finishes a script call made for CallWithText. `done` gets "" on success or the error's message;
// the script's return value is discarded.
void ScriptAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<std::function<void(std::string)>>> pending(
      static_cast<Pending<std::function<void(std::string)>>*>(data));
  g_autoptr(GError) error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  // Only the error matters here, so a returned value is released at once.
  if (value) g_object_unref(value);
  // The view wrapper is gone (or going): nobody waits for this answer.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  std::string message = error ? error->message : "";
  // An empty message would read as success, so a failure with no text gets a fixed message
  // instead.
  if (error && message.empty()) message = "ページのスクリプトが失敗しました";
  RunGuarded([&] { pending->done(std::move(message)); });
}

using CookiesDone = std::function<void(std::vector<UrlCookie>)>;

// Turns each SoupCookie into a UrlCookie. A missing domain becomes "", and a missing or empty path
// becomes "/".
void CookiesAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending<CookiesDone>> pending(
      static_cast<Pending<CookiesDone>*>(data));
  g_autoptr(GError) error = nullptr;
  GList* cookies = webkit_cookie_manager_get_cookies_finish(
      WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  std::vector<UrlCookie> found;
  for (GList* item = cookies; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    const char* domain = soup_cookie_get_domain(cookie);
    const char* path = soup_cookie_get_path(cookie);
    found.push_back({soup_cookie_get_name(cookie),
                     soup_cookie_get_value(cookie), domain ? domain : "",
                     path && *path ? path : "/",
                     soup_cookie_get_secure(cookie) != FALSE});
  }
  // Frees the list and each cookie in it; the values were copied into `found` above.
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  // A failed lookup gives no cookies, like a site without any.
  RunGuarded([&] { pending->done(std::move(found)); });
}

// Answers `done(message)` from the loop, unless `cancellable` is cancelled
// first: the same contract as an answer from the engine.
void AnswerLater(GCancellable* cancellable, std::string message,
                 std::function<void(std::string)> done) {
  // Holds its own reference on the cancellable, so the check at dispatch still works after the
  // browser has dropped its reference.
  struct Later {
    GCancellable* cancellable;
    std::string message;
    std::function<void(std::string)> done;
  };
  auto* later = new Later{G_CANCELLABLE(g_object_ref(cancellable)),
                          std::move(message), std::move(done)};
  // The destroy function below frees Later whether or not the callback ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        // Cancellation is checked when the idle callback runs, not when it is queued, so a browser
        // destroyed meanwhile gets no call.
        if (!g_cancellable_is_cancelled(later->cancellable)) {
          RunGuarded([&] { later->done(later->message); });
        }
        return G_SOURCE_REMOVE;
      },
      later,
      [](gpointer data) {
        auto* later = static_cast<Later*>(data);
        g_object_unref(later->cancellable);
        delete later;
      });
}

}  // namespace

// The work of RunOffLoop still running: the destructor waits for it, so that
// none outlives the window it was started from.
struct TEmbeddedWB::OffLoopWork {
  // Guards `running`; `ended` is notified after each decrement so the destructor can recheck the
  // count.
  std::mutex mutex;
  std::condition_variable ended;
  // The number of RunOffLoop jobs whose work has not yet returned.
  int running = 0;
};

// TControl's constructor finds the widget by id and throws when there is none.
TEmbeddedWB::TEmbeddedWB(const TForm& form, const char* id)
    : TControl(form, id),
      cancellable_(g_cancellable_new()),
      off_loop_(std::make_shared<OffLoopWork>()) {
  if (!KAIDOKU_IS_WEB_VIEW(Handle())) {
    // A throwing constructor runs no destructor, so the cancellable made above must be released
    // here.
    g_object_unref(cancellable_);
    throw std::runtime_error(std::string(id) + " is not a web view");
  }
}

TEmbeddedWB::~TEmbeddedWB() {
  // Cancelling first makes every pending callback drop its answer, including done calls of
  // off-loop jobs still queued on the loop.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  std::unique_lock lock(off_loop_->mutex);
  // Blocks the calling thread until every worker has returned from its work and released the
  // work's captures.
  off_loop_->ended.wait(lock, [&] { return off_loop_->running == 0; });
}

void TEmbeddedWB::Navigate(const std::string& url_utf8) {
  // c_str() would cut the address at the first zero, so text with an embedded zero is refused
  // instead of being sent shortened.
  if (!g_utf8_validate(url_utf8.data(), url_utf8.size(), nullptr) ||
      url_utf8.find('\0') != std::string::npos) {
    throw std::invalid_argument("アドレスが正しい文字列ではありません");
  }
  kaidoku_web_view_navigate(ViewOf(*this), KAIDOKU_NAVIGATION_ADDRESS,
                            url_utf8.c_str());
}

// True only for a non-null, non-empty URI; the view's initial blank state has none.
bool TEmbeddedWB::HasDocument() const {
  const char* uri = kaidoku_web_view_get_document_uri(ViewOf(*this));
  return uri && *uri;
}

std::string TEmbeddedWB::LocationURL() const {
  const char* uri = kaidoku_web_view_get_document_uri(ViewOf(*this));
  return uri ? uri : "";
}

std::string TEmbeddedWB::UserAgent() const {
  WebKitSettings* settings =
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(ViewOf(*this)));
  const char* agent = webkit_settings_get_user_agent(settings);
  return agent ? agent : "";
}

// The answer arrives through CookiesAnswered. A failed lookup still calls `done`, with an empty
// list; only cancellation skips it.
void TEmbeddedWB::CookiesFor(const std::string& url_utf8, CookiesDone done) {
  WebKitWebsiteDataManager* data_manager =
      webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(ViewOf(*this)));
  WebKitCookieManager* cookies =
      webkit_website_data_manager_get_cookie_manager(data_manager);
  auto* pending = new Pending<CookiesDone>{std::move(done)};
  webkit_cookie_manager_get_cookies(cookies, url_utf8.c_str(), cancellable_,
                                    CookiesAnswered, pending);
}

// ref_sink takes ownership of the floating variant, so one PreparedBody can be passed to several
// calls without being consumed.
TEmbeddedWB::PreparedBody::PreparedBody(std::string text_utf8)
    : arguments_(g_variant_ref_sink(BodyArguments(std::move(text_utf8)))) {}

// Leaves `other` null; the destructor skips a null pointer.
TEmbeddedWB::PreparedBody::PreparedBody(PreparedBody&& other) noexcept
    : arguments_(std::exchange(other.arguments_, nullptr)) {}

TEmbeddedWB::PreparedBody& TEmbeddedWB::PreparedBody::operator=(
    PreparedBody&& other) noexcept {
  // Swapping hands the old arguments to `other`, which releases them when it is destroyed.
  std::swap(arguments_, other.arguments_);
  return *this;
}

TEmbeddedWB::PreparedBody::~PreparedBody() {
  if (arguments_ != nullptr) g_variant_unref(arguments_);
}

// Copies the view into a std::string once, which BodyArguments then moves onto the heap.
void TEmbeddedWB::SetBodyInnerHtml(std::string_view text_utf8,
                                   std::function<void(std::string)> done) {
  SetBodyInnerHtml(PreparedBody(std::string(text_utf8)), std::move(done));
}

void TEmbeddedWB::SetBodyInnerHtml(PreparedBody body,
                                   std::function<void(std::string)> done) {
  CallWithText(kSetBodyScript, std::move(body), std::move(done));
}

void TEmbeddedWB::SetTitleAndBody(PreparedBody text,
                                  std::function<void(std::string)> done) {
  CallWithText(kSetTitleAndBodyScript, std::move(text), std::move(done));
}

void TEmbeddedWB::CallWithText(const char* script, PreparedBody text,
                               std::function<void(std::string)> done) {
  // The view's initial empty document is not a page: leave it alone.
  if (!HasDocument()) {
    // The answer comes from the loop, never before this call returns, just as an engine answer
    // would.
    AnswerLater(cancellable_, kNoDocument, std::move(done));
    return;
  }
  // Freed by ScriptAnswered, once the engine reports back.
  auto* pending =
      new Pending<std::function<void(std::string)>>{std::move(done)};
  // The call leaves a floating argument floating: the prepared text owns
  // it, and lets it go once the call has taken what it needs, or every
  // repair would keep a copy of the page's text.
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(ViewOf(*this)), script, -1, text.arguments_, nullptr,
      nullptr, cancellable_, ScriptAnswered, pending);
}

// `work` runs on a GIO worker thread. `done` runs later from the main context that was the thread
// default when the task was made, and only if the browser still exists.
void TEmbeddedWB::RunOffLoop(std::function<void()> work,
                             std::function<void()> done) {
  // The task holds the count's owner, so that the count outlives a browser
  // destroyed while the work ends.
  struct Job {
    std::function<void()> work, done;
    std::shared_ptr<OffLoopWork> count;
  };
  {
    std::lock_guard lock(off_loop_->mutex);
    // Counted before the task starts, so a destructor running now cannot miss this job.
    ++off_loop_->running;
  }
  GTask* task = g_task_new(
      nullptr, cancellable_,
      [](GObject*, GAsyncResult* result, gpointer) {
        GTask* task = G_TASK(result);
        auto* job = static_cast<Job*>(g_task_get_task_data(task));
        // The browser is gone (or going): nobody waits for the answer.
        if (g_cancellable_is_cancelled(g_task_get_cancellable(task))) return;
        // Released here, on the loop, whatever thread lets the task go.
        std::function<void()> done = std::move(job->done);
        RunGuarded(done);
      },
      nullptr);
  g_task_set_task_data(task,
                       new Job{std::move(work), std::move(done), off_loop_},
                       [](gpointer data) { delete static_cast<Job*>(data); });
  // Answered even when cancelled meanwhile: the callback decides.
  g_task_set_check_cancellable(task, FALSE);
  g_task_run_in_thread(task,
                       [](GTask* task, gpointer, gpointer data, GCancellable*) {
                         auto* job = static_cast<Job*>(data);
                         job->work();
                         // Releases whatever `work` captured while still on the worker thread and
                         // before the count drops, so the destructor's wait covers that release
                         // too.
                         job->work = nullptr;
                         {
                           std::lock_guard lock(job->count->mutex);
                           --job->count->running;
                         }
                         // Notified after the lock is released, so the woken destructor does not
                         // block on the mutex again.
                         job->count->ended.notify_all();
                         g_task_return_boolean(task, TRUE);
                       });
  // Drops the creating reference; GTask keeps the task alive while its thread and callback run.
  g_object_unref(task);
}

void TEmbeddedWB::Stop() { kaidoku_web_view_stop(ViewOf(*this)); }

// Back, forward and reload all go through the same navigate call, with no address.
void TEmbeddedWB::GoBack() {
  kaidoku_web_view_navigate(ViewOf(*this), KAIDOKU_NAVIGATION_BACK, nullptr);
}

void TEmbeddedWB::GoForward() {
  kaidoku_web_view_navigate(ViewOf(*this), KAIDOKU_NAVIGATION_FORWARD, nullptr);
}

void TEmbeddedWB::Reload() {
  kaidoku_web_view_navigate(ViewOf(*this), KAIDOKU_NAVIGATION_RELOAD, nullptr);
}

// Each step is passed to the view as is; ZoomLevel reads WebKit's resulting factor.
void TEmbeddedWB::Zoom(int steps) {
  kaidoku_web_view_zoom(ViewOf(*this), steps);
}

double TEmbeddedWB::ZoomLevel() const {
  return webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(ViewOf(*this)));
}

void TEmbeddedWB::Print() {
  WebKitPrintOperation* operation =
      webkit_print_operation_new(WEBKIT_WEB_VIEW(ViewOf(*this)));
  // The dialog gets a parent only when the widget sits inside a GtkWindow.
  GtkWidget* toplevel = gtk_widget_get_toplevel(Handle());
  // Returns once the dialog is closed; the printing itself goes on.
  webkit_print_operation_run_dialog(
      operation, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  g_object_unref(operation);
}

namespace {

using ShownPageDone = std::function<void(ShownPage)>;

// Carried from the resource-data read into the characterSet script. The references it holds keep
// the view and the cancellable usable for that second call; ReadShownPage takes them.
struct PendingShownPage {
  ShownPageDone done;
  ShownPage page;
  // References held until the answer.
  WebKitWebView* view;
  GCancellable* cancellable;
  ~PendingShownPage() {
    g_object_unref(view);
    g_object_unref(cancellable);
  }
};

constexpr char kCharacterSetScript[] = "return document.characterSet;";

// Only a string result sets document_charset. Any other outcome except cancellation still calls
// `done` with the page read so far.
void CharacterSetAnswered(GObject* source, GAsyncResult* result,
                          gpointer data) {
  std::unique_ptr<PendingShownPage> pending(
      static_cast<PendingShownPage*>(data));
  g_autoptr(GError) error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  if (value) {
    // A page without a document's encoding (an error) leaves it unknown.
    if (jsc_value_is_string(value)) {
      g_autofree char* text = jsc_value_to_string(value);
      pending->page.document_charset = text ? text : "";
    }
    g_object_unref(value);
  }
  RunGuarded([&] { pending->done(std::move(pending->page)); });
}

// The first of two steps: the page's bytes. A read error answers Unreadable; otherwise the record
// goes on to the encoding lookup.
void ResourceDataAnswered(GObject* source, GAsyncResult* result,
                          gpointer data) {
  std::unique_ptr<PendingShownPage> pending(
      static_cast<PendingShownPage*>(data));
  g_autoptr(GError) error = nullptr;
  gsize size = 0;
  guchar* bytes = webkit_web_resource_get_data_finish(
      WEBKIT_WEB_RESOURCE(source), result, &size, &error);
  // On cancellation the unique_ptr frees the record, which drops its view and cancellable
  // references.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  if (error) {
    RunGuarded([&] { pending->done(ShownPage::Unreadable()); });
    return;
  }
  // An empty page comes without an error and without bytes.
  if (bytes) pending->page.bytes.assign(reinterpret_cast<char*>(bytes), size);
  g_free(bytes);
  // Then the encoding the view read the bytes in.
  WebKitWebView* view = pending->view;
  GCancellable* cancellable = pending->cancellable;
  webkit_web_view_call_async_javascript_function(
      view, kCharacterSetScript, -1, nullptr, nullptr, nullptr, cancellable,
      CharacterSetAnswered, pending.release());
}

// The charset parameter of the response's Content-Type header.
std::string DeclaredCharset(WebKitWebResource* resource) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  SoupMessageHeaders* headers =
      response ? webkit_uri_response_get_http_headers(response) : nullptr;
  // No response or no headers gives "", as does a Content-Type without a charset parameter.
  // "text/html; charset=EUC-JP" gives "EUC-JP".
  if (!headers) return {};
  GHashTable* params = nullptr;
  soup_message_headers_get_content_type(headers, &params);
  std::string charset;
  if (params) {
    const char* value =
        static_cast<const char*>(g_hash_table_lookup(params, "charset"));
    charset = value ? value : "";
    g_hash_table_destroy(params);
  }
  return charset;
}

}  // namespace

// Two chained engine calls fill in the page: the resource's bytes, then the document's
// characterSet. The header's charset is taken up front.
void TEmbeddedWB::ReadShownPage(ShownPageDone done) {
  WebKitWebResource* resource =
      webkit_web_view_get_main_resource(WEBKIT_WEB_VIEW(ViewOf(*this)));
  if (!resource || !HasDocument()) {
    // No resource or no document: Unreadable is answered from the loop. AnswerLater's message goes
    // unused, but its cancellation check still applies.
    AnswerLater(cancellable_, "", [done = std::move(done)](std::string) {
      done(ShownPage::Unreadable());
    });
    return;
  }
  auto* pending = new PendingShownPage{
      std::move(done), ShownPage{{}, DeclaredCharset(resource), {}},
      WEBKIT_WEB_VIEW(g_object_ref(ViewOf(*this))),
      G_CANCELLABLE(g_object_ref(cancellable_))};
  webkit_web_resource_get_data(resource, cancellable_, ResourceDataAnswered,
                               pending);
}

namespace {

// Parallel vectors: actions[i] is the window's action for items[i].command.
struct ContextMenuItems {
  std::vector<TEmbeddedWB::MenuItem> items;
  std::vector<GAction*> actions;  // owned references, one per item
  ~ContextMenuItems() {
    for (GAction* action : actions) g_object_unref(action);
  }
};

// The tooltips of our items, set once the engine has built the menu from
// them: it builds its own menu items, after the "context-menu" signal.
gboolean SetMenuTooltips(gpointer data) {
  auto* view = static_cast<GtkWidget*>(data);
  auto* items = static_cast<ContextMenuItems*>(
      g_object_get_data(G_OBJECT(view), "kaidoku-menu-items"));
  // Walks every menu attached to the view; with no stored items there is nothing to match.
  for (GList* menu = gtk_menu_get_for_attach_widget(view); items && menu;
       menu = menu->next) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu->data));
    for (GList* child = children; child; child = child->next) {
      if (!GTK_IS_MENU_ITEM(child->data)) continue;
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
      for (const TEmbeddedWB::MenuItem& item : items->items) {
        if (label && item.label == label) {
          gtk_widget_set_tooltip_text(GTK_WIDGET(child->data),
                                      item.tooltip.c_str());
        }
      }
    }
    // Frees only the list; the children stay owned by their menu.
    g_list_free(children);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// Each item's command must already be an action of the window's "win" group, for example one added
// by TForm::AddCommands.
void TEmbeddedWB::AddContextMenuItems(std::vector<MenuItem> items) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(Handle());
  GActionGroup* group = gtk_widget_get_action_group(toplevel, "win");
  auto* menu_items = new ContextMenuItems{std::move(items), {}};
  for (const MenuItem& item : menu_items->items) {
    GAction* action = G_IS_ACTION_MAP(group)
                          ? g_action_map_lookup_action(G_ACTION_MAP(group),
                                                       item.command.c_str())
                          : nullptr;
    if (!action) {
      delete menu_items;
      // Thrown before anything is attached to the view; the references taken so far are released
      // by ContextMenuItems' destructor.
      throw std::logic_error("The window has no command " + item.command);
    }
    menu_items->actions.push_back(G_ACTION(g_object_ref(action)));
  }
  // The view owns the items and frees them when it is finalized or when the key is set again.
  g_object_set_data_full(
      G_OBJECT(Handle()), "kaidoku-menu-items", menu_items,
      [](gpointer data) { delete static_cast<ContextMenuItems*>(data); });
  g_signal_connect(
      Handle(), "context-menu",
      G_CALLBACK(+[](WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                     WebKitHitTestResult*, gpointer) -> gboolean {
        // Read from the object data at each menu, so the handler always sees the currently stored
        // items.
        auto* items = static_cast<ContextMenuItems*>(
            g_object_get_data(G_OBJECT(view), "kaidoku-menu-items"));
        // Our items come after the engine's own, behind a separator.
        webkit_context_menu_append(menu,
                                   webkit_context_menu_item_new_separator());
        for (std::size_t i = 0; i < items->items.size(); ++i) {
          // A stateful action shows as a check item with its state.
          webkit_context_menu_append(
              menu,
              webkit_context_menu_item_new_from_gaction(
                  items->actions[i], items->items[i].label.c_str(), nullptr));
        }
        // Holds a reference on the view until the tooltip pass has run.
        g_idle_add_full(G_PRIORITY_HIGH, SetMenuTooltips, g_object_ref(view),
                        g_object_unref);
        return FALSE;  // the menu shows
      }),
      nullptr);
}

// `number` is a handler id returned by OnLinkHovered. Disconnecting it runs that handler's destroy
// function, which frees the callback.
void TEmbeddedWB::StopTelling(unsigned long number) {
  g_signal_handler_disconnect(Handle(), number);
}

// Reports "" whenever the pointer's target is not a link, so callers also learn when the pointer
// leaves one. The returned id goes to StopTelling.
unsigned long TEmbeddedWB::OnLinkHovered(
    std::function<void(std::string address)> hovered) {
  using Hovered = std::function<void(std::string)>;
  return g_signal_connect_data(
      Handle(), "mouse-target-changed",
      G_CALLBACK(
          +[](WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
            std::string address;
            if (webkit_hit_test_result_context_is_link(hit)) {
              const char* uri = webkit_hit_test_result_get_link_uri(hit);
              address = uri ? uri : "";
            }
            RunGuarded([&] { (*static_cast<Hovered*>(data))(address); });
          }),
      new Hovered(std::move(hovered)),
      [](gpointer data, GClosure*) { delete static_cast<Hovered*>(data); },
      static_cast<GConnectFlags>(0));
}

namespace {

// The shown document as HTML text, its doctype included, with one charset
// declaration, UTF-8, at the top of its head: a copy is changed, never the
// page.
constexpr char kSavedPageScript[] = R"JS(
const root = document.documentElement.cloneNode(true);
for (const meta of root.querySelectorAll("meta")) {
  const equiv = (meta.getAttribute("http-equiv") || "").toLowerCase();
  if (meta.hasAttribute("charset") || equiv === "content-type") meta.remove();
}
let head = root.querySelector("head");
if (!head) head = root.insertBefore(document.createElement("head"), root.firstChild);
const charset = document.createElement("meta");
charset.setAttribute("charset", "utf-8");
head.insertBefore(charset, head.firstChild);
const doctype = document.doctype ?
    new XMLSerializer().serializeToString(document.doctype) + "\n" : "";
return doctype + root.outerHTML;
)JS";

// Takes the last segment of the address's path, falling back to "page", and appends ".html" unless
// the name already ends in ".html" or ".htm" (case-sensitive). A path /docs/b.php gives
// "b.php.html", a path / gives "page.html", and an address that does not parse gives "page.html".
std::string SuggestedFileName(const std::string& address) {
  g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string name;
  if (uri) {
    g_autofree char* base = g_path_get_basename(g_uri_get_path(uri));
    name = base ? base : "";
  }
  if (name.empty() || name == "/" || name == ".") name = "page";
  if (!g_str_has_suffix(name.c_str(), ".html") &&
      !g_str_has_suffix(name.c_str(), ".htm")) {
    name += ".html";
  }
  return name;
}

struct PendingSave {
  std::string path;
  std::function<void(std::string)> done;
};

// A script error and a write failure are both thrown inside RunGuarded instead of reaching `done`;
// `done` gets the path only after a successful write.
void PageTextAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingSave> save(static_cast<PendingSave*>(data));
  g_autoptr(GError) error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  RunGuarded([&] {
    if (error) throw std::runtime_error(error->message);
    // As bytes: the text may hold zero characters.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    g_object_unref(value);
    gsize size = 0;
    // An empty string may come back as null data, so "" is written in its place.
    const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    g_autoptr(GError) write_error = nullptr;
    const bool written =
        g_file_set_contents(save->path.c_str(), text ? text : "",
                            static_cast<gssize>(size), &write_error);
    g_bytes_unref(bytes);
    if (!written) throw std::runtime_error(write_error->message);
    save->done(save->path);
  });
}

}  // namespace

// Shows a modal save dialog without blocking. A cancelled dialog or a page gone meanwhile answers
// ""; otherwise the page text comes from kSavedPageScript and is written by PageTextAnswered.
void TEmbeddedWB::SaveDisplayedPage(std::function<void(std::string)> done) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(Handle());
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      "ページを保存", GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SAVE, "キャンセル", GTK_RESPONSE_CANCEL, "保存",
      GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser),
                                                 TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser),
                                    SuggestedFileName(LocationURL()).c_str());
  // `browser` is a raw pointer, dereferenced only after the cancellable, which the destructor
  // cancels, is found not cancelled.
  struct Asked {
    TEmbeddedWB* browser;
    GCancellable* cancellable;
    std::function<void(std::string)> done;
  };
  auto* asked = new Asked{this, G_CANCELLABLE(g_object_ref(cancellable_)),
                          std::move(done)};
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
        auto* asked = static_cast<Asked*>(data);
        // The filename is read before the dialog is destroyed; it is a fresh copy freed with
        // `path`.
        g_autofree char* path =
            response == GTK_RESPONSE_ACCEPT
                ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                : nullptr;
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (g_cancellable_is_cancelled(asked->cancellable)) return;
        TEmbeddedWB& browser = *asked->browser;
        if (!path || !browser.HasDocument()) {
          RunGuarded([&] { asked->done(""); });
          return;
        }
        webkit_web_view_call_async_javascript_function(
            WEBKIT_WEB_VIEW(ViewOf(browser)), kSavedPageScript, -1, nullptr,
            nullptr, nullptr, asked->cancellable, PageTextAnswered,
            new PendingSave{path, asked->done});
      }),
      asked,
      [](gpointer data, GClosure*) {
        // Runs when the handler is disconnected, at the latest when the destroyed dialog is
        // finalized, and releases Asked's cancellable reference.
        auto* asked = static_cast<Asked*>(data);
        g_object_unref(asked->cancellable);
        delete asked;
      },
      static_cast<GConnectFlags>(0));
  gtk_widget_show(chooser);
}

}  // namespace kaidoku
