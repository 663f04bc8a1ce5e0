// kaidoku: the window program. Reads no command line of its own (GTK takes
// its standard options), and exits with 0 once the window is closed.
#include <cstdio>
#include <exception>

#include "app/unit1.h"
#include "platform/gui/application.h"
#include "repair/page_memory.h"

int main(int argc, char** argv) {
  kaidoku::KeepPageBuffersInHeap();
  kaidoku::TApplication application(argc, argv);
  try {
    kaidoku::TForm1 form;
    kaidoku::Form1 = &form;
    application.Run(form);
    kaidoku::Form1 = nullptr;
  } catch (const std::exception& error) {
    // Only a damaged build gets here: the stored layout could not be built.
    std::fprintf(stderr, "kaidoku: %s\n", error.what());
    return 1;
  }
  return 0;
}
