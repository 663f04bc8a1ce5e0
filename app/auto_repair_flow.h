// The automatic repair ("自動解読"): the page shown is diagnosed from the bytes
// the view received, in one pass that gives its regions and its text, and
// where it holds damage, or the view read it in another encoding than its
// own, its title and body are replaced with that text. A page the view shows
// right is left exactly as it is.
//
// Like RepairFlow, one run goes in steps on the loop: the request (check and
// address), the view's answer with the bytes (start of the diagnosis, off the
// loop), the diagnosis's result (start of the replacement), the script's
// answer (end of the run).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/repair_flow.h"
#include "app/repair_turn.h"
#include "encoding/encoding.h"
#include "platform/shown_page.h"

namespace kaidoku {

// What came of an automatic repair, for the user to hear of.
struct AutoRepairOutcome {
  // Asked for from the page's menu, not started by a load: a page left as
  // it was is told of too.
  bool asked = false;
  // The view could not give the page's bytes (nothing was diagnosed).
  bool no_data = false;
  // The page's title and body were replaced.
  bool replaced = false;
  // What the diagnosis undid: regions, and the characters beyond ASCII in
  // them.
  std::size_t undone_regions = 0;
  std::size_t undone_characters = 0;
  // The page's own encoding where the view had read the page in another
  // one and shown other text; kUnknown when it had not.
  encoding::Encoding reread = encoding::Encoding::kUnknown;
};

// The work of a run, off the loop: the diagnosis of `page` in one pass, and
// the page's whole text (UTF-8, every damaged region undone) when the page is
// to be replaced.
struct AutoRepairResult {
  AutoRepairOutcome outcome;
  std::string text_utf8;
};
AutoRepairResult DiagnoseShownPage(const ShownPage& page);

// The automatic repair of the document shown by `Browser`, which offers
// HasDocument(), LocationURL(), ReadShownPage(done), PrepareBody(text) (any
// thread), SetTitleAndBody(prepared, done) and RunOffLoop(work, done) with
// the answers' contract of RepairFlow's browser. It shares `turn` with the
// window's other repairs (the later request wins); without one it has a turn
// of its own. It must not outlive its browser; it may be destroyed before
// it, also while a run goes on.
template <typename Browser>
class AutoRepairFlow {
 public:
  explicit AutoRepairFlow(Browser& browser, RepairTurn* turn = nullptr)
      : browser_(browser),
        own_turn_(turn ? nullptr : std::make_unique<RepairTurn>()) {
    state_->turn = turn ? turn : own_turn_.get();
  }
  ~AutoRepairFlow() { Cancel(); }
  AutoRepairFlow(const AutoRepairFlow&) = delete;
  AutoRepairFlow& operator=(const AutoRepairFlow&) = delete;

  // Whether every page that finishes loading is repaired.
  void SetAutomatic(bool on) { automatic_ = on; }
  bool Automatic() const { return automatic_; }

  // A load has started: the running repair is dropped (the page being left
  // must not be written into the next one), and a request waiting for the
  // load is forgotten with the page it was made for.
  void LoadStarted();
  // The load has ended, finished, failed or stopped: the page is repaired
  // when automatic repair is on, or when a repair was asked for meanwhile.
  void LoadEnded();
  // "この頁を自動解読": repairs the page shown, now, or once the load in
  // progress has ended (what has arrived so far is not the page).
  void RepairShownPage();
  // Esc: drops the running repair, a request waiting for the load, and the
  // automatic repair of the load being stopped.
  void Cancel();

  // From the start of a run until its title and body are in the page, it
  // left the page alone, or it was dropped or failed.
  bool Running() const { return state_->running; }

  // Called at the end of every run that was not dropped, with what came of
  // it.
  void OnOutcome(std::function<void(const AutoRepairOutcome&)> told) {
    told_ = std::move(told);
  }

 private:
  using State = repair_flow_detail::RunState;
  struct Work {
    ShownPage page;
    AutoRepairResult result;
    typename Browser::PreparedBody body;
    std::exception_ptr error;
  };

  void Start(bool asked);
  void PageArrived(const std::string& address, bool asked, ShownPage page);
  void ResultArrived(const std::string& address, Work& work);
  // Ends the run and tells what came of it.
  void End(const AutoRepairOutcome& outcome) {
    state_->End();
    if (told_) told_(outcome);
  }
  bool StillShown(const std::string& address) const {
    return browser_.HasDocument() && browser_.LocationURL() == address;
  }

  Browser& browser_;
  bool automatic_ = false;
  bool loading_ = false;
  // Asked for during the load: run once it has ended.
  bool asked_when_loaded_ = false;
  // Esc during the load: its end starts no automatic run.
  bool load_stopped_ = false;
  std::function<void(const AutoRepairOutcome&)> told_;
  std::unique_ptr<RepairTurn> own_turn_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <typename Browser>
void AutoRepairFlow<Browser>::LoadStarted() {
  state_->End();
  loading_ = true;
  asked_when_loaded_ = false;
  load_stopped_ = false;
}

template <typename Browser>
void AutoRepairFlow<Browser>::LoadEnded() {
  const bool was_loading = std::exchange(loading_, false);
  const bool asked = std::exchange(asked_when_loaded_, false);
  const bool stopped = std::exchange(load_stopped_, false);
  if (asked || (automatic_ && was_loading && !stopped)) Start(asked);
}

template <typename Browser>
void AutoRepairFlow<Browser>::RepairShownPage() {
  if (loading_) {
    asked_when_loaded_ = true;
    return;
  }
  Start(true);
}

template <typename Browser>
void AutoRepairFlow<Browser>::Cancel() {
  asked_when_loaded_ = false;
  if (loading_) load_stopped_ = true;
  state_->End();
}

template <typename Browser>
void AutoRepairFlow<Browser>::Start(bool asked) {
  if (!browser_.HasDocument()) return;
  const std::string address = browser_.LocationURL();
  // An earlier run of this flow is dropped like any other repair.
  const unsigned run = state_->Begin([this] { state_->End(); });
  repair_flow_detail::EndUnlessKept end(*state_);
  std::weak_ptr<State> weak = state_;
  browser_.ReadShownPage([this, weak, run, address, asked](ShownPage page) {
    if (!State::Wanted(weak.lock(), run)) return;
    PageArrived(address, asked, std::move(page));
  });
  end.Keep();
}

template <typename Browser>
void AutoRepairFlow<Browser>::PageArrived(const std::string& address,
                                          bool asked, ShownPage page) {
  repair_flow_detail::EndUnlessKept end(*state_);
  if (!StillShown(address)) return;
  if (page.unreadable) {
    AutoRepairOutcome outcome;
    outcome.asked = asked;
    outcome.no_data = true;
    End(outcome);
    return;
  }
  auto work = std::make_shared<Work>();
  work->page = std::move(page);
  work->result.outcome.asked = asked;
  const unsigned run = state_->run;
  std::weak_ptr<State> weak = state_;
  // The diagnosis reads every character: off the loop, as is the preparation
  // of the new text for the view.
  browser_.RunOffLoop(
      [work] {
        try {
          const bool asked = work->result.outcome.asked;
          work->result = DiagnoseShownPage(work->page);
          work->result.outcome.asked = asked;
          work->page = {};
          if (work->result.outcome.replaced) {
            work->body =
                Browser::PrepareBody(std::move(work->result.text_utf8));
          }
        } catch (...) {
          work->error = std::current_exception();
        }
      },
      [this, weak, run, work, address] {
        if (!State::Wanted(weak.lock(), run)) return;
        ResultArrived(address, *work);
      });
  end.Keep();
}

template <typename Browser>
void AutoRepairFlow<Browser>::ResultArrived(const std::string& address,
                                            Work& work) {
  repair_flow_detail::EndUnlessKept end(*state_);
  if (work.error) std::rethrow_exception(work.error);
  if (!StillShown(address)) return;
  const AutoRepairOutcome outcome = work.result.outcome;
  if (!outcome.replaced) {
    End(outcome);
    return;
  }
  const unsigned run = state_->run;
  std::weak_ptr<State> weak = state_;
  browser_.SetTitleAndBody(std::move(work.body),
                           [this, weak, run, outcome](std::string error) {
                             const std::shared_ptr<State> state = weak.lock();
                             if (!State::Wanted(state, run)) return;
                             state->End();
                             // Thrown into the browser's answer, which shows it
                             // in the error box.
                             if (!error.empty())
                               throw std::runtime_error(error);
                             if (told_) told_(outcome);
                           });
  end.Keep();
}

}  // namespace kaidoku
