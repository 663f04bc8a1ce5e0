#include "app/repair_flow.h"

#include "platform/code_page.h"
#include "platform/download.h"

namespace kaidoku {

RepairedText DownloadRepairedTextWithOutcome(const std::string& address_utf8,
                                             const UrlRequest& request,
                                             const ByteTransform& transform,
                                             int code_page) {
  RepairedText result;
  ByteString repaired;
  {
    // A failed download is no error: its empty bytes give an empty body.
    DownloadResult page = DownloadUrlBytesWithReason(address_utf8, request);
    result.outcome.error_utf8 = std::move(page.error_utf8);
    repaired = transform(page.bytes);
    // The transforms only ever fold pairs into bytes: a page they leave as
    // long as it was had nothing to repair.
    result.outcome.repaired = repaired.size() < page.bytes.size();
  }
  result.text_utf8 = AnsiToUtf8(repaired, code_page);
  if (result.outcome.repaired) {
    // Each character beyond ASCII begins with a byte 0xC0 or above; counted
    // without a branch, so that the loop runs on vectors.
    std::size_t characters = 0;
    for (const char c : result.text_utf8) {
      characters += static_cast<unsigned char>(c) >= 0xC0;
    }
    result.outcome.characters = characters;
  }
  return result;
}

std::string DownloadRepairedText(const std::string& address_utf8,
                                 const UrlRequest& request,
                                 const ByteTransform& transform,
                                 int code_page) {
  return DownloadRepairedTextWithOutcome(address_utf8, request, transform,
                                         code_page)
      .text_utf8;
}

}  // namespace kaidoku
