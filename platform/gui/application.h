// The application object: initialises GTK, runs the main window's loop, and
// shows the standard error box for an exception that escapes a handler.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace kaidoku {

class TForm;

// What the window program's command line asks for.
struct StartOptions {
  // The address to open at start; "" for none.
  std::string address_utf8;
  // --auto: repair every page that loads, as far as it looks garbled.
  bool auto_repair = false;
  // Set when the run ends here, with this exit status: --help and --version
  // were answered, or the command line was wrong (the message is printed).
  int exit_status = -1;
};

// Reads `kaidoku [OPTION...] [URL]` as GLib programs read theirs: GTK's own
// options, --help, --version (printing `program` and `version`), --auto, and
// at most one address. Initialises GTK on the way.
StartOptions ReadCommandLine(int& argc, char**& argv, const char* program,
                             const char* version);

class TApplication {
 public:
  // Initialises GTK. GTK takes its own options (--display and the like) out
  // of argc/argv; the program reads nothing else from its command line.
  TApplication(int& argc, char**& argv);
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Shows `main_form` (see TForm::Show) and runs the loop until the user
  // closes it. The window is hidden then, and destroyed with its TForm.
  void Run(TForm& main_form);
};

// What the error box says when memory ran out.
inline constexpr char kOutOfMemoryMessage[] = "メモリーが足りません";

// Calls `handler`; an exception that leaves it is shown in the standard error
// box and goes no further, so the loop goes on. Every call from GTK or WebKit
// into the program goes through here.
void RunGuarded(const std::function<void()>& handler) noexcept;

// The standard error box: a modal message box with an error icon and
// `message_utf8`, over the main window. Returns at once; the box closes itself
// when answered.
void ShowErrorBox(const std::string& message_utf8);

}  // namespace kaidoku
