// Running the GLib main loop until something happens, bounded by a time-out:
// for the window tests and the window benchmark, which link GTK themselves.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace kaidoku::testing {

inline constexpr int kWaitMs = 10000;

// Runs the default main context until `done()` holds or `timeout_ms` passes;
// returns whether it holds.
inline bool RunUntil(const std::function<bool()>& done,
                     int timeout_ms = kWaitMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Wakes the loop now and then so that the deadline is seen.
  const guint ticker = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(ticker);
  return held;
}

}  // namespace kaidoku::testing
