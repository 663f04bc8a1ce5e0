// Our download over libcurl: fetches an address with a plain GET and hands
// the body on while it arrives. The only code that includes <curl/curl.h> is
// url_stream.cc.
//
// What a request sends: Host, User-Agent (when given), Accept: */*,
// Accept-Encoding (every coding this libcurl can decode), Cookie (when
// given); no body. Redirects are followed to http and https only; TLS
// certificates are verified.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kaidoku {

// A cookie as the browser keeps it: sent only to the addresses it belongs
// to, on every request of a download, redirects included.
struct UrlCookie {
  std::string name, value;
  // "example.com" for that host only; ".example.com" for it and every host
  // under it.
  std::string domain;
  std::string path = "/";
  bool secure = false;  // https only
};

// What the caller adds to the request, and how long it may take.
struct UrlRequest {
  // Sent as the User-Agent header unless empty: the embedded browser's own,
  // so that the server sends the bytes the browser was shown.
  std::string user_agent_utf8;
  // The browser's cookies for the address. Each request of the download,
  // the first and every redirect, carries those whose domain, path and
  // secure flag match its own address, as the browser would send them.
  std::vector<UrlCookie> cookies;
  // Giving up on a server that does not accept the connection.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Giving up on a transfer that brings less than `min_bytes_per_second` on
  // average over `stall_limit` (whole seconds, at least one): a server that
  // has gone silent, and one that trickles a few bytes a second to hold the
  // download open.
  std::chrono::seconds stall_limit{30};
  std::int64_t min_bytes_per_second = 1024;
  // The whole transfer, connection included, ends by then; zero: no limit
  // beyond the two above.
  std::chrono::milliseconds deadline{0};
  // Polled while the transfer runs (from the thread running it): once true,
  // the transfer ends as a failure, "cancelled".
  const std::atomic<bool>* cancelled = nullptr;
  // A body that grows past this many bytes (counted as they are handed on,
  // after any content coding is undone) is abandoned as soon as it does.
  std::int64_t max_body_bytes = 2147483647;
};

// Where the body goes while it arrives.
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  // Before the first piece: the HTTP status of the answer (after redirects;
  // 0 for a file) and the length the server announced (-1 when it did not;
  // only a hint).
  virtual void Begin(int /*http_status*/, std::int64_t /*length*/) {}
  // Just before Begin: the answer's Content-Type header ("" when there is
  // none, and for a file).
  virtual void ContentType(std::string_view /*value*/) {}
  virtual void Append(std::string_view piece) = 0;
};

struct FetchResult {
  // Why the body did not arrive whole, in English; empty when it did.
  std::string error_utf8;
  // The HTTP status of the last answer; 0 for a file or when none came.
  int http_status = 0;
  // The body grew past the request's max_body_bytes (the failure then).
  bool too_large = false;
  bool ok() const { return error_utf8.empty(); }
};

// Fetches `url_utf8` (http, https or file; a file is read directly, so that a
// failing read is a failure with the system's reason) to its end, handing the
// body to `receiver` piece by piece as it arrives, whatever the HTTP status. On
// a failure the receiver may have been given part of the body. Whatever the
// receiver throws ends the transfer and is thrown again once the connection
// is let go; so is lack of memory, as std::bad_alloc.
FetchResult FetchUrl(std::string_view url_utf8, const UrlRequest& request,
                     BodyReceiver& receiver);

// The address as messages may show it: a password in it is replaced by
// "***", and control characters (a line break that would start a line of its
// own in a log) are written as \r, \n or \xHH.
std::string AddressForDisplay(std::string_view url_utf8);

}  // namespace kaidoku
