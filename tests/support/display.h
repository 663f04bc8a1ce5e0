// Programs that need an X display (the window tests, the window benchmark)
// run themselves again under scripts/with-display, which starts a private
// Xvfb, when they were started without one. Needs KAIDOKU_SOURCE_DIR.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kaidoku::testing {

// True in the program that was started again: it must not start again.
inline bool RestartedUnderDisplay() {
  return std::getenv("KAIDOKU_NO_REEXEC") != nullptr;
}

// Replaces this process by the same program run under scripts/with-display
// with the same arguments. Returns 1 only when that could not be done.
inline int RestartUnderDisplay(int argc, char** argv) {
  setenv("KAIDOKU_NO_REEXEC", "1", 1);
  std::string script = KAIDOKU_SOURCE_DIR "/scripts/with-display";
  std::vector<char*> args{script.data()};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(script.c_str(), args.data());
  std::perror("with-display");
  return 1;
}

}  // namespace kaidoku::testing
