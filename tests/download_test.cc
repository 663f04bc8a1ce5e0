// DownloadUrlBytes against real parts: libcurl talking to the loopback HTTP
// server on 127.0.0.1 and reading real temporary files. Faked: lack of
// memory, by a replacement operator new (support/watched_new.cc) that fails
// on demand.
#include "platform/download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/gzip.h"
#include "tests/support/loopback_server.h"
#include "tests/support/watched_new.h"

namespace kaidoku {
namespace {

using ::kaidoku::testing::BytesEq;
using ::kaidoku::testing::ClosedLoopbackPort;
using ::kaidoku::testing::Gzip;
using ::kaidoku::testing::Hex;
using ::kaidoku::testing::HttpRequest;
using ::kaidoku::testing::HttpResponder;
using ::kaidoku::testing::HttpResponse;
using ::kaidoku::testing::LoopbackServer;
using Clock = std::chrono::steady_clock;

// The damaged form of "解読" (89 F0 93 C7), with a zero byte in the text.
const std::string kGarbledPage =
    "<html><body>" + Hex("C2 89 C3 B0 C2 93 C3 87 00 41") + "</body></html>";

// A request whose waits are short enough for a test.
UrlRequest QuickRequest() {
  // Starts from a default UrlRequest and shortens only the two waits. The tests that leave a
  // server stalled or unreachable then end in seconds, and the upper time bounds they check are
  // set well above these values.
  UrlRequest request;
  request.connect_timeout = std::chrono::seconds(5);
  // A one-second stall limit ends StalledServerIsAbandoned well inside the 15-second bound it
  // checks.
  request.stall_limit = std::chrono::seconds(1);
  return request;
}

// A file that exists for the life of the test.
class TempFile {
 public:
  // Creates a uniquely named file and writes the given bytes into it. A failure to create it is
  // recorded by EXPECT_GE, but construction still goes on.
  explicit TempFile(std::string_view bytes) {
    std::string name =
        (std::filesystem::temp_directory_path() / "kaidoku-dl-XXXXXX").string();
    // mkstemp replaces the XXXXXX in name's buffer in place, so afterwards name holds the real
    // path of the file it created.
    const int fd = mkstemp(name.data());
    EXPECT_GE(fd, 0);
    // Only the path is needed. The bytes are written by opening the file again through
    // std::ofstream.
    close(fd);
    path_ = name;
    // Binary mode keeps bytes such as zero or carriage return exactly as given. An empty view
    // leaves an empty file, which ReadsLocalFiles relies on.
    std::ofstream(path_, std::ios::binary).write(bytes.data(), bytes.size());
  }
  // The file is removed when the object goes out of scope, so each test cleans up the files it
  // made.
  ~TempFile() { std::filesystem::remove(path_); }
  std::string Url() const { return "file://" + path_.string(); }

 private:
  std::filesystem::path path_;
};

// What one response, sent as raw bytes, downloads as.
struct ResponseCase {
  std::string_view name;
  std::string response;  // the raw bytes the server sends
  std::string expected;  // the page bytes
  // When false, expected is empty: a failed download gives no bytes at all.
  bool ok;               // whether the download counts as one that worked
  // Makes gtest print a case by its name rather than by its raw response bytes, which may hold
  // zero bytes.
  friend void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.name;
  }
};

class ResponseTest : public ::testing::TestWithParam<ResponseCase> {};

// Fetches each response twice, once with the reason and once without. Both must give the same
// bytes, and exactly two requests must reach the server, so neither call retries or sends an extra
// request.
TEST_P(ResponseTest, GivesTheBodyOrNothing) {
  const ResponseCase& c = GetParam();
  LoopbackServer server;
  // Capturing c by reference is fine because server, and with it the handler, is destroyed before
  // the test body returns.
  server.Handle("/page", [&c](const HttpRequest&, HttpResponder& r) {
    r.Send(c.response);
  });
  const DownloadResult result =
      DownloadUrlBytesWithReason(server.Url("/page"), QuickRequest());
  // The pages hold zero bytes, so they are compared with BytesEq.
  EXPECT_TRUE(BytesEq(c.expected, result.bytes));
  EXPECT_EQ(result.ok(), c.ok) << result.error_utf8;
  EXPECT_TRUE(BytesEq(c.expected,
                      DownloadUrlBytes(server.Url("/page"), QuickRequest())));
  EXPECT_EQ(server.RequestCount(), 2u);
}

// The body used for the long close-delimited and gzip cases. It is also large enough that the
// first 200 bytes of its gzip response end inside the compressed body.
const std::string kLongBody(300000, 'x');

// The first eleven cases succeed with their body, including 404 and 500, whose bodies count as the
// page. The last six give no bytes and a failure. In CutShort, Content-Length announces 100 bytes
// but only 36 follow. In ChunkedCutShort, a 0x10 = 16 byte chunk is announced but only 3 bytes
// arrive.
INSTANTIATE_TEST_SUITE_P(
    Responses, ResponseTest,
    ::testing::Values(
        ResponseCase{"Page", HttpResponse(200, kGarbledPage), kGarbledPage,
                     true},
        ResponseCase{"ZeroBytesKept",
                     HttpResponse(200, Hex("00 00 41 00 C2 00")),
                     Hex("00 00 41 00 C2 00"), true},
        ResponseCase{"NotFoundGivesItsBody", HttpResponse(404, "gone away"),
                     "gone away", true},
        ResponseCase{"ServerErrorGivesItsBody", HttpResponse(500, kGarbledPage),
                     kGarbledPage, true},
        ResponseCase{"EmptyBody", HttpResponse(200, ""), "", true},
        ResponseCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", "", true},
        ResponseCase{"CloseDelimited",
                     HttpResponse(200, kGarbledPage, {}, false), kGarbledPage,
                     true},
        ResponseCase{"LongCloseDelimited",
                     HttpResponse(200, kLongBody, {}, false), kLongBody, true},
        ResponseCase{"Chunked",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                     "Connection: close\r\n\r\n3\r\nabc\r\n2\r\n" +
                         Hex("00 C2") + "\r\n0\r\n\r\n",
                     "abc" + Hex("00 C2"), true},
        ResponseCase{"Gzip",
                     HttpResponse(200, Gzip(kGarbledPage),
                                  {{"Content-Encoding", "gzip"}}),
                     kGarbledPage, true},
        ResponseCase{"GzipCloseDelimited",
                     HttpResponse(200, Gzip(kLongBody),
                                  {{"Content-Encoding", "gzip"}}, false),
                     kLongBody, true},
        // A page cut short is not the page: nothing rather than a part.
        ResponseCase{"CutShort",
                     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n"
                     "Connection: close\r\n\r\n" +
                         kGarbledPage,
                     "", false},
        ResponseCase{"ChunkedCutShort",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                     "Connection: close\r\n\r\n10\r\nabc",
                     "", false},
        ResponseCase{
            "GzipCutShort",
            HttpResponse(200, Gzip(kLongBody), {{"Content-Encoding", "gzip"}})
                .substr(0, 200),
            "", false},
        ResponseCase{"CorruptGzip",
                     HttpResponse(200, "not gzip at all",
                                  {{"Content-Encoding", "gzip"}}),
                     "", false},
        ResponseCase{"NothingSent", "", "", false},
        ResponseCase{"NotHttp", "<html>no status line</html>", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs every redirect status on a fresh server. Each must be followed to the Location target,
// query included, as a GET, and only the final page's bytes are returned.
TEST(DownloadTest, FollowsRedirectsLikeABrowser) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    LoopbackServer server;
    server.Handle("/old", [status](const HttpRequest&, HttpResponder& r) {
      r.Send(HttpResponse(status, "moved", {{"Location", "/new?x=1"}}));
    });
    server.Serve("/new", kGarbledPage);
    const DownloadResult result =
        DownloadUrlBytesWithReason(server.Url("/old"), QuickRequest());
    EXPECT_TRUE(BytesEq(kGarbledPage, result.bytes));
    EXPECT_TRUE(result.ok()) << result.error_utf8;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/new?x=1");
  }
}

TEST(DownloadTest, RedirectAwayFromTheWebIsRefused) {
  // A real local file that the download must never read, however the redirect names it.
  const TempFile secret("secret bytes");
  struct Case {
    std::string_view name;
    std::string location;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"File", secret.Url(), "HTTP redirect to file:// refused"},
      {"FileUpperCase", "FILE://" + secret.Url().substr(7),
       "HTTP redirect to file:// refused"},
      {"Ftp", "ftp://127.0.0.1:1/x", "HTTP redirect to ftp:// refused"},
  };
  // Each refusal must give empty bytes and the exact reason text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Handle("/page", [&c](const HttpRequest&, HttpResponder& r) {
      r.Send(HttpResponse(302, "moved", {{"Location", c.location}}));
    });
    const DownloadResult result =
        DownloadUrlBytesWithReason(server.Url("/page"), QuickRequest());
    EXPECT_EQ(result.bytes, "");
    EXPECT_EQ(result.error_utf8, c.reason);
  }
}

// The server redirects /loop to itself forever. The download must give up, failing with no bytes,
// after at most 21 requests: the first plus no more than 20 redirects.
TEST(DownloadTest, EndlessRedirectsEnd) {
  LoopbackServer server;
  server.Handle("/loop", [](const HttpRequest&, HttpResponder& r) {
    r.Send(HttpResponse(302, "", {{"Location", "/loop"}}));
  });
  const DownloadResult result =
      DownloadUrlBytesWithReason(server.Url("/loop"), QuickRequest());
  EXPECT_EQ(result.bytes, "");
  EXPECT_FALSE(result.ok());
  EXPECT_LE(server.RequestCount(), 21u);
}

// Checks the request itself: the method, the target with its query, the given user agent, and the
// cookies joined with "; ". gzip must be among the accepted encodings, and no body headers may be
// present.
TEST(DownloadTest, SendsThePlainGetTheBrowserWouldSend) {
  LoopbackServer server;
  server.Serve("/page", kGarbledPage);
  UrlRequest request = QuickRequest();
  request.user_agent_utf8 = "Mozilla/5.0 (X11; Linux x86_64) kaidoku-test";
  // The fields are name, value, domain and path, followed by a flag that is false here.
  request.cookies = {{"session", "abc123", "127.0.0.1", "/", false},
                     {"theme", "dark", "127.0.0.1", "/", false}};
  EXPECT_TRUE(BytesEq(kGarbledPage,
                      DownloadUrlBytes(server.Url("/page?id=7"), request)));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& got = requests[0];
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/page?id=7");
  EXPECT_EQ(got.Header("user-agent"), request.user_agent_utf8);
  EXPECT_EQ(got.Header("cookie"), "session=abc123; theme=dark");
  EXPECT_NE(got.Header("accept-encoding").find("gzip"), std::string::npos);
  EXPECT_EQ(got.Header("content-length"), "");
  EXPECT_EQ(got.Header("content-type"), "");
}

// With no user agent and no cookies given, the headers must be absent altogether, not sent with
// empty values.
TEST(DownloadTest, NoUserAgentOrCookieUnlessGiven) {
  LoopbackServer server;
  server.Serve("/page", "x");
  EXPECT_EQ(DownloadUrlBytes(server.Url("/page"), QuickRequest()), "x");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.count("user-agent"), 0u);
  EXPECT_EQ(requests[0].headers.count("cookie"), 0u);
}

// Each request of a download, redirects included, carries the cookies the
// browser would send to its own address, and no others.
TEST(DownloadTest, CookiesGoOnlyWhereTheyBelongAcrossRedirects) {
  // Three downloads share first, so its request list grows: two requests from the first download,
  // then two more from the second.
  LoopbackServer first;
  LoopbackServer other;  // another port, same host: cookies ignore ports
  other.Serve("/page", "elsewhere");
  first.Handle("/page", [&other](const HttpRequest&, HttpResponder& r) {
    r.Send(HttpResponse(302, "", {{"Location", other.Url("/page")}}));
  });
  first.Handle("/scoped/start", [](const HttpRequest&, HttpResponder& r) {
    r.Send(HttpResponse(302, "", {{"Location", "/open/page"}}));
  });
  first.Serve("/open/page", "here");
  first.Handle(
      "/to-named-host", [&first](const HttpRequest&, HttpResponder& r) {
        r.Send(HttpResponse(
            302, "",
            {{"Location", "http://localhost:" + std::to_string(first.port()) +
                              "/open/page"}}));
      });
  UrlRequest request = QuickRequest();
  request.cookies = {{"session", "abc123", "127.0.0.1", "/", false},
                     {"scoped", "1", "127.0.0.1", "/scoped", false}};

  EXPECT_EQ(DownloadUrlBytes(first.Url("/scoped/start"), request), "here");
  auto requests = first.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // On /scoped/start both cookies apply, and the one with the longer path comes first.
  EXPECT_EQ(requests[0].Header("cookie"), "scoped=1; session=abc123");
  EXPECT_EQ(requests[1].target, "/open/page");
  EXPECT_EQ(requests[1].Header("cookie"), "session=abc123")
      << "a cookie scoped to /scoped stays there";

  EXPECT_EQ(DownloadUrlBytes(first.Url("/to-named-host"), request), "here");
  requests = first.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].headers.count("cookie"), 0u)
      << "127.0.0.1's cookies are not localhost's";

  // The redirect goes to other's /page. That path is outside /scoped, so only session may go with
  // it, even though the port differs.
  EXPECT_EQ(DownloadUrlBytes(first.Url("/page"), request), "elsewhere");
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("cookie"), "session=abc123")
      << "the same host on another port, as a browser sends them";
}

// Each case puts a carriage return, line feed, zero byte or tab into a header value. The download
// must fail before any connection is made, so the server counts no requests.
TEST(DownloadTest, HeaderValuesThatBreakTheLineAreRefused) {
  struct Case {
    std::string_view name;
    std::string user_agent, cookie;
  };
  const std::vector<Case> cases = {
      {"CookieCrLf", "", "a=1\r\nX-Injected: 1"},
      {"CookieLf", "", "a=1\nX-Injected: 1"},
      {"UserAgentCr", "agent\rX-Injected: 1", ""},
      {"CookieZero", "", std::string("a=1\0b", 5)},
      {"CookieTab", "", "a=1\tb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Serve("/page", "x");
    UrlRequest request = QuickRequest();
    request.user_agent_utf8 = c.user_agent;
    // An empty cookie string means no cookie is set at all. Otherwise, one cookie named a carries
    // the bad value.
    if (!c.cookie.empty()) {
      request.cookies = {{"a", c.cookie, "127.0.0.1", "/", false}};
    }
    const DownloadResult result =
        DownloadUrlBytesWithReason(server.Url("/page"), request);
    EXPECT_EQ(result.bytes, "");
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(server.RequestCount(), 0u);
  }
}

// The server sends some bytes and then holds the connection open without sending more. Whether the
// stall comes before the headers, inside a body of known length, or inside a close-delimited body,
// it must end in failure with no partial page.
TEST(DownloadTest, StalledServerIsAbandoned) {
  struct Case {
    std::string_view name;
    std::string before_stall;
  };
  const std::vector<Case> cases = {
      {"BeforeTheHeaders", ""},
      {"InTheBody",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kGarbledPage},
      {"CloseDelimitedBody", "HTTP/1.1 200 OK\r\n\r\n" + kGarbledPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Handle("/page", [&c](const HttpRequest&, HttpResponder& r) {
      r.Send(c.before_stall);
      r.Stall();
    });
    const auto start = Clock::now();
    const DownloadResult result =
        DownloadUrlBytesWithReason(server.Url("/page"), QuickRequest());
    // 15 seconds leaves ample room above QuickRequest's one-second stall limit.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(result.bytes, "");
    EXPECT_FALSE(result.ok());
  }
}

TEST(DownloadTest, UnreachableServerGivesNothing) {
  // Nothing answers at this port, so the connection attempt fails.
  const int port = ClosedLoopbackPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const DownloadResult result = DownloadUrlBytesWithReason(url, QuickRequest());
  EXPECT_EQ(result.bytes, "");
  // The reason must name the address and port that could not be reached.
  EXPECT_NE(result.error_utf8.find("127.0.0.1 port " + std::to_string(port)),
            std::string::npos)
      << result.error_utf8;
  EXPECT_EQ(DownloadUrlBytes(url, QuickRequest()), "");
}

// A port whose listen queue is full: the system drops further connection
// attempts unanswered, as a host that has gone away would.
class UnansweringLoopbackPort {
 public:
  // Binds to port 0 on loopback, so the system chooses a free port, which getsockname then reads
  // back. A listen backlog of 0 plus four pending non-blocking connects fill the queue, so a later
  // connect is left unanswered.
  UnansweringLoopbackPort() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              0);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    EXPECT_EQ(listen(listener_, 0), 0);
    for (int& fd : fillers_) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      // Non-blocking: these connections stay pending in the queue.
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
  }
  // Closing the filler sockets and the listener frees the port for later tests.
  ~UnansweringLoopbackPort() {
    for (const int fd : fillers_) close(fd);
    close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  // Four pending connections to keep the queue full.
  int fillers_[4] = {};
};

// The stall limit is set to 60 seconds, so within the 20-second bound only the 300 ms connect
// timeout can end the download.
TEST(DownloadTest, ServerThatNeverAnswersIsLeftAfterTheConnectTimeout) {
  const UnansweringLoopbackPort silent;
  UrlRequest request = QuickRequest();
  request.connect_timeout = std::chrono::milliseconds(300);
  request.stall_limit = std::chrono::seconds(60);
  const auto start = Clock::now();
  const DownloadResult result = DownloadUrlBytesWithReason(
      "http://127.0.0.1:" + std::to_string(silent.port()) + "/", request);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(result.bytes, "");
  // curl words this either as a failed connect or as a connection time-out,
  // depending on where the time ran out.
  std::string reason = result.error_utf8;
  // The reason is lowered to lower case so that "timeout" matches however its letters are cased.
  for (auto& c : reason)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(reason.find("timeout"), std::string::npos) << result.error_utf8;
}

// Each address must fail with no bytes through both functions. No request may reach the server,
// not even for ZeroByte, whose text before the zero byte is a valid address of that server.
TEST(DownloadTest, AddressesThatMakeNoRequest) {
  LoopbackServer server;
  server.Serve("/page", "x");
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string_view name;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"Empty", ""},
      {"OtherScheme", "ftp://127.0.0.1:" + port + "/page"},
      {"ZeroByte",
       "http://127.0.0.1:" + port + "/page" + std::string("\0x", 2)},
      {"NoScheme", "127.0.0.1:" + port + "/page"},
      {"Garbage", "::::"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DownloadResult result =
        DownloadUrlBytesWithReason(c.url, QuickRequest());
    EXPECT_EQ(result.bytes, "");
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(DownloadUrlBytes(c.url, QuickRequest()), "");
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

// http_status carries the status of the last response beside its body, and any status counts as
// success.
TEST(DownloadTest, ReportsTheHttpStatusBesideTheBody) {
  LoopbackServer server;
  server.Handle("/moved", [](const HttpRequest&, HttpResponder& r) {
    r.Send(HttpResponse(302, "moved", {{"Location", "/missing"}}));
  });
  for (const int status : {200, 203, 404, 500}) {
    server.Handle("/" + std::to_string(status),
                  [status](const HttpRequest&, HttpResponder& r) {
                    r.Send(HttpResponse(status, "body"));
                  });
  }
  struct Case {
    std::string path;
    int status;
    std::string bytes;
  };
  const Case cases[] = {{"/200", 200, "body"},
                        {"/203", 203, "body"},
                        {"/404", 404, "body"},
                        {"/500", 500, "body"},
                        // The status of the last answer, after redirects.
                        {"/moved", 404, "not found"}};
  for (const Case& c : cases) {
    const DownloadResult result =
        DownloadUrlBytesWithReason(server.Url(c.path), QuickRequest());
    EXPECT_EQ(result.http_status, c.status) << c.path;
    EXPECT_EQ(result.bytes, c.bytes) << c.path;
    EXPECT_TRUE(result.ok()) << c.path << ": " << result.error_utf8;
  }
  const TempFile page(kGarbledPage);
  EXPECT_EQ(DownloadUrlBytesWithReason(page.Url()).http_status, 0);
}

// ok() separates an empty file, which succeeds with no bytes, from a missing one, which fails with
// no bytes.
TEST(DownloadTest, ReadsLocalFiles) {
  const TempFile page(kGarbledPage);
  EXPECT_TRUE(BytesEq(kGarbledPage, DownloadUrlBytes(page.Url())));
  const TempFile empty("");
  const DownloadResult nothing = DownloadUrlBytesWithReason(empty.Url());
  EXPECT_EQ(nothing.bytes, "");
  EXPECT_TRUE(nothing.ok()) << nothing.error_utf8;
  const DownloadResult missing =
      DownloadUrlBytesWithReason(page.Url() + "-missing");
  EXPECT_EQ(missing.bytes, "");
  EXPECT_FALSE(missing.ok());
}

// Bodies held to a small limit so the test can pass it.
TEST(DownloadTest, BodyPastTheLimitIsAbandoned) {
  // With a limit of 1000, 1000 bytes pass and 1001 are refused. The gzip case compresses 100000
  // bytes to a short body, so it is the decoded size that is held to the limit.
  constexpr std::int64_t kLimit = 1000;
  const std::string at_limit(kLimit, 'a');
  const std::string past_limit(kLimit + 1, 'a');
  struct Case {
    std::string_view name;
    std::string response;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"AtTheLimit", HttpResponse(200, at_limit), at_limit},
      {"AtTheLimitCloseDelimited", HttpResponse(200, at_limit, {}, false),
       at_limit},
      {"PastTheLimitByItsLength", HttpResponse(200, past_limit), ""},
      {"PastTheLimitCloseDelimited", HttpResponse(200, past_limit, {}, false),
       ""},
      {"PastTheLimitOnceDecoded",
       HttpResponse(200, Gzip(std::string(100000, 'a')),
                    {{"Content-Encoding", "gzip"}}),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Handle("/page", [&c](const HttpRequest&, HttpResponder& r) {
      r.Send(c.response);
    });
    UrlRequest request = QuickRequest();
    request.max_body_bytes = kLimit;
    const DownloadResult result =
        DownloadUrlBytesWithReason(server.Url("/page"), request);
    EXPECT_EQ(result.bytes, c.expected);
    EXPECT_EQ(result.ok(), !c.expected.empty()) << result.error_utf8;
    if (c.expected.empty()) {
      // The reason names the limit in bytes.
      EXPECT_EQ(result.error_utf8, "page larger than 1000 bytes abandoned");
    }
  }
}

// The body is given up while it arrives, not once it has ended: a server
// that sends too much and then never finishes is left at once, long before
// the stall limit.
TEST(DownloadTest, BodyPastTheLimitIsAbandonedWhileItArrives) {
  // 5000 bytes against a limit of 1000, followed by a stall. The request uses the default connect
  // timeout and a 60-second stall limit, so only the limit check can end it inside the 20-second
  // bound.
  LoopbackServer server;
  server.Handle("/page", [](const HttpRequest&, HttpResponder& r) {
    r.Send("HTTP/1.1 200 OK\r\n\r\n" + std::string(5000, 'a'));
    r.Stall();
  });
  UrlRequest request;
  request.max_body_bytes = 1000;
  request.stall_limit = std::chrono::seconds(60);
  const auto start = Clock::now();
  const DownloadResult result =
      DownloadUrlBytesWithReason(server.Url("/page"), request);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(result.bytes, "");
  EXPECT_EQ(result.error_utf8, "page larger than 1000 bytes abandoned");
}

// Lack of memory is the one failure that is not silent: it leaves the
// download as std::bad_alloc, and the connection is let go all the same.
TEST(DownloadTest, LackOfMemoryEscapes) {
  // 4 << 20 = 4194304 bytes, a body well past the allocation threshold set below.
  const std::string big_page(4 << 20, 'a');
  struct Case {
    std::string_view name;
    std::string response;
  };
  const std::vector<Case> cases = {
      {"CloseDelimited", HttpResponse(200, big_page, {}, false)},
      {"WithItsLength", HttpResponse(200, big_page)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Handle("/page", [&c](const HttpRequest&, HttpResponder& r) {
      r.Send(c.response);
    });
    const std::string url = server.Url("/page");
    // From here on, any operator new of 1 << 20 = 1048576 bytes or more throws std::bad_alloc,
    // while smaller allocations still succeed. It is set after the address is built so that only
    // the download itself is affected.
    g_fail_new_from = 1 << 20;
    EXPECT_THROW(DownloadUrlBytes(url, QuickRequest()), std::bad_alloc);
    EXPECT_THROW(DownloadUrlBytesWithReason(url, QuickRequest()),
                 std::bad_alloc);
    // Setting it back to 0 turns the failure off. EXPECT_THROW does not return early, so this line
    // runs even when an expectation fails.
    g_fail_new_from = 0;
  }
}

// Content-Length 2147483648 is 2^31, one past 2147483647. Even though 2^40 is asked for, the
// reason names 2147483647, so the limit in effect is capped there. The length alone must decide
// the outcome, since the server then stalls after sending 3 bytes.
TEST(DownloadTest, LimitCannotBeRaisedPastASignedThirtyTwoBitLength) {
  LoopbackServer server;
  server.Handle("/page", [](const HttpRequest&, HttpResponder& r) {
    r.Send(
        "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n"
        "Connection: close\r\n\r\nabc");
    r.Stall();
  });
  UrlRequest request = QuickRequest();
  request.max_body_bytes = std::int64_t{1} << 40;
  const DownloadResult result =
      DownloadUrlBytesWithReason(server.Url("/page"), request);
  EXPECT_EQ(result.bytes, "");
  EXPECT_EQ(result.error_utf8, "page larger than 2147483647 bytes abandoned");
}

}  // namespace
}  // namespace kaidoku
