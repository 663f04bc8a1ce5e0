// Our URL stream over libcurl: opens an address with a plain GET, reads the
// whole body before anything is reported, then hands out its size and its
// bytes. The only code that includes <curl/curl.h> is url_stream.cc.
//
// What a request sends: Host, User-Agent (when given), Accept: */*,
// Accept-Encoding (every coding this libcurl can decode), Cookie (when
// given); no body. Redirects are followed to http and https only; TLS
// certificates are verified.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kaidoku {

// What the caller adds to the request, and how long it may take.
struct UrlRequest {
  // Sent as the User-Agent header unless empty: the embedded browser's own,
  // so that the server sends the bytes the browser was shown.
  std::string user_agent_utf8;
  // The value of the Cookie header unless empty ("a=1; b=2"): the browser's
  // cookies for the address. Not sent on to another host, port or scheme
  // after a redirect.
  std::string cookie_header;
  // Giving up on a server that does not accept the connection.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Giving up when less than a byte a second has arrived for this long
  // (whole seconds, at least one): a server that has gone silent is left
  // this long, plus the few seconds libcurl averages its speed over, after
  // its last byte.
  std::chrono::seconds stall_limit{60};
  // A body that grows past this many bytes is abandoned as soon as it does.
  // A byte string's length is a signed 32-bit count.
  std::int64_t max_body_bytes = 2147483647;
};

class UrlStream {
 public:
  // Fetches `url_utf8` (http, https or file) to its end. Every failure leaves
  // a stream that is not open and says why; only lack of memory escapes, as
  // std::bad_alloc.
  static UrlStream Open(std::string_view url_utf8, const UrlRequest& request);

  bool is_open() const { return open_; }
  // Why the stream is not open, in English; empty when it is.
  const std::string& error_utf8() const { return error_utf8_; }
  // The status of the last HTTP response (after redirects), whatever it is:
  // an error status still gives an open stream with the error page's body.
  // 0 for a file address.
  int http_status() const { return http_status_; }

  // The size of the body in bytes; -1 when the stream is not open.
  std::int64_t Stat() const;
  // Copies the next bytes of the body, at most `count`, into `buffer` and
  // returns how many it copied (0 at the end and when not open).
  std::size_t Read(char* buffer, std::size_t count);

 private:
  UrlStream() = default;

  bool open_ = false;
  int http_status_ = 0;
  std::string error_utf8_;
  std::string body_;
  std::size_t position_ = 0;
};

}  // namespace kaidoku
