// The failures that end a run of kaidoku-repair, each with its exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kaidoku::cli {

// A name from the command line (a path, an address, an option) as a message
// shows it: the password of an address as "***", control characters such as
// a line break escaped (\r, \n, \xHH), so that the message stays one line
// and tells no secret.
std::string ShownName(std::string_view name);

class CliError : public std::runtime_error {
 public:
  // Bad command line: the message, then the usage, exit 2.
  static CliError Usage(const std::string& message) {
    return CliError(message, 2, true);
  }
  // A well-formed request this tool does not serve (another address
  // scheme, an unknown code page): the message, then the usage, exit 2.
  static CliError Refusal(const std::string& message) {
    return CliError(message, 2, true);
  }
  // Reading, writing or the file system failed: exit 1.
  static CliError Failure(const std::string& message) {
    return CliError(message, 1, false);
  }
  // "NAME: strerror(errnum)", exit 1, NAME shown as ShownName shows it.
  static CliError SystemFailure(const std::string& name, int errnum);

  int exit_status() const { return exit_status_; }
  bool show_usage() const { return show_usage_; }

 private:
  CliError(const std::string& message, int exit_status, bool show_usage)
      : std::runtime_error(message),
        exit_status_(exit_status),
        show_usage_(show_usage) {}

  int exit_status_;
  bool show_usage_;
};

}  // namespace kaidoku::cli
