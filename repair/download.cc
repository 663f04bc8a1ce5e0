#include "repair/download.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace kaidoku {

DownloadResult DownloadUrlBytesWithReason(std::string_view url_utf8,
                                          const UrlRequest& request) {
  // An empty address makes no request at all.
  if (url_utf8.empty()) return {{}, "empty address"};

  // A byte string's length is a signed 32-bit count: a longer body is
  // abandoned while it arrives.
  constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int32_t>::max();
  UrlRequest bounded = request;
  bounded.max_body_bytes = std::min(request.max_body_bytes, kMaxBytes);

  // The stream is released on every path below, std::bad_alloc included.
  UrlStream stream = UrlStream::Open(url_utf8, bounded);
  if (!stream.is_open()) return {{}, stream.error_utf8()};
  const int status = stream.http_status();
  const std::int64_t size = stream.Stat();
  if (size <= 0) return {{}, {}, status};
  ByteString bytes(static_cast<std::size_t>(size), '\0');
  // The stream holds the whole body, so one read delivers it; should it
  // ever deliver less, a page with a tail of zero bytes is not the page.
  if (stream.Read(bytes.data(), bytes.size()) != bytes.size()) {
    return {{}, "short read", status};
  }
  return {std::move(bytes), {}, status};
}

ByteString DownloadUrlBytes(std::string_view url_utf8,
                            const UrlRequest& request) {
  // The reason is dropped on purpose: a failed download shows nothing.
  return DownloadUrlBytesWithReason(url_utf8, request).bytes;
}

}  // namespace kaidoku
