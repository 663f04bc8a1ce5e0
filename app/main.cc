// kaidoku: the window program. `kaidoku [URL]` opens URL at start; GTK's
// standard options, --help and --version as any GLib program. Exits with 0
// once the window is closed.
#include <cstdio>
#include <exception>

#include "app/page_buffers.h"
#include "app/unit1.h"
#include "platform/gui/application.h"
#include "repair/transform_kernels.h"

int main(int argc, char** argv) {
  kaidoku::KeepPageBuffersInHeap();
  const kaidoku::StartOptions options =
      kaidoku::ReadCommandLine(argc, argv, "kaidoku", KAIDOKU_VERSION);
  if (options.exit_status >= 0) return options.exit_status;
  // The repairs' kernel is chosen at start, where a KAIDOKU_KERNEL the CPU
  // cannot run is reported.
  kaidoku::ActiveKernel();
  kaidoku::TApplication application(argc, argv);
  try {
    kaidoku::TForm1 form;
    kaidoku::Form1 = &form;
    // --auto holds for this run; the menu's check item is what is kept.
    if (options.auto_repair) form.SetAutoRepair(true, false);
    if (!options.address_utf8.empty()) form.OpenAtStart(options.address_utf8);
    application.Run(form);
    kaidoku::Form1 = nullptr;
  } catch (const std::exception& error) {
    // Only a damaged build gets here: the stored layout could not be built.
    std::fprintf(stderr, "kaidoku: %s\n", error.what());
    return 1;
  }
  return 0;
}
