// The test server itself, over real sockets: what the other tests rely on.
// Real: the server and plain sockets as its clients. Faked: nothing.
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kaidoku::testing {
namespace {

// Connects to the loopback address on `port`, sends `request` as raw bytes and returns everything
// received; it returns an empty string when the connection is refused.
std::string Fetch(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  send(fd, request.data(), request.size(), 0);
  std::string out;
  char buf[1024];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, n);
  close(fd);
  return out;
}

TEST(LoopbackServerTest, ServesRegisteredPathsAndRecordsRequests) {
  LoopbackServer server;
  server.Serve("/page", "hello");
  const std::string reply =
      Fetch(server.port(), "GET /page?x=1 HTTP/1.1\r\nUser-Agent: t/1\r\n\r\n");
  EXPECT_NE(reply.find("200"), std::string::npos);
  // The body is the reply's last five bytes, the length of "hello".
  EXPECT_EQ(reply.substr(reply.size() - 5), "hello");
  EXPECT_NE(Fetch(server.port(), "GET /none HTTP/1.1\r\n\r\n").find("404"),
            std::string::npos);
  // The unmatched request is recorded too, so there are two; the target keeps its query string,
  // and a lowercase name finds the "User-Agent" header.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/page?x=1");
  EXPECT_EQ(requests[0].Header("user-agent"), "t/1");
}

TEST(LoopbackServerTest, ClosedPortRefuses) {
  // An empty reply means nothing answered on that port.
  EXPECT_EQ(Fetch(ClosedLoopbackPort(), "GET / HTTP/1.1\r\n\r\n"), "");
}

}  // namespace
}  // namespace kaidoku::testing
