#include "app/repair_flow.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "diagnose/diagnose.h"
#include "encoding/declaration.h"
#include "platform/code_page.h"

namespace kaidoku {
namespace {

// The encoding a browser reads as the code page reads: the code page's bytes
// read in it are the same text.
encoding::Encoding EncodingOfCodePage(int code_page) {
  using encoding::Encoding;
  switch (code_page) {
    case 874:
      return Encoding::kWindows874;
    case 932:
      return Encoding::kShiftJis;
    case 936:
      return Encoding::kGbk;
    case 949:
      return Encoding::kEucKr;
    case 950:
      return Encoding::kBig5;
    case 1250:
      return Encoding::kWindows1250;
    case 1251:
      return Encoding::kWindows1251;
    case 1253:
      return Encoding::kWindows1253;
    case 1254:
      return Encoding::kWindows1254;
    case 1255:
      return Encoding::kWindows1255;
    case 1256:
      return Encoding::kWindows1256;
    case 1257:
      return Encoding::kWindows1257;
    case 1258:
      return Encoding::kWindows1258;
    default:
      return Encoding::kWindows1252;
  }
}

std::size_t CharactersBeyondAscii(std::string_view utf8) {
  std::size_t characters = 0;
  for (const char c : utf8) {
    characters += (static_cast<unsigned char>(c) & 0xC0) == 0xC0;
  }
  return characters;
}

// The diagnosis of bytes as they pass, kept to what the bubble tells:
// nothing of the page is held beyond the diagnosis's own bounded window.
class PageReader {
 public:
  // `code_page`: the encoding the buttons' repairs read the bytes in.
  PageReader(PageReading& reading, encoding::Encoding code_page)
      : reading_(reading), code_page_(code_page) {}

  // `encoding`: the one the bytes are read in unless a byte order mark says
  // otherwise (kUnknown: their declaration, or what they show).
  void Start(encoding::Encoding encoding) {
    stream_.emplace(encoding, [this](const diagnose::Piece& piece) {
      using diagnose::Chain;
      if (diagnose::IsUndone(piece.kind)) {
        const std::size_t characters = CharactersBeyondAscii(piece.text);
        reading_.garbled += characters;
        if (piece.kind.encoding == code_page_ &&
            (piece.kind.chain == Chain::kThroughLatin1 ||
             piece.kind.chain == Chain::kRaw)) {
          reading_.for_the_buttons += characters;
        }
        return;
      }
      for (const char c : piece.bytes) {
        reading_.foldable_in_correct_text += c == '\xC2' || c == '\xC3';
      }
    });
  }
  void Feed(std::string_view bytes) { stream_->Feed(bytes); }
  void Finish() { stream_->Finish(); }

 private:
  PageReading& reading_;
  const encoding::Encoding code_page_;
  std::optional<diagnose::DiagnosisStream> stream_;
};

// Takes the page's pieces as they arrive through the transform and the code
// page into the text, and the diagnosis through the page and through the
// repaired bytes: of the page itself, only one piece is held at a time.
class RepairedTextReceiver final : public BodyReceiver {
 public:
  RepairedTextReceiver(RepairStream& stream, int code_page, std::string& text,
                       RepairOutcome& outcome)
      : stream_(stream),
        decoder_(code_page),
        code_page_(code_page),
        text_(text),
        before_(outcome.before, EncodingOfCodePage(code_page)),
        after_(outcome.after, EncodingOfCodePage(code_page)) {}

  void ContentType(std::string_view value) override {
    transport_ = encoding::EncodingOfContentType(value);
  }
  void Begin(int, std::int64_t length) override {
    // A page's text is mostly about as long as its bytes: one allocation
    // where the server says how long the page is.
    if (length > 0) text_.reserve(static_cast<std::size_t>(length));
    StartReading();
  }
  void Append(std::string_view piece) override {
    StartReading();
    page_bytes_ += piece.size();
    before_.Feed(piece);
    repaired_.clear();
    stream_.Feed(piece, repaired_);
    Read();
  }
  void Finish() {
    StartReading();
    before_.Finish();
    repaired_.clear();
    stream_.Finish(repaired_);
    Read();
    after_.Finish();
    decoder_.Finish(text_);
  }
  // The transforms only ever fold pairs into bytes: a page they leave as
  // long as it was had nothing to repair.
  bool Repaired() const { return repaired_bytes_ < page_bytes_; }

 private:
  void StartReading() {
    if (reading_) return;
    reading_ = true;
    // The page as the browser read it; the repaired bytes as the code page
    // reads them into the body.
    before_.Start(transport_);
    after_.Start(EncodingOfCodePage(code_page_));
  }
  void Read() {
    repaired_bytes_ += repaired_.size();
    after_.Feed(repaired_);
    decoder_.Feed(repaired_, text_);
  }

  RepairStream& stream_;
  AnsiDecoder decoder_;
  const int code_page_;
  std::string& text_;
  encoding::Encoding transport_ = encoding::Encoding::kUnknown;
  bool reading_ = false;
  PageReader before_, after_;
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
  RepairedTextReceiver receiver(*stream, code_page, result.text_utf8,
                                result.outcome);
  const FetchResult fetched = FetchUrl(address_utf8, bounded, receiver);
  result.outcome.http_status = fetched.http_status;
  if (!fetched.ok()) {
    // A failed download is no error: a body cut short is not the page, and
    // its empty bytes give an empty body.
    result.text_utf8 = std::string();
    result.outcome.error_utf8 = fetched.error_utf8;
    result.outcome.too_large = fetched.too_large;
    result.outcome.before = result.outcome.after = {};
    return result;
  }
  receiver.Finish();
  result.outcome.repaired = receiver.Repaired();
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
