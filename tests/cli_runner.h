// Runs the real kaidoku-repair binary as a child process for the tests:
// standard input from given bytes (or a given descriptor), standard output
// and standard error captured (or output sent to a given descriptor).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kaidoku::testing {

// One run: the arguments after the program name, and how the child's
// standard descriptors are set up.
struct CliCall {
  explicit CliCall(std::vector<std::string> arguments = {})
      : args(std::move(arguments)) {}

  // Bytes written to the child's standard input (through a pipe).
  CliCall& WithInput(std::string bytes) {
    input = std::move(bytes);
    return *this;
  }
  // This descriptor as standard input, instead of the pipe.
  CliCall& WithStdin(int fd) {
    stdin_fd = fd;
    return *this;
  }
  // This descriptor as standard output, instead of capturing it.
  CliCall& WithStdout(int fd) {
    stdout_fd = fd;
    return *this;
  }
  CliCall& WithClosedStdin() {
    close_stdin = true;
    return *this;
  }
  CliCall& WithClosedStdout() {
    close_stdout = true;
    return *this;
  }
  // Runs as user and group "nobody" when the tests run as root, so that
  // permissions are enforced (from a copy of the binary that "nobody" can
  // reach); changes nothing otherwise.
  CliCall& Unprivileged() {
    unprivileged = true;
    return *this;
  }
  CliCall& WithUmask(mode_t mask) {
    umask = mask;
    return *this;
  }
  // How long the child may run before it is killed.
  CliCall& WithTimeout(std::chrono::milliseconds limit) {
    timeout = limit;
    return *this;
  }

  std::vector<std::string> args;
  std::string input;
  int stdin_fd = -1;
  int stdout_fd = -1;
  bool close_stdin = false;
  bool close_stdout = false;
  bool unprivileged = false;
  std::optional<mode_t> umask;
  std::chrono::milliseconds timeout{120000};
};

struct CliResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;  // killed for running past its timeout
  std::string out;
  std::string err;
  long peak_memory_kib = 0;  // the child's largest resident set
};

// The path of the binary under test.
const char* CliPath();

// A started child. Finish() feeds its input, collects its output and waits.
class CliProcess {
 public:
  explicit CliProcess(const CliCall& call);
  ~CliProcess();  // kills a child that was not finished
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t pid() const { return pid_; }
  CliResult Finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;  // our ends of the pipes
  std::string input_;
  std::chrono::milliseconds timeout_;
};

CliResult RunCli(const CliCall& call);

// A directory under the system's temporary directory, removed with its
// content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Entries() const;  // names, sorted

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

bool RunningAsRoot();
// The user and group the children run as with `unprivileged` under root.
constexpr uid_t kNobody = 65534;

}  // namespace kaidoku::testing
