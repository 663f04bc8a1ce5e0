// The repair flow behind "解読 1" and "解読 2": download the displayed page's
// bytes again from its address, pass them through a byte transform, read the
// result in the system ANSI code page and put that text into the body of the
// displayed document.
//
// The browser answers the cookie lookup and the body replacement later on
// the loop, and the download runs off it, so one repair runs in four steps:
// the click (check and address), the cookie answer (start of the download),
// the text (start of the replacement), the script's answer (end of the
// repair). Each runs on the UI thread; only the download, the transform and
// the conversion run on a worker.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/repair_turn.h"
#include "platform/url_stream.h"
#include "repair/repair_stream.h"

namespace kaidoku {

// The transform of a repair: a stream made anew for each repair and fed the
// page's bytes as they arrive, so that the page is never held whole.
using ByteTransform = std::function<std::unique_ptr<RepairStream>()>;

// "解読 1": every pair folded back, zero bytes made spaces (RepairWholePage).
std::unique_ptr<RepairStream> WholePageTransform();
// "解読 2": only the sections that look garbled (RepairGarbledSections).
std::unique_ptr<RepairStream> SectionTransform();

// What the diagnosis finds in a page, in characters beyond ASCII.
struct PageReading {
  // Characters the diagnosis would undo: text damaged on its way, or in
  // another encoding than the one the page is read in.
  std::size_t garbled = 0;
  // Those of them that folding the pairs and reading the bytes in the code
  // page gives back: the code page's bytes written as Latin-1 characters
  // (the board's damage), and its text standing raw in a page of another
  // encoding.
  std::size_t for_the_buttons = 0;
  // Bytes C2 and C3 in text that reads right: each one's character is one
  // that 解読 1 changes, since it folds every pair.
  std::size_t foldable_in_correct_text = 0;
};

// What came of a repair, for the user to hear of.
struct RepairOutcome {
  // Why the page could not be fetched again (its body is emptied all the
  // same); "" when it was.
  std::string error_utf8;
  // The page grew past the download's max_body_bytes and was given up.
  bool too_large = false;
  // The HTTP status the server answered the repair's download with; 0 for
  // a file address and when no answer came. An error status (400 and up)
  // is no failure: the body is the server's page, as the view shows it.
  int http_status = 0;
  // Whether the transform changed any byte.
  bool repaired = false;
  // The page as the browser read it (in its own encoding: its server's
  // charset, its declaration, or what its bytes show), and the repaired
  // bytes as they are read into the body (in the code page).
  PageReading before, after;
};
struct RepairedText {
  std::string text_utf8;
  RepairOutcome outcome;
};

// The middle of the flow, everything but the browser: the bytes of
// `address_utf8` (sent with `request`), passed through `transform` and read in
// `code_page` piece by piece as they arrive, into the one text returned; the
// diagnosis reads the page and the repaired bytes on the way. A
// failed download gives the text of an empty byte string, "", and says why;
// one whose body grows past `request.max_body_bytes` (counted once any
// content coding is undone, and never beyond 2^31-1, the longest text the
// view takes) is given up as soon as it does. Only lack of memory escapes, as
// std::bad_alloc (and whatever the transform throws).
RepairedText DownloadRepairedTextWithOutcome(const std::string& address_utf8,
                                             const UrlRequest& request,
                                             const ByteTransform& transform,
                                             int code_page);
// The text alone.
std::string DownloadRepairedText(const std::string& address_utf8,
                                 const UrlRequest& request,
                                 const ByteTransform& transform, int code_page);

namespace repair_flow_detail {

// What the answers of one run of a flow share with the flow. They hold it
// weakly (an answer that finds it gone finds the flow gone) and compare the
// run's number with `run` (an answer of a dropped run finds a newer number,
// or `running` false).
struct RunState {
  bool running = false;
  unsigned run = 0;
  // Stops the run's work off the loop: its download.
  std::shared_ptr<std::atomic<bool>> cancelled;
  RepairTurn* turn = nullptr;
  unsigned ticket = 0;

  // A new run, holding the turn (the holder before is dropped), to be
  // dropped by `drop`; returns its number.
  unsigned Begin(std::function<void()> drop) {
    ticket = turn->Take(std::move(drop));
    running = true;
    cancelled = std::make_shared<std::atomic<bool>>(false);
    return ++run;
  }
  // The run has ended, by any way: the turn is free again.
  void End() {
    if (!running) return;
    running = false;
    turn->Give(ticket);
  }
  // True while the answer of run `run` is still wanted.
  static bool Wanted(const std::shared_ptr<RunState>& state, unsigned run) {
    return state && state->running && state->run == run;
  }
};

// Ends the run when it leaves a step early, by an exception included;
// Keep() when a later answer takes over.
class EndUnlessKept {
 public:
  explicit EndUnlessKept(RunState& state) : state_(&state) {}
  ~EndUnlessKept() {
    if (state_) state_->End();
  }
  EndUnlessKept(const EndUnlessKept&) = delete;
  EndUnlessKept& operator=(const EndUnlessKept&) = delete;
  void Keep() { state_ = nullptr; }

 private:
  RunState* state_;
};

}  // namespace repair_flow_detail

// One repair at a time for the document shown by `Browser`, which offers
// HasDocument(), LocationURL(), UserAgent(), CookiesFor(url, done),
// PrepareBody(text) (any thread; it takes the text over),
// SetBodyInnerHtml(prepared, done) and RunOffLoop(work, done) as TEmbeddedWB
// does: answers come later on the loop, never once the browser is destroyed,
// and an exception thrown by a `done` reaches the standard error box.
//
// The flow takes the `turn` it shares with the window's other repairs when a
// repair starts (dropping theirs) and gives it back when the repair ends;
// without one it has a turn of its own.
//
// The flow must not outlive its browser. Its own answers check that the flow
// still exists, so it may be destroyed before the browser, also while a
// repair runs.
template <typename Browser>
class RepairFlow {
 public:
  RepairFlow(Browser& browser, int code_page, UrlRequest limits = {},
             RepairTurn* turn = nullptr)
      : browser_(browser),
        code_page_(code_page),
        limits_(std::move(limits)),
        own_turn_(turn ? nullptr : std::make_unique<RepairTurn>()) {
    state_->turn = turn ? turn : own_turn_.get();
  }
  ~RepairFlow() { Cancel(); }
  RepairFlow(const RepairFlow&) = delete;
  RepairFlow& operator=(const RepairFlow&) = delete;

  // Starts a repair of the displayed document with `transform`. Does nothing
  // when the browser holds no document, and nothing while a repair of this
  // flow runs: a second click must not download the page again nor write a
  // second body over the first. A repair of another flow is dropped.
  void Start(ByteTransform transform);

  // Drops the running repair, if any: its download is stopped and nothing of
  // it reaches the page. The next Start begins a new one at once.
  void Cancel();

  // From the click until the body is replaced, the repair is dropped, or it
  // failed.
  bool Running() const { return state_->running; }

  // Called once a repair's new body is in the page (the empty one of a
  // failed download included), with what came of it.
  void OnOutcome(std::function<void(const RepairOutcome&)> told) {
    told_ = std::move(told);
  }

 private:
  using State = repair_flow_detail::RunState;
  // The result of the work off the loop.
  struct Outcome {
    RepairedText repaired;
    typename Browser::PreparedBody body;
    std::exception_ptr error;
  };

  void CookiesArrived(const std::string& address_utf8,
                      const ByteTransform& transform,
                      std::vector<UrlCookie> cookies);
  void TextArrived(const std::string& address_utf8, Outcome& outcome);

  Browser& browser_;
  const int code_page_;
  const UrlRequest limits_;  // time and size limits of the download
  std::function<void(const RepairOutcome&)> told_;
  std::unique_ptr<RepairTurn> own_turn_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <typename Browser>
void RepairFlow<Browser>::Start(ByteTransform transform) {
  if (state_->running) return;
  if (!browser_.HasDocument()) return;
  std::string address = browser_.LocationURL();
  const unsigned repair = state_->Begin([this] { Cancel(); });
  repair_flow_detail::EndUnlessKept end(*state_);
  std::weak_ptr<State> weak = state_;
  // The request carries the browser's cookies for the address, so the flow
  // goes on when the browser has found them.
  browser_.CookiesFor(
      address, [this, weak, repair, address, transform = std::move(transform)](
                   std::vector<UrlCookie> cookies) {
        if (!State::Wanted(weak.lock(), repair)) return;
        CookiesArrived(address, transform, std::move(cookies));
      });
  end.Keep();
}

template <typename Browser>
void RepairFlow<Browser>::Cancel() {
  if (!state_->running) return;
  state_->cancelled->store(true);
  state_->End();
}

template <typename Browser>
void RepairFlow<Browser>::CookiesArrived(const std::string& address_utf8,
                                         const ByteTransform& transform,
                                         std::vector<UrlCookie> cookies) {
  repair_flow_detail::EndUnlessKept end(*state_);
  // The user went on to another page meanwhile: the old page's text must not
  // land in the new one.
  if (!browser_.HasDocument() || browser_.LocationURL() != address_utf8) {
    return;
  }
  UrlRequest request = limits_;
  request.user_agent_utf8 = browser_.UserAgent();
  request.cookies = std::move(cookies);
  // The download, the transform and the conversion run off the loop, so the
  // window answers while a slow server keeps the page coming; the worker
  // holds what it uses, the flag that stops it included.
  auto cancelled = state_->cancelled;
  request.cancelled = cancelled.get();
  auto outcome = std::make_shared<Outcome>();
  const unsigned repair = state_->run;
  std::weak_ptr<State> weak = state_;
  browser_.RunOffLoop(
      [outcome, cancelled, address_utf8, request, transform,
       code_page = code_page_] {
        try {
          outcome->repaired = DownloadRepairedTextWithOutcome(
              address_utf8, request, transform, code_page);
          // The prepared body takes the text over: no second copy.
          outcome->body =
              Browser::PrepareBody(std::move(outcome->repaired.text_utf8));
        } catch (...) {
          outcome->error = std::current_exception();
        }
      },
      [this, weak, repair, outcome, address_utf8] {
        if (!State::Wanted(weak.lock(), repair)) return;
        TextArrived(address_utf8, *outcome);
      });
  end.Keep();
}

template <typename Browser>
void RepairFlow<Browser>::TextArrived(const std::string& address_utf8,
                                      Outcome& outcome) {
  repair_flow_detail::EndUnlessKept end(*state_);
  if (outcome.error) std::rethrow_exception(outcome.error);
  if (!browser_.HasDocument() || browser_.LocationURL() != address_utf8) {
    return;
  }
  const unsigned repair = state_->run;
  std::weak_ptr<State> weak = state_;
  browser_.SetBodyInnerHtml(
      std::move(outcome.body),
      [this, weak, repair, told = outcome.repaired.outcome](std::string error) {
        const std::shared_ptr<State> state = weak.lock();
        if (!State::Wanted(state, repair)) return;
        state->End();
        // Thrown into the browser's answer, which shows it in the error box.
        if (!error.empty()) throw std::runtime_error(error);
        if (told_) told_(told);
      });
  end.Keep();
}

}  // namespace kaidoku
