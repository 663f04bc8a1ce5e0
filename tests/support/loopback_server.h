// A small HTTP/1.1 server on 127.0.0.1 for tests: the fixture starts it on a
// free port, registers what each path answers, and reads back the requests it
// received. One request per connection; every answer closes the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kaidoku::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  // Header names in lower case; a repeated header keeps its last value.
  std::map<std::string, std::string> headers;
  std::string Header(const std::string& lower_name) const;
};

// What a handler uses to answer: raw bytes, sent as they are.
class HttpResponder {
 public:
  virtual ~HttpResponder() = default;
  // False once the client has gone away.
  virtual bool Send(std::string_view bytes) = 0;
  // Holds the connection open without sending anything until the server
  // stops or the client goes away: a stalled server.
  virtual void Stall() = 0;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponder&)>;

// A complete response: status line, the given headers, Content-Length (unless
// `with_length` is false), Connection: close, then the body.
std::string HttpResponse(
    int status, std::string_view body,
    const std::vector<std::pair<std::string, std::string>>& headers = {},
    bool with_length = true);

class LoopbackServer {
 public:
  LoopbackServer();   // listens on 127.0.0.1, on a port the system picks
  ~LoopbackServer();  // stops, and waits for every connection to end
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path
  std::string Url(std::string_view path) const;

  // Answers requests for `path` (the target without its query). Unknown paths
  // get 404.
  void Handle(const std::string& path, HttpHandler handler);
  // Shorthand: a fixed 200 response with this body and content type.
  void Serve(const std::string& path, std::string body,
             std::string content_type = "text/html");

  std::vector<HttpRequest> Requests() const;
  std::size_t RequestCount() const;

 private:
  void AcceptLoop();
  void ServeConnection(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::map<std::string, HttpHandler> handlers_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed), for
// tests of an unreachable server.
int ClosedLoopbackPort();

}  // namespace kaidoku::testing
