// The one repair that may write the page: 解読 1, 解読 2 and the automatic
// repair take turns, so that no two of them ever write the body one after
// the other from work started side by side. A repair takes the turn when it
// starts and the repair holding it is dropped (the later request wins); the
// turn is free again when the repair ends, however it ends. A repair's drop
// never throws.
#pragma once

#include <functional>

namespace kaidoku {

class RepairTurn {
 public:
  RepairTurn() = default;
  RepairTurn(const RepairTurn&) = delete;
  RepairTurn& operator=(const RepairTurn&) = delete;

  // Drops the repair holding the turn, if any (calls the `drop` it took the
  // turn with, which must end it and Give its turn back), and gives the turn
  // to the caller, to be dropped by `drop`. Returns the caller's ticket.
  unsigned Take(std::function<void()> drop);
  // The repair with `ticket` has ended. Nothing when another has taken the
  // turn since.
  void Give(unsigned ticket);
  // Drops the repair holding the turn (Esc, a new page).
  void Drop();
  bool Held() const { return holder_ != 0; }

  // Told true when the free turn is taken and false when it is free again;
  // not told while it passes from one repair to the next.
  void OnHeldChanged(std::function<void(bool held)> told) {
    told_ = std::move(told);
  }

 private:
  void Tell(bool held) {
    if (told_) told_(held);
  }

  unsigned holder_ = 0;  // 0: free
  unsigned last_ticket_ = 0;
  bool passing_ = false;  // inside Take, while the old holder is dropped
  std::function<void()> drop_;
  std::function<void(bool)> told_;
};

}  // namespace kaidoku
