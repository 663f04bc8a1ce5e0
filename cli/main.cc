// kaidoku-repair: the window's two repairs, and the automatic one, for files
// and pipes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <string>

#include "cli/cli_error.h"
#include "cli/input.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/pipeline.h"
#include "repair/transform_kernels.h"

namespace kaidoku::cli {
namespace {

constexpr const char* kProgram = "kaidoku-repair";

// A standard descriptor that came closed is taken by /dev/null opened the
// wrong way round, so that using it still fails (as on a closed descriptor)
// while no file we open lands on it: a replacement file opened as descriptor
// 0 would otherwise be read back as the input, or as descriptor 2 receive our
// error messages.
void OccupyClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open returns the lowest free descriptor, which is this one.
      static_cast<void>(open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY));
    }
  }
}

int Run(std::span<const char* const> args) {
  const Options options = ParseOptions(args);
  switch (options.action) {
    case Action::kHelp:
      WriteStandardOutput(HelpText());
      return 0;
    case Action::kVersion:
      WriteStandardOutput(std::string(kProgram) + " " + KAIDOKU_VERSION + "\n");
      return 0;
    case Action::kRepair:
      break;
  }
  // Chosen now, so that a KAIDOKU_KERNEL the CPU cannot run is reported
  // before any output.
  ActiveKernel();
  auto converter = MakeOutputConverter(options);
  // The input first: a missing input must leave OUTPUT untouched.
  auto input = OpenInput(options.input);
  auto sink = options.output && *options.output != "-"
                  ? OpenOutputFile(*options.output)
                  : OpenStandardOutput(*input);
  auto stream = MakeRepairStream(options, *input);
  RunPipeline(*input, *stream, converter.get(), *sink);
  return 0;
}

}  // namespace
}  // namespace kaidoku::cli

int main(int argc, char** argv) {
  using namespace kaidoku::cli;
  OccupyClosedStandardDescriptors();
  // A reader that goes away is seen as EPIPE where the write happens, which
  // ends the run as SIGPIPE would have, once nothing is left to clean up.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return Run(argc > 0 ? std::span<const char* const>(argv + 1, argc - 1)
                        : std::span<const char* const>());
  } catch (const CliError& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    if (error.show_usage()) std::fputs(UsageText(), stderr);
    return error.exit_status();
  } catch (const std::exception& error) {
    // Out of memory, in practice.
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return 1;
  }
}
