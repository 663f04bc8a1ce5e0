#include "app/repair_flow.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/code_page.h"

namespace kaidoku {
namespace {

// Takes the page's pieces as they arrive through the transform and the code
// page into the text: of the page itself, only one piece is held at a time.
class RepairedTextReceiver final : public BodyReceiver {
 public:
  RepairedTextReceiver(RepairStream& stream, int code_page, std::string& text)
      : stream_(stream), decoder_(code_page), text_(text) {}

  void Begin(int, std::int64_t length) override {
    // A page's text is mostly about as long as its bytes: one allocation
    // where the server says how long the page is.
    if (length > 0) text_.reserve(static_cast<std::size_t>(length));
  }
  void Append(std::string_view piece) override {
    page_bytes_ += piece.size();
    repaired_.clear();
    stream_.Feed(piece, repaired_);
    Read();
  }
  void Finish() {
    repaired_.clear();
    stream_.Finish(repaired_);
    Read();
    decoder_.Finish(text_);
  }
  // The transforms only ever fold pairs into bytes: a page they leave as
  // long as it was had nothing to repair.
  bool Repaired() const { return repaired_bytes_ < page_bytes_; }

 private:
  void Read() {
    repaired_bytes_ += repaired_.size();
    decoder_.Feed(repaired_, text_);
  }

  RepairStream& stream_;
  AnsiDecoder decoder_;
  std::string& text_;
  ByteString repaired_;  // what the last piece settled
  std::uint64_t page_bytes_ = 0;
  std::uint64_t repaired_bytes_ = 0;
};

}  // namespace

std::unique_ptr<RepairStream> WholePageTransform() {
  return std::make_unique<WholePageStream>();
}

std::unique_ptr<RepairStream> SectionTransform() {
  return std::make_unique<SectionStream>();
}

RepairedText DownloadRepairedTextWithOutcome(const std::string& address_utf8,
                                             const UrlRequest& request,
                                             const ByteTransform& transform,
                                             int code_page) {
  // The text goes to the view as one JavaScript string, which holds at most
  // 2^31-1 characters; a page gives at most one per byte.
  UrlRequest bounded = request;
  bounded.max_body_bytes = std::clamp<std::int64_t>(
      request.max_body_bytes, 0, std::numeric_limits<std::int32_t>::max());
  RepairedText result;
  const std::unique_ptr<RepairStream> stream = transform();
  RepairedTextReceiver receiver(*stream, code_page, result.text_utf8);
  const FetchResult fetched = FetchUrl(address_utf8, bounded, receiver);
  if (!fetched.ok()) {
    // A failed download is no error: a body cut short is not the page, and
    // its empty bytes give an empty body.
    result.text_utf8 = std::string();
    result.outcome.error_utf8 = fetched.error_utf8;
    result.outcome.too_large = fetched.too_large;
    return result;
  }
  receiver.Finish();
  result.outcome.repaired = receiver.Repaired();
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
