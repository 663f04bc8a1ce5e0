#include "cli/output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/cli_error.h"
#include "cli/unique_fd.h"

namespace kaidoku::cli {
namespace {

void WriteAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor handed down to us: wait until it drains.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) {
        throw CliError::Failure("write error on " + name + ": " +
                                std::strerror(errno));
      }
    } else if (errno == EPIPE) {
      // The reader has all it wanted (`| head`): end as any filter ends
      // then, by the signal, without a word.
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
    } else if (errno != EINTR) {
      throw CliError::Failure("write error on " + name + ": " +
                              std::strerror(errno));
    }
  }
}

class StandardOutput final : public OutputSink {
 public:
  void Write(std::string_view bytes) override {
    WriteAll(STDOUT_FILENO, bytes, "standard output");
  }
  void Commit() override {}
};

// A device, FIFO or terminal named by -o: written in place, never replaced.
class DirectFile final : public OutputSink {
 public:
  DirectFile(UniqueFd fd, const std::string& path)
      : fd_(std::move(fd)), path_(ShownName(path)) {}

  void Write(std::string_view bytes) override {
    WriteAll(fd_.get(), bytes, path_);
  }
  void Commit() override {
    if (const int error = fd_.Close(); error != 0) {
      throw CliError::Failure("write error on " + path_ + ": " +
                              std::strerror(error));
    }
  }

 private:
  UniqueFd fd_;
  std::string path_;  // as messages show it
};

// Removes the temporary file of an unfinished replacement when the run is
// ended by a signal, so that an interrupted run leaves nothing behind.
namespace interrupt_cleanup {

volatile std::sig_atomic_t armed = 0;
const char* volatile temp_path = nullptr;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void OnSignal(int signal_number) {
  if (armed) unlink(temp_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void Arm(const char* path) {
  temp_path = path;
  armed = 1;
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal_number : kSignals) {
    struct sigaction old {};
    sigaction(signal_number, nullptr, &old);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

void Disarm() { armed = 0; }

}  // namespace interrupt_cleanup

// A regular file replaced by rename: the new content is written to a
// temporary file in the same directory, which takes the place of the old file
// only on Commit, once it is complete and on disk.
class ReplacementFile final : public OutputSink {
 public:
  ReplacementFile(const std::string& path, std::string target, std::string temp,
                  UniqueFd fd)
      : shown_(ShownName(path)),
        target_(std::move(target)),
        temp_(std::move(temp)),
        fd_(std::move(fd)) {
    interrupt_cleanup::Arm(temp_.c_str());
  }

  ~ReplacementFile() override {
    if (committed_) return;
    fd_.Close();  // the content is being thrown away; its errors do not matter
    unlink(temp_.c_str());
    interrupt_cleanup::Disarm();
  }

  // Gives the new file the permission bits `mode` and, where it replaces
  // `existing`, that file's owner and group as far as we may set them.
  void TakeOver(mode_t mode, const struct stat* existing) {
    if (existing != nullptr &&
        (existing->st_uid != geteuid() || existing->st_gid != getegid())) {
      // Only root may give a file away, and only to a group one belongs to;
      // otherwise the replacement belongs to whoever rewrote it, as with any
      // newly written file.
      if (fchown(fd_.get(), existing->st_uid, existing->st_gid) != 0 &&
          fchown(fd_.get(), -1, existing->st_gid) != 0) {
        // Neither could be kept; nothing is lost that a new file would have.
      }
    }
    // After fchown, which may clear mode bits.
    if (fchmod(fd_.get(), mode) != 0) Fail(errno);
  }

  void Write(std::string_view bytes) override {
    WriteAll(fd_.get(), bytes, shown_);
  }

  void Commit() override {
    if (fsync(fd_.get()) != 0) Fail(errno);
    if (const int error = fd_.Close(); error != 0) Fail(error);
    if (rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
    committed_ = true;
    interrupt_cleanup::Disarm();
    SyncDirectory();
  }

 private:
  [[noreturn]] void Fail(int errnum) {
    throw CliError::Failure("write error on " + shown_ + ": " +
                            std::strerror(errnum));
  }

  // Makes the rename itself durable. Best effort: the file is complete and
  // already in place; should the entry be lost in a crash, the old content
  // would remain, which is the state before the run.
  void SyncDirectory() {
    const std::size_t slash = target_.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : target_.substr(0, slash + 1);
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) static_cast<void>(fsync(fd.get()));
  }

  std::string shown_;   // the path as the user gave it, as messages show it
  std::string target_;  // the file renamed over
  std::string temp_;
  UniqueFd fd_;
  bool committed_ = false;
};

mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::unique_ptr<OutputSink> OpenDirect(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd) throw CliError::SystemFailure(path, errno);
  return std::make_unique<DirectFile>(std::move(fd), path);
}

std::unique_ptr<OutputSink> OpenReplacement(const std::string& path,
                                            const struct stat* existing) {
  std::string target = path;
  mode_t mode = CreationMode();
  if (existing != nullptr) {
    // Replace the file a symbolic link points to, not the link.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) throw CliError::SystemFailure(path, errno);
    target = resolved;
    std::free(resolved);
    // The rename would succeed on a file we may not write to, as long as the
    // directory allows it; refuse as writing into it would.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      throw CliError::SystemFailure(path, errno);
    }
    // Writing to a file makes the kernel drop its set-user-ID and
    // set-group-ID bits; the replacement does not carry them over either.
    mode = existing->st_mode & 0777;
  }

  const std::size_t slash = target.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) throw CliError::SystemFailure(path, EISDIR);

  // A hidden name beside the target, short enough for any file system.
  std::string temp = dir + "." + base.substr(0, 200) + ".XXXXXX";
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    throw CliError::Failure(
        ShownName(path) + ": cannot create a temporary file in " +
        ShownName(dir.empty()       ? std::string(".")
                  : dir.size() == 1 ? dir
                                    : dir.substr(0, dir.size() - 1)) +
        ": " + std::strerror(error));
  }
  auto sink =
      std::make_unique<ReplacementFile>(path, target, temp, std::move(fd));
  sink->TakeOver(mode, existing);
  return sink;
}

}  // namespace

std::unique_ptr<OutputSink> OpenStandardOutput(const InputSource& input) {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
      input.RegularFile() == FileId{st.st_dev, st.st_ino}) {
    throw CliError::Failure(input.Name() +
                            ": the input is also standard output; use -o to "
                            "rewrite a file in place");
  }
  return std::make_unique<StandardOutput>();
}

void WriteStandardOutput(std::string_view bytes) {
  WriteAll(STDOUT_FILENO, bytes, "standard output");
}

// Where a symbolic link whose target does not exist points: the new file
// goes there, as a shell's `>` would put it, and the link stays.
std::string DanglingLinkTarget(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = readlink(at.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      throw CliError::SystemFailure(path, n < 0 ? errno : ENAMETOOLONG);
    }
    target.resize(static_cast<std::size_t>(n));
    if (!target.starts_with('/')) {
      const std::size_t slash = at.rfind('/');
      if (slash != std::string::npos) target = at.substr(0, slash + 1) + target;
    }
    at = std::move(target);
  }
  throw CliError::SystemFailure(path, ELOOP);
}

std::unique_ptr<OutputSink> OpenOutputFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return OpenDirect(path);
    return OpenReplacement(path, &st);
  }
  if (errno != ENOENT) throw CliError::SystemFailure(path, errno);
  return OpenReplacement(DanglingLinkTarget(path), nullptr);
}

}  // namespace kaidoku::cli
