#include "platform/download.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace kaidoku {
namespace {

// Keeps the body in one byte string that never holds more room than the
// limit: growing by doubling would take twice the largest page it allows.
class BodyBytes final : public BodyReceiver {
 public:
  explicit BodyBytes(std::int64_t max_bytes)
      : max_bytes_(static_cast<std::size_t>(max_bytes)) {}

  void Begin(int, std::int64_t length) override {
    if (length > 0) bytes_.reserve(static_cast<std::size_t>(length));
  }
  void Append(std::string_view piece) override {
    const std::size_t needed = bytes_.size() + piece.size();
    if (needed > bytes_.capacity()) {
      bytes_.reserve(
          std::min(std::max(needed, bytes_.capacity() * 2), max_bytes_));
    }
    bytes_.append(piece);
  }
  std::string Take() { return std::move(bytes_); }

 private:
  std::size_t max_bytes_;
  std::string bytes_;
};

}  // namespace

DownloadResult DownloadUrlBytesWithReason(std::string_view url_utf8,
                                          const UrlRequest& request) {
  // An empty address makes no request at all.
  if (url_utf8.empty()) return {{}, "empty address"};

  // The page's text goes to the view as one JavaScript string, which holds
  // at most 2^31-1 characters: a longer body is abandoned while it arrives.
  constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int32_t>::max();
  UrlRequest bounded = request;
  bounded.max_body_bytes =
      std::clamp<std::int64_t>(request.max_body_bytes, 0, kMaxBytes);

  BodyBytes body(bounded.max_body_bytes);
  FetchResult fetched = FetchUrl(url_utf8, bounded, body);
  // A body cut short is not the page: nothing of it is kept.
  if (!fetched.ok()) {
    return {{}, std::move(fetched.error_utf8), fetched.http_status};
  }
  return {body.Take(), {}, fetched.http_status};
}

std::string DownloadUrlBytes(std::string_view url_utf8,
                             const UrlRequest& request) {
  // The reason is dropped on purpose: a failed download shows nothing.
  return DownloadUrlBytesWithReason(url_utf8, request).bytes;
}

}  // namespace kaidoku
