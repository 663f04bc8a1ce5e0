#include "app/repair_flow.h"

#include "platform/code_page.h"
#include "repair/download.h"

namespace kaidoku {

std::string DownloadRepairedText(const std::string& address_utf8,
                                 const UrlRequest& request,
                                 const ByteTransform& transform,
                                 int code_page) {
  ByteString repaired;
  {
    // A failed download is no error: its empty bytes give an empty body.
    const ByteString page = DownloadUrlBytes(address_utf8, request);
    repaired = transform(page);
  }
  return AnsiToUtf8(repaired, code_page);
}

}  // namespace kaidoku
