#include "cli/auto_repair.h"

#include <cstdio>
#include <optional>
#include <string>

#include "diagnose/diagnose.h"
#include "encoding/declaration.h"

namespace kaidoku::cli {
namespace {

using diagnose::DiagnosisStream;
using diagnose::Piece;
using diagnose::Region;
using diagnose::RegionBuilder;

// The diagnosis of the page, begun with its first piece: by then a
// download has its Content-Type, whose charset names the page's encoding.
class Diagnosis {
 public:
  Diagnosis(std::function<std::string()> content_type, diagnose::PieceSink sink)
      : content_type_(std::move(content_type)), sink_(std::move(sink)) {}
  void Feed(std::string_view piece) { Stream().Feed(piece); }
  void Finish() { Stream().Finish(); }

 private:
  DiagnosisStream& Stream() {
    if (!stream_) {
      stream_.emplace(encoding::EncodingOfContentType(content_type_()), sink_);
    }
    return *stream_;
  }

  std::function<std::string()> content_type_;
  diagnose::PieceSink sink_;
  std::optional<DiagnosisStream> stream_;
};

// The pieces' text goes straight to the output; nothing of a region is kept.
class AutoStream final : public RepairStream {
 public:
  explicit AutoStream(std::function<std::string()> content_type)
      : diagnosis_(std::move(content_type),
                   [this](const Piece& piece) { out_->append(piece.text); }) {}

  void Feed(std::string_view piece, ByteString& out) override {
    out_ = &out;
    diagnosis_.Feed(piece);
  }
  void Finish(ByteString& out) override {
    out_ = &out;
    diagnosis_.Finish();
  }

 private:
  ByteString* out_ = nullptr;
  Diagnosis diagnosis_;
};

// The code point of the UTF-8 character at `at`, moving `at` past it; the
// samples are valid UTF-8.
char32_t Next(std::string_view s, std::size_t& at) {
  const auto b = static_cast<unsigned char>(s[at]);
  const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n && at + k < s.size(); ++k) {
    c = c << 6 | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  }
  at += n;
  return c;
}

// Controls (C0, DEL, C1) would act on a terminal: both forms write them as
// \u00HH, the rest of the text as it is.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

std::string Escaped(std::string_view text, bool json) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = Next(text, at);
    if (IsControl(c)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X",
                    static_cast<unsigned>(c));
      out += escaped;
    } else if (json && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

std::string TextLine(const Region& r) {
  char head[96];
  std::snprintf(head, sizeof head, "%zu-%zu %s %.2f", r.begin, r.end,
                diagnose::KindName(r.kind).c_str(),
                static_cast<double>(r.confidence));
  std::string line = head;
  if (!r.sample_before.empty() || !r.sample_after.empty()) {
    line += " \"" + Escaped(r.sample_before, false) + "\"";
    if (diagnose::IsUndone(r.kind)) {
      line += " -> \"" + Escaped(r.sample_after, false) + "\"";
    }
  }
  return line + "\n";
}

std::string JsonObject(const Region& r) {
  char head[160];
  std::snprintf(head, sizeof head,
                "{\"begin\": %zu, \"end\": %zu, \"kind\": \"%s\", "
                "\"confidence\": %.2f, \"undone\": %s, ",
                r.begin, r.end, diagnose::KindName(r.kind).c_str(),
                static_cast<double>(r.confidence),
                diagnose::IsUndone(r.kind) ? "true" : "false");
  return head + std::string("\"before\": \"") + Escaped(r.sample_before, true) +
         "\", \"after\": \"" + Escaped(r.sample_after, true) + "\"}";
}

// Reports each region once it is complete; a region's text is never held.
class ExplainStream final : public RepairStream {
 public:
  ExplainStream(Explain form, std::function<std::string()> content_type)
      : json_(form == Explain::kJson),
        regions_(false, [this](Region r) { Report(r); }),
        diagnosis_(std::move(content_type),
                   [this](const Piece& piece) { regions_.Add(piece); }) {}

  void Feed(std::string_view piece, ByteString& out) override {
    out_ = &out;
    diagnosis_.Feed(piece);
  }
  void Finish(ByteString& out) override {
    out_ = &out;
    diagnosis_.Finish();
    regions_.Finish();
    if (json_) out.append(count_ == 0 ? "[]\n" : "\n]\n");
  }

 private:
  void Report(const Region& r) {
    if (json_) {
      out_->append(count_ == 0 ? "[\n  " : ",\n  ");
      out_->append(JsonObject(r));
    } else {
      out_->append(TextLine(r));
    }
    ++count_;
  }

  bool json_;
  ByteString* out_ = nullptr;
  std::size_t count_ = 0;
  RegionBuilder regions_;
  Diagnosis diagnosis_;
};

}  // namespace

std::unique_ptr<RepairStream> MakeAutoStream(
    Explain explain, std::function<std::string()> content_type) {
  if (explain == Explain::kNone) {
    return std::make_unique<AutoStream>(std::move(content_type));
  }
  return std::make_unique<ExplainStream>(explain, std::move(content_type));
}

}  // namespace kaidoku::cli
