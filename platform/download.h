// The second download of the displayed page: the raw bytes its address
// delivers, never the document the browser built from them.
#pragma once

#include <string>
#include <string_view>

#include "platform/url_stream.h"

namespace kaidoku {

// The bytes of `url_utf8` (http, https or file), the whole body whatever the
// HTTP status. A failed download is no error: it gives the empty byte
// string, as does an empty address or an empty page, and shows nothing. Only
// lack of memory escapes, as std::bad_alloc. A body cut short gives the
// empty byte string, never part of the page.
std::string DownloadUrlBytes(std::string_view url_utf8,
                             const UrlRequest& request = {});

struct DownloadResult {
  std::string bytes;  // raw bytes
  // Why the download failed, in English; empty when it worked (an empty page
  // included).
  std::string error_utf8;
  // The HTTP status the server answered with; 0 for a file address and when
  // no answer came. An error status is no failure here: `bytes` holds the
  // error page, as the window shows it.
  int http_status = 0;
  bool ok() const { return error_utf8.empty(); }
};

// The same download, saying why it failed: for the command-line tool.
DownloadResult DownloadUrlBytesWithReason(std::string_view url_utf8,
                                          const UrlRequest& request = {});

}  // namespace kaidoku
