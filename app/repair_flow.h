// The repair flow behind "解読 1" and "解読 2": download the displayed page's
// bytes again from its address, pass them through a byte transform, read the
// result in the system ANSI code page and put that text into the body of the
// displayed document.
//
// The browser answers the cookie lookup and the body replacement later on
// the loop, so one repair runs in three steps on the UI thread: the click
// (check and address), the cookie answer (download, transform, conversion,
// start of the replacement), the script's answer (end of the repair).
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/url_stream.h"
#include "repair/byte_transforms.h"

namespace kaidoku {

// A function that takes the page bytes and returns new bytes, never changing
// its input.
using ByteTransform = std::function<ByteString(std::string_view page)>;

// The middle of the flow, everything but the browser: the bytes of
// `address_utf8` (sent with `request`), passed through `transform`, read in
// `code_page`. A failed download gives the text of an empty byte string: "".
// Only lack of memory escapes, as std::bad_alloc (and whatever the transform
// throws). The page bytes are freed before the text is returned.
std::string DownloadRepairedText(const std::string& address_utf8,
                                 const UrlRequest& request,
                                 const ByteTransform& transform, int code_page);

// One repair at a time for the document shown by `Browser`, which offers
// HasDocument(), LocationURL(), UserAgent(), CookieHeaderFor(url, done) and
// SetBodyInnerHtml(text, done) as TEmbeddedWB does: answers come later on the
// loop, never once the browser is destroyed, and an exception thrown by a
// `done` reaches the standard error box.
//
// The flow must not outlive its browser. Its own answers check that the flow
// still exists, so it may be destroyed before the browser, also while a
// repair runs.
template <typename Browser>
class RepairFlow {
 public:
  RepairFlow(Browser& browser, int code_page)
      : browser_(browser), code_page_(code_page) {}
  RepairFlow(const RepairFlow&) = delete;
  RepairFlow& operator=(const RepairFlow&) = delete;

  // Starts a repair of the displayed document with `transform`. Does nothing
  // when the browser holds no document, and nothing while another repair
  // runs: a second click must not download the page again nor write a second
  // body over the first.
  void Start(ByteTransform transform);

  // From the click until the body is replaced, the repair is dropped, or it
  // failed.
  bool Running() const { return *running_; }

 private:
  void CookiesArrived(const std::string& address_utf8,
                      const ByteTransform& transform,
                      std::string cookie_header);

  Browser& browser_;
  const int code_page_;
  // Shared with the answers the flow is waiting for, which hold it weakly:
  // an answer that finds it gone finds the flow gone.
  std::shared_ptr<bool> running_ = std::make_shared<bool>(false);
};

namespace repair_flow_detail {

// Ends the repair when it leaves a step early, by an exception included;
// Keep() when a later answer takes over.
class EndUnlessKept {
 public:
  explicit EndUnlessKept(bool& running) : running_(&running) {}
  ~EndUnlessKept() {
    if (running_) *running_ = false;
  }
  EndUnlessKept(const EndUnlessKept&) = delete;
  EndUnlessKept& operator=(const EndUnlessKept&) = delete;
  void Keep() { running_ = nullptr; }

 private:
  bool* running_;
};

}  // namespace repair_flow_detail

template <typename Browser>
void RepairFlow<Browser>::Start(ByteTransform transform) {
  if (*running_) return;
  if (!browser_.HasDocument()) return;
  std::string address = browser_.LocationURL();
  *running_ = true;
  repair_flow_detail::EndUnlessKept end(*running_);
  std::weak_ptr<bool> alive = running_;
  // The request carries the browser's cookies for the address, so the flow
  // goes on when the browser has found them.
  browser_.CookieHeaderFor(
      address, [this, alive, address,
                transform = std::move(transform)](std::string cookie_header) {
        if (alive.expired()) return;
        CookiesArrived(address, transform, std::move(cookie_header));
      });
  end.Keep();
}

template <typename Browser>
void RepairFlow<Browser>::CookiesArrived(const std::string& address_utf8,
                                         const ByteTransform& transform,
                                         std::string cookie_header) {
  repair_flow_detail::EndUnlessKept end(*running_);
  // The user went on to another page meanwhile: the old page's text must not
  // land in the new one.
  if (!browser_.HasDocument() || browser_.LocationURL() != address_utf8) {
    return;
  }
  UrlRequest request;
  request.user_agent_utf8 = browser_.UserAgent();
  request.cookie_header = std::move(cookie_header);
  // Synchronous, bounded by the download's own time-outs.
  const std::string text =
      DownloadRepairedText(address_utf8, request, transform, code_page_);
  std::weak_ptr<bool> alive = running_;
  browser_.SetBodyInnerHtml(text, [alive](std::string error) {
    const std::shared_ptr<bool> running = alive.lock();
    if (!running) return;
    *running = false;
    // Thrown into the browser's answer, which shows it in the error box.
    if (!error.empty()) throw std::runtime_error(error);
  });
  end.Keep();
}

}  // namespace kaidoku
