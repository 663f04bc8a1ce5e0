#include "cli/cli_error.h"

#include <cstring>

#include "platform/url_stream.h"

namespace kaidoku::cli {

// AddressForDisplay escapes no backslash, so a name shown once comes out the
// same when shown again.
std::string ShownName(std::string_view name) { return AddressForDisplay(name); }

CliError CliError::SystemFailure(const std::string& name, int errnum) {
  return Failure(ShownName(name) + ": " + std::strerror(errnum));
}

}  // namespace kaidoku::cli
