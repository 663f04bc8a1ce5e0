/*
 * Runs an HTTP server on 127.0.0.1. The constructor binds a port the system picks and starts an
 * acceptor thread, which gives each accepted connection its own thread. Each connection reads up
 * to the blank line ending the head, parses it, records the request, then calls the handler
 * registered for the path or answers 404. handlers_, requests_ and connections_ are shared between
 * threads under mutex_. stopping_ ends every loop; the destructor sets it before joining the
 * threads.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace kaidoku::testing {
namespace {

int BoundLoopbackSocket(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then reads back which one.
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

std::string Lower(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

bool ParseHead(const std::string& head, HttpRequest& req) {
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const std::size_t sp1 = first.find(' ');
  const std::size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // Each later line is taken as a header. Lines without a colon, including the blank line that
  // ends the head, are skipped.
  while (line_end != std::string::npos && line_end + 2 < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    req.headers[Lower(line.substr(0, colon))] =
        Trim(std::string_view(line).substr(colon + 1));
  }
  return true;
}

class SocketResponder : public HttpResponder {
 public:
  SocketResponder(int fd, const std::atomic<bool>& stopping)
      : fd_(fd), stopping_(stopping) {}

  bool Send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;  // the client went away
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Even a complete send reports false once the server is stopping, so handlers that loop on
    // Send come to an end.
    return !stopping_;
  }

  void Stall() override {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      // Polls in 50 ms steps so that stopping_ is noticed soon after it is set. A readable socket
      // that peeks zero bytes, or an error, means the client closed.
      if (poll(&p, 1, 50) > 0) {
        char c;
        if (recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;  // closed
      }
    }
  }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

}  // namespace

std::string HttpRequest::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpResponse(
    int status, std::string_view body,
    const std::vector<std::pair<std::string, std::string>>& headers,
    bool with_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  if (with_length)
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out.append(body);
  return out;
}

LoopbackServer::LoopbackServer() {
  listen_fd_ = BoundLoopbackSocket(&port_);
  if (listen(listen_fd_, 64) != 0) {
    close(listen_fd_);
    throw std::runtime_error("listen failed");
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  // The acceptor is joined first, so connections_ grows no further. The list is taken under the
  // lock and joined outside it, because ServeConnection locks mutex_ itself and would block on a
  // held lock.
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  close(listen_fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::string LoopbackServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::Handle(const std::string& path, HttpHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void LoopbackServer::Serve(const std::string& path, std::string body,
                           std::string content_type) {
  Handle(path, [body = std::move(body), content_type = std::move(content_type)](
                   const HttpRequest&, HttpResponder& r) {
    // The Send result is ignored; the handler ends either way.
    r.Send(HttpResponse(200, body, {{"Content-Type", content_type}}));
  });
}

std::vector<HttpRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void LoopbackServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Waiting in poll with a 50 ms timeout, instead of blocking in accept, lets the loop see
    // stopping_.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { ServeConnection(fd); });
  }
}

void LoopbackServer::ServeConnection(int fd) {
  std::string head;
  char buf[4096];
  // A client that never finishes its head is dropped after 30 seconds, or sooner if the server
  // stops.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (head.find("\r\n\r\n") == std::string::npos && !stopping_ &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // A closed or failed connection ends reading. Without a complete head, nothing is recorded or
    // answered.
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  HttpRequest req;
  if (head.find("\r\n\r\n") != std::string::npos && ParseHead(head, req)) {
    HttpHandler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      // The query is cut off before the lookup, so "/board?x=1" uses the "/board" handler, while
      // requests_ keeps the full target.
      const std::string path = req.target.substr(0, req.target.find('?'));
      auto it = handlers_.find(path);
      // The handler is copied and called after the lock is released, so a slow or stalling handler
      // blocks neither other connections nor Handle.
      if (it != handlers_.end()) handler = it->second;
    }
    SocketResponder responder(fd, stopping_);
    if (handler) {
      handler(req, responder);
    } else {
      responder.Send(
          HttpResponse(404, "not found", {{"Content-Type", "text/plain"}}));
    }
  }
  // Shutting down the writing side first signals the end of the response before the descriptor
  // closes.
  shutdown(fd, SHUT_WR);
  close(fd);
}

int ClosedLoopbackPort() {
  int port = 0;
  // Binding then closing leaves a port that nothing listens on, unless another socket takes it in
  // the meantime.
  const int fd = BoundLoopbackSocket(&port);
  close(fd);
  return port;
}

}  // namespace kaidoku::testing
