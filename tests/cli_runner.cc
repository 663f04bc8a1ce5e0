#include "tests/cli_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kaidoku::testing {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
}

void MakePipe(int fds[2]) { Check(pipe2(fds, O_CLOEXEC) == 0, "pipe2"); }

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const CliCall& call, int in, int out, int err,
                            char* const* argv) {
  signal(SIGPIPE, SIG_DFL);
  if (call.close_stdin) {
    close(0);
  } else if (dup2(in, 0) < 0) {
    _exit(126);
  }
  if (call.close_stdout) {
    close(1);
  } else if (dup2(out, 1) < 0) {
    _exit(126);
  }
  if (dup2(err, 2) < 0) _exit(126);
  if (call.umask) umask(*call.umask);
  if (call.unprivileged && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0) {
      _exit(126);
    }
  }
  execv(argv[0], argv);
  // Say why, so that a test does not fail on a bare 127 with an empty stderr.
  constexpr char kCannotRun[] = "test runner: cannot execute ";
  (void)!write(2, kCannotRun, sizeof kCannotRun - 1);
  (void)!write(2, argv[0], strlen(argv[0]));
  (void)!write(2, "\n", 1);
  _exit(127);
}

// A copy of the binary that "nobody" can execute wherever the checkout lives:
// a build tree inside a directory only its owner may enter (as `mktemp -d`
// makes, or /root) is out of reach once the child has dropped to "nobody".
class UnprivilegedCopy {
 public:
  UnprivilegedCopy() : path_(dir_.File("kaidoku-repair")) {
    std::filesystem::copy_file(CliPath(), path_);
    Check(chmod(path_.c_str(), 0755) == 0, "chmod");
  }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;  // 0755, under the system's temporary directory
  std::string path_;
};

// The program a call runs: the build's binary, or its reachable copy when
// the child will run as "nobody".
std::string ProgramFor(const CliCall& call) {
  if (!call.unprivileged || geteuid() != 0) return CliPath();
  static const UnprivilegedCopy copy;  // removed at exit
  return copy.path();
}

}  // namespace

const char* CliPath() { return KAIDOKU_REPAIR_PATH; }

bool RunningAsRoot() { return geteuid() == 0; }

CliProcess::CliProcess(const CliCall& call)
    : input_(call.input), timeout_(call.timeout) {
  // A child that exits before reading its input (a refused command line)
  // makes our write fail with EPIPE, which Finish handles; the signal that
  // comes with it would otherwise end the test program, as it did on a busy
  // machine. The child gets the default action back before exec.
  signal(SIGPIPE, SIG_IGN);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2];
  if (call.stdin_fd < 0) MakePipe(in);
  if (call.stdout_fd < 0) MakePipe(out);
  MakePipe(err);

  std::vector<std::string> args{ProgramFor(call)};
  args.insert(args.end(), call.args.begin(), call.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  Check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    ExecChild(call, call.stdin_fd >= 0 ? call.stdin_fd : in[0],
              call.stdout_fd >= 0 ? call.stdout_fd : out[1], err[1],
              argv.data());
  }
  if (call.stdin_fd < 0) {
    close(in[0]);
    in_ = in[1];
  }
  if (call.stdout_fd < 0) {
    close(out[1]);
    out_ = out[0];
  }
  close(err[1]);
  err_ = err[0];
}

CliProcess::~CliProcess() {
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

CliResult CliProcess::Finish() {
  CliResult result;
  std::size_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  if (in_ >= 0 && input_.empty()) {
    close(in_);
    in_ = -1;
  }
  if (in_ >= 0) fcntl(in_, F_SETFL, O_NONBLOCK);
  while (in_ >= 0 || out_ >= 0 || err_ >= 0) {
    pollfd fds[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = poll(fds, 3, std::max<int>(0, left.count()));
    if (ready < 0) {
      Check(errno == EINTR, "poll");
      continue;
    }
    if (ready == 0 && !result.timed_out) {
      // A run without end: stop it, and let the test see a killed child.
      result.timed_out = true;
      kill(pid_, SIGKILL);
      deadline = std::chrono::steady_clock::time_point::max();
      continue;
    }
    if (fds[0].revents != 0) {
      const ssize_t n =
          write(in_, input_.data() + written, input_.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // The child may stop reading early (an error): stop feeding it.
      if (written == input_.size() || (n < 0 && errno != EAGAIN)) {
        close(in_);
        in_ = -1;
      }
    }
    for (int i : {1, 2}) {
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 1 ? result.out : result.err).append(buffer, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 1 ? out_ : err_) = -1;
      }
    }
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid_, &status, 0, &usage) < 0) Check(errno == EINTR, "wait4");
  pid_ = -1;
  result.peak_memory_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

CliResult RunCli(const CliCall& call) { return CliProcess(call).Finish(); }

TempDir::TempDir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "kaidoku-cli-XXXXXX").string();
  Check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  path_ = tmpl;
  // Open to the unprivileged children; single tests narrow it down.
  Check(chmod(path_.c_str(), 0755) == 0, "chmod");
}

TempDir::~TempDir() {
  std::error_code ignored;  // a leftover directory in /tmp harms nothing
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace kaidoku::testing
