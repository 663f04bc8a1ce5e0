#include "cli/auto_repair.h"

#include <cstdio>
#include <string>

#include "diagnose/diagnose.h"

namespace kaidoku::cli {
namespace {

using diagnose::Charset;
using diagnose::DiagnosisStream;
using diagnose::Piece;
using diagnose::Region;
using diagnose::RegionBuilder;

// The pieces' text goes straight to the output; nothing of a region is kept.
class AutoStream final : public RepairStream {
 public:
  AutoStream()
      : diagnosis_(Charset::kUnknown,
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
  DiagnosisStream diagnosis_;
};

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string TextLine(const Region& r) {
  char head[96];
  std::snprintf(head, sizeof head, "%zu-%zu %s %.2f", r.begin, r.end,
                std::string(diagnose::KindName(r.kind)).c_str(),
                static_cast<double>(r.confidence));
  std::string line = head;
  if (!r.sample_before.empty()) {
    line += " \"" + r.sample_before + "\"";
    if (diagnose::IsUndone(r.kind)) line += " -> \"" + r.sample_after + "\"";
  }
  return line + "\n";
}

std::string JsonObject(const Region& r) {
  char head[160];
  std::snprintf(head, sizeof head,
                "{\"begin\": %zu, \"end\": %zu, \"kind\": \"%s\", "
                "\"confidence\": %.2f, \"undone\": %s, ",
                r.begin, r.end, std::string(diagnose::KindName(r.kind)).c_str(),
                static_cast<double>(r.confidence),
                diagnose::IsUndone(r.kind) ? "true" : "false");
  return head + std::string("\"before\": ") + JsonString(r.sample_before) +
         ", \"after\": " + JsonString(r.sample_after) + "}";
}

// Reports each region once it is complete; a region's text is never held.
class ExplainStream final : public RepairStream {
 public:
  explicit ExplainStream(Explain form)
      : json_(form == Explain::kJson),
        regions_(false, [this](Region r) { Report(r); }),
        diagnosis_(Charset::kUnknown,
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
  DiagnosisStream diagnosis_;
};

}  // namespace

std::unique_ptr<RepairStream> MakeAutoStream(Explain explain) {
  if (explain == Explain::kNone) return std::make_unique<AutoStream>();
  return std::make_unique<ExplainStream>(explain);
}

}  // namespace kaidoku::cli
