// A hostile server on 127.0.0.1 against the download and kaidoku-repair: a
// body that trickles in, one that never ends, a giant header, a page far
// larger than memory should need, addresses with secrets and line breaks.
// Real: libcurl, the loopback server, the kaidoku-repair binary. Faked:
// nothing; the time limits are shortened where the download takes them as a
// request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/download.h"
#include "platform/url_stream.h"
#include "tests/cli_runner.h"
#include "tests/support/loopback_server.h"

namespace kaidoku::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";

// Sends `piece` every `interval` until the client goes away (at most a
// minute, so that a test that fails still ends).
HttpHandler Dripping(std::string piece, milliseconds interval) {
  return [piece, interval](const HttpRequest&, HttpResponder& r) {
    if (!r.Send(kHead)) return;
    const auto end = Clock::now() + std::chrono::minutes(1);
    while (Clock::now() < end && r.Send(piece)) {
      std::this_thread::sleep_for(interval);
    }
  };
}

struct Timed {
  DownloadResult result;
  milliseconds took;
};

Timed TimedDownload(const std::string& url, const UrlRequest& request) {
  const auto start = Clock::now();
  DownloadResult result = DownloadUrlBytesWithReason(url, request);
  return {std::move(result),
          std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

TEST(HostileServerTest, ATrickleBelowTheRateFloorIsAbandoned) {
  LoopbackServer server;
  server.Handle("/trickle", Dripping("xx", milliseconds(500)));  // 4 B/s
  UrlRequest request;
  request.stall_limit = std::chrono::seconds(2);
  const Timed t = TimedDownload(server.Url("/trickle"), request);
  EXPECT_FALSE(t.result.ok());
  EXPECT_EQ(t.result.bytes, "") << "nothing of a page cut short";
  EXPECT_NE(t.result.error_utf8.find("too slow"), std::string::npos)
      << t.result.error_utf8;
  EXPECT_LT(t.took, std::chrono::seconds(15));
}

TEST(HostileServerTest, AFastBodyWithoutEndStopsAtTheDeadline) {
  LoopbackServer server;
  // 64 KiB every 10 ms: far above the rate floor, and never done.
  server.Handle("/endless",
                Dripping(std::string(64 * 1024, 'x'), milliseconds(10)));
  UrlRequest request;
  request.deadline = milliseconds(1500);
  const Timed t = TimedDownload(server.Url("/endless"), request);
  EXPECT_FALSE(t.result.ok());
  EXPECT_NE(t.result.error_utf8.find("timed out"), std::string::npos)
      << t.result.error_utf8;
  EXPECT_GE(t.took, milliseconds(1400));
  EXPECT_LT(t.took, std::chrono::seconds(10));
}

TEST(HostileServerTest, ACancelledDownloadEndsSoon) {
  LoopbackServer server;
  server.Handle("/stall", [](const HttpRequest&, HttpResponder& r) {
    r.Send(kHead);
    r.Stall();
  });
  std::atomic<bool> cancelled{false};
  UrlRequest request;
  request.cancelled = &cancelled;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(300));
    cancelled = true;
  });
  const Timed t = TimedDownload(server.Url("/stall"), request);
  canceller.join();
  EXPECT_EQ(t.result.error_utf8, "cancelled");
  EXPECT_LT(t.took, std::chrono::seconds(5));
}

// libcurl reports a header past its limit as CURLE_OUT_OF_MEMORY: a bad
// response, said as such, not a lack of memory of ours.
TEST(HostileServerTest, AGiantHeaderIsAFailedDownloadNotLackOfMemory) {
  LoopbackServer server;
  server.Handle("/header", [](const HttpRequest&, HttpResponder& r) {
    r.Send("HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'a') +
           "\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
  });
  DownloadResult result;
  EXPECT_NO_THROW(result = DownloadUrlBytesWithReason(server.Url("/header")));
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.error_utf8, "response header too large");

  const CliResult r = RunCli(CliCall({server.Url("/header")}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "kaidoku-repair: " + server.Url("/header") +
                       ": response header too large\n");
  EXPECT_EQ(r.out, "");
}

// An address streams through kaidoku-repair like a file: its memory does not
// grow with the page.
TEST(HostileServerTest, ALargePageFromAnAddressTakesLittleMemory) {
  constexpr std::size_t kSize = 96u << 20;
  LoopbackServer server;
  server.Handle("/large", [](const HttpRequest&, HttpResponder& r) {
    if (!r.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) +
                "\r\nConnection: close\r\n\r\n")) {
      return;
    }
    const std::string piece(1 << 20, 'x');
    for (std::size_t sent = 0; sent < kSize; sent += piece.size()) {
      if (!r.Send(piece)) return;
    }
  });
  TempDir dir;
  const CliResult r =
      RunCli(CliCall({server.Url("/large"), "-o", "/dev/null"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // AddressSanitizer's shadow and quarantine cost a few MiB more; either
  // bound stays far below the 96 MiB page.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kBoundKib = 48 * 1024;
#else
  constexpr long kBoundKib = 32 * 1024;
#endif
  EXPECT_LT(r.peak_memory_kib, kBoundKib) << "KiB at the peak";
}

TEST(HostileServerTest, MessagesShowNeitherPasswordsNorRawLineBreaks) {
  const std::string port = std::to_string(ClosedLoopbackPort());
  const CliResult secret =
      RunCli(CliCall({"http://user:s3cret@127.0.0.1:" + port + "/"}));
  EXPECT_EQ(secret.exit_code, 1);
  EXPECT_EQ(secret.err.find("s3cret"), std::string::npos) << secret.err;
  EXPECT_NE(secret.err.find("user:***@127.0.0.1"), std::string::npos)
      << secret.err;

  const CliResult broken =
      RunCli(CliCall({"http://127.0.0.1:" + port + "/a\r\nInjected: 1"}));
  EXPECT_NE(broken.exit_code, 0);
  EXPECT_NE(broken.err.find("/a\\r\\nInjected: 1"), std::string::npos)
      << broken.err;
  // One line of message: the address's line break stays inside it.
  EXPECT_EQ(broken.err.find("\nInjected"), std::string::npos) << broken.err;
}

TEST(HostileServerTest, AFileAddressOfADirectoryFailsAsThePathDoes) {
  TempDir dir;
  const CliResult r = RunCli(CliCall({"file://" + dir.path()}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// A read that fails is a failure through a file address as through the
// path: libcurl's own file reader would take it for the end of the file.
TEST(HostileServerTest, AFileAddressWhoseReadFailsFailsAsThePathDoes) {
  for (const std::string input : {"/proc/self/mem", "file:///proc/self/mem"}) {
    const CliResult r = RunCli(CliCall({input}));
    EXPECT_EQ(r.exit_code, 1) << input;
    EXPECT_EQ(r.err, "kaidoku-repair: " + input + ": Input/output error\n");
    EXPECT_EQ(r.out, "") << input;
  }
  DownloadResult result;
  EXPECT_NO_THROW(result = DownloadUrlBytesWithReason("file:///proc/self/mem"));
  EXPECT_EQ(result.error_utf8, "Input/output error");
}

TEST(AddressForDisplayTest, HidesThePasswordAndEscapesControls) {
  struct Case {
    const char* in;
    const char* shown;
  };
  const Case cases[] = {
      {"http://host/page", "http://host/page"},
      {"http://user:pw@host/", "http://user:***@host/"},
      {"http://user@host/", "http://user@host/"},
      {"http://user:@host/", "http://user:@host/"},
      {"http://host/a@b:c", "http://host/a@b:c"},
      {"https://u:p@ss@host:8080/x", "https://u:***@host:8080/x"},
      {"http://host/\r\n\t\x7f", "http://host/\\r\\n\\x09\\x7F"},
      {"file:///tmp/解読.html", "file:///tmp/解読.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressForDisplay(c.in), c.shown) << c.in;
  }
}

}  // namespace
}  // namespace kaidoku::testing
