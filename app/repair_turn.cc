#include "app/repair_turn.h"

#include <utility>

namespace kaidoku {

unsigned RepairTurn::Take(std::function<void()> drop) {
  const bool was_free = holder_ == 0;
  if (!was_free) {
    // The holder's drop gives the turn back; it is taken over all the same
    // if it does not.
    passing_ = true;
    std::exchange(drop_, nullptr)();
    passing_ = false;
  }
  holder_ = ++last_ticket_;
  if (holder_ == 0) holder_ = ++last_ticket_;  // 0 means free
  drop_ = std::move(drop);
  if (was_free) Tell(true);
  return holder_;
}

void RepairTurn::Give(unsigned ticket) {
  if (ticket == 0 || ticket != holder_) return;
  holder_ = 0;
  // Released after the holder is cleared: the function may be the caller's
  // own.
  std::function<void()> released = std::exchange(drop_, nullptr);
  if (!passing_) Tell(false);
}

void RepairTurn::Drop() {
  if (holder_ == 0) return;
  std::function<void()> drop = std::exchange(drop_, nullptr);
  drop();
  // A drop that did not give the turn back frees it all the same.
  if (holder_ != 0) {
    holder_ = 0;
    Tell(false);
  }
}

}  // namespace kaidoku
