#include "cli/cli_error.h"

#include <cstring>

namespace kaidoku::cli {

CliError CliError::SystemFailure(const std::string& name, int errnum) {
  return Failure(name + ": " + std::strerror(errnum));
}

}  // namespace kaidoku::cli
