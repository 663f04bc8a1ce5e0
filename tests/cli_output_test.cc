// Where the real kaidoku-repair binary writes: -o replaces a regular file
// whole or not at all (failing reads, interruption, read-only places), keeps
// its mode, writes devices and FIFOs in place; standard output reports its
// write errors. Real: the kaidoku-repair binary as a child process, files,
// pipes, a loopback TCP socket and signals. Faked: nothing; a failing read is
// a real directory or device.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "repair/byte_transforms.h"
#include "tests/cli_runner.h"
#include "tests/support/bytes.h"

namespace kaidoku::testing {
namespace {

using Names = std::vector<std::string>;

const std::string kDamaged = Hex("3C 70 3E C2 89 C3 B0 C2 93 C3 87 00");
const std::string kRepaired = Hex("3C 70 3E 89 F0 93 C7 20");

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

mode_t Mode(const std::string& path) { return Stat(path).st_mode & 07777; }

// Polls until `done` holds; false after 20 s.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The one entry of `dir` besides `known` that holds data: the temporary file
// of a replacement in progress.
bool TemporaryFileHasData(const TempDir& dir, const Names& known) {
  for (const std::string& name : dir.Entries()) {
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    struct stat st {};
    if (stat(dir.File(name).c_str(), &st) == 0 && st.st_size > 0) return true;
  }
  return false;
}

class CliOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = dir_.File("in.html");
    out_ = dir_.File("out.html");
    WriteFileBytes(in_, kDamaged);
  }

  TempDir dir_;
  std::string in_, out_;
};

TEST_F(CliOutputTest, ReplacesAnExistingFileKeepingItsMode) {
  for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0755}}) {
    WriteFileBytes(out_, "old content");
    ASSERT_EQ(chmod(out_.c_str(), mode), 0);
    const CliResult r = RunCli(CliCall({in_, "-o", out_}).WithUmask(077));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_BYTES_EQ(kRepaired, ReadFileBytes(out_));
    EXPECT_EQ(Mode(out_), mode);
    EXPECT_EQ(dir_.Entries(), (Names{"in.html", "out.html"}));
  }
}

TEST_F(CliOutputTest, NewFileTakesItsModeFromTheUmask) {
  struct Case {
    mode_t umask, mode;
  };
  for (const Case c : {Case{022, 0644}, Case{027, 0640}, Case{0, 0666}}) {
    unlink(out_.c_str());
    const CliResult r =
        RunCli(CliCall({"--sections", in_, "-o" + out_}).WithUmask(c.umask));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_BYTES_EQ(RepairGarbledSections(kDamaged), ReadFileBytes(out_));
    EXPECT_EQ(Mode(out_), c.mode);
  }
}

TEST_F(CliOutputTest, OutputMayBeTheInput) {
  const CliResult r = RunCli(CliCall({in_, "-o", in_}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_BYTES_EQ(kRepaired, ReadFileBytes(in_));
  EXPECT_EQ(dir_.Entries(), (Names{"in.html"}));
}

TEST_F(CliOutputTest, ThroughASymbolicLinkTheTargetIsReplaced) {
  WriteFileBytes(out_, "old");
  const std::string link = dir_.File("link.html");
  ASSERT_EQ(symlink("out.html", link.c_str()), 0);
  const CliResult r = RunCli(CliCall({in_, "-o", link}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(Stat(link).st_mode));
  EXPECT_BYTES_EQ(kRepaired, ReadFileBytes(out_));
  EXPECT_EQ(dir_.Entries(), (Names{"in.html", "link.html", "out.html"}));
}

TEST_F(CliOutputTest, ThroughADanglingLinkTheFileIsCreatedWhereItPoints) {
  const std::string link = dir_.File("link.html");
  ASSERT_EQ(symlink("new.html", link.c_str()), 0);
  const CliResult r = RunCli(CliCall({in_, "-o", link}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(Stat(link).st_mode)) << "the link stays a link";
  EXPECT_BYTES_EQ(kRepaired, ReadFileBytes(dir_.File("new.html")));
  EXPECT_EQ(dir_.Entries(), (Names{"in.html", "link.html", "new.html"}));
}

TEST_F(CliOutputTest, UnreadableInputLeavesOutputUntouched) {
  WriteFileBytes(out_, "old");
  const std::string sub = dir_.File("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // A directory opens but fails at the first read, after the replacement
  // file exists; a missing input fails before.
  for (const std::string& input : {sub, dir_.File("missing.html")}) {
    for (const std::string& target : {out_, dir_.File("new.html")}) {
      const CliResult r = RunCli(CliCall({input, "-o", target}));
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(r.err.starts_with("kaidoku-repair: " + input + ": "))
          << r.err;
      EXPECT_EQ(ReadFileBytes(out_), "old");
      EXPECT_EQ(dir_.Entries(), (Names{"in.html", "out.html", "sub"}));
    }
  }
}

// A read that fails after a megabyte has been repaired and written: the
// input is a TCP connection that the peer resets.
TEST_F(CliOutputTest, ReadFailingMidwayLeavesOutputUntouched) {
  WriteFileBytes(out_, "old");
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), length), 0);
  const int child_end = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(child_end, 0);
  close(listener);

  CliProcess child(CliCall({"-o", out_}).WithStdin(child_end));
  close(child_end);
  const std::string chunk(1 << 20, 'a');
  ASSERT_EQ(send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(chunk.size()));
  EXPECT_TRUE(WaitUntil([&] {
    return TemporaryFileHasData(dir_, {"in.html", "out.html"});
  }));
  const linger reset{1, 0};  // close with RST rather than FIN
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(peer);

  const CliResult r = child.Finish();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "kaidoku-repair: standard input: Connection reset by peer\n");
  EXPECT_EQ(ReadFileBytes(out_), "old");
  EXPECT_EQ(dir_.Entries(), (Names{"in.html", "out.html"}));
}

TEST_F(CliOutputTest, InterruptedRunLeavesOutputUntouched) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    WriteFileBytes(out_, "old");
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    CliProcess child(CliCall({"-o", out_}).WithStdin(pipe_fds[0]));
    close(pipe_fds[0]);
    const std::string chunk(100000, 'a');
    ASSERT_EQ(write(pipe_fds[1], chunk.data(), chunk.size()),
              static_cast<ssize_t>(chunk.size()));
    EXPECT_TRUE(WaitUntil([&] {
      return TemporaryFileHasData(dir_, {"in.html", "out.html"});
    }));
    kill(child.pid(), signal_number);
    const CliResult r = child.Finish();
    close(pipe_fds[1]);
    EXPECT_EQ(r.signal, signal_number);
    EXPECT_EQ(ReadFileBytes(out_), "old");
    EXPECT_EQ(dir_.Entries(), (Names{"in.html", "out.html"}));
  }
}

TEST_F(CliOutputTest, ReadOnlyDirectoryIsReportedAndGetsNothing) {
  const std::string locked = dir_.File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  const std::string target = locked + "/out.html";
  const CliResult r = RunCli(CliCall({in_, "-o", target}).Unprivileged());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "kaidoku-repair: " + target +
                       ": cannot create a temporary file in " + locked +
                       ": Permission denied\n");
  EXPECT_EQ(rmdir(locked.c_str()), 0) << "the directory must be left empty";
}

TEST_F(CliOutputTest, ReadOnlyFileIsNotReplaced) {
  // The directory allows a rename; the file itself forbids writing.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  WriteFileBytes(out_, "old");
  ASSERT_EQ(chmod(out_.c_str(), 0444), 0);
  const CliResult r = RunCli(CliCall({in_, "-o", out_}).Unprivileged());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "kaidoku-repair: " + out_ + ": Permission denied\n");
  EXPECT_EQ(ReadFileBytes(out_), "old");
  EXPECT_EQ(dir_.Entries(), (Names{"in.html", "out.html"}));
}

TEST_F(CliOutputTest, ReplacementKeepsTheOwner) {
  if (!RunningAsRoot()) GTEST_SKIP() << "only root can give a file away";
  WriteFileBytes(out_, "old");
  ASSERT_EQ(chown(out_.c_str(), kNobody, kNobody), 0);
  const CliResult r = RunCli(CliCall({in_, "-o", out_}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Stat(out_).st_uid, kNobody);
  EXPECT_EQ(Stat(out_).st_gid, kNobody);
}

// Under root, where a faulty build could rename over the system's own
// /dev/null, the test makes its own null and full devices; otherwise /dev is
// out of reach of a rename anyway.
std::string DeviceNode(const TempDir& dir, const char* name, dev_t device) {
  if (!RunningAsRoot()) return std::string("/dev/") + name;
  const std::string path = dir.File(name);
  EXPECT_EQ(mknod(path.c_str(), S_IFCHR | 0666, device), 0) << path;
  return path;
}

TEST_F(CliOutputTest, DevicesAreWrittenNotReplaced) {
  const std::string null = DeviceNode(dir_, "null", makedev(1, 3));
  const std::string full = DeviceNode(dir_, "full", makedev(1, 7));

  const CliResult to_null = RunCli(CliCall({in_, "-o", null}));
  EXPECT_EQ(to_null.exit_code, 0) << to_null.err;
  EXPECT_TRUE(S_ISCHR(Stat(null).st_mode));

  const CliResult to_full = RunCli(CliCall({in_, "-o", full}));
  EXPECT_EQ(to_full.exit_code, 1);
  EXPECT_EQ(to_full.err, "kaidoku-repair: write error on " + full +
                             ": No space left on device\n");
  EXPECT_TRUE(S_ISCHR(Stat(full).st_mode));
}

TEST_F(CliOutputTest, FifoIsWrittenNotReplaced) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Our read end is open before the child starts, so its open for writing
  // does not wait, and the few bytes wait in the pipe for us.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const CliResult r = RunCli(CliCall({in_, "-o", fifo}));
  char buffer[64];
  const ssize_t n = read(reader, buffer, sizeof buffer);
  close(reader);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_GE(n, 0);
  EXPECT_BYTES_EQ(kRepaired, std::string(buffer, static_cast<std::size_t>(n)));
  EXPECT_TRUE(S_ISFIFO(Stat(fifo).st_mode));
}

TEST_F(CliOutputTest, DirectoryAsOutputIsAnError) {
  const CliResult r = RunCli(CliCall({in_, "-o", dir_.path()}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "kaidoku-repair: " + dir_.path() + ": Is a directory\n");
}

// With descriptor 0 closed, the replacement file must not become "standard
// input" and be read back as an empty page.
TEST_F(CliOutputTest, ClosedStandardInputLeavesOutputUntouched) {
  WriteFileBytes(out_, "old");
  const CliResult r = RunCli(CliCall({"-o", out_}).WithClosedStdin());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "kaidoku-repair: standard input: Bad file descriptor\n");
  EXPECT_EQ(ReadFileBytes(out_), "old");
  EXPECT_EQ(dir_.Entries(), (Names{"in.html", "out.html"}));
}

TEST_F(CliOutputTest, StandardOutputWriteErrors) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  close(pipe_fds[0]);  // nobody will ever read
  const CliResult broken = RunCli(CliCall({in_}).WithStdout(pipe_fds[1]));
  close(pipe_fds[1]);
  // As `cat f | head -c 10` ends: by the signal, without a message.
  EXPECT_EQ(broken.signal, SIGPIPE);
  EXPECT_EQ(broken.err, "");

  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  const CliResult no_space = RunCli(CliCall({in_}).WithStdout(full));
  close(full);
  EXPECT_EQ(no_space.exit_code, 1);
  EXPECT_EQ(no_space.err,
            "kaidoku-repair: write error on standard output: No space left "
            "on device\n");

  const CliResult closed = RunCli(CliCall({in_}).WithClosedStdout());
  EXPECT_EQ(closed.exit_code, 1);
  EXPECT_EQ(closed.err,
            "kaidoku-repair: write error on standard output: Bad file "
            "descriptor\n");
}

// `kaidoku-repair f >> f` would read its own output back without end.
TEST_F(CliOutputTest, InputThatIsAlsoStandardOutputIsRefused) {
  for (const int flags : {O_WRONLY | O_APPEND, O_WRONLY}) {
    const int fd = open(in_.c_str(), flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Without the refusal the run would not end: bound it.
    const CliResult r = RunCli(
        CliCall({in_}).WithStdout(fd).WithTimeout(std::chrono::seconds(5)));
    close(fd);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("use -o"), std::string::npos) << r.err;
    EXPECT_BYTES_EQ(kDamaged, ReadFileBytes(in_));
  }
}

}  // namespace
}  // namespace kaidoku::testing
