#include "cli/pipeline.h"

#include "cli/auto_repair.h"
#include "cli/cli_error.h"
#include "encoding/declaration.h"
#include "platform/code_page.h"

namespace kaidoku::cli {

std::unique_ptr<RepairStream> MakeRepairStream(const Options& options,
                                               const InputSource& input) {
  switch (options.mode) {
    case RepairMode::kWhole:
      return std::make_unique<WholePageStream>();
    case RepairMode::kSections:
      return std::make_unique<SectionStream>();
    case RepairMode::kAuto:
      return MakeAutoStream(options.explain,
                            [&input] { return input.ContentType(); });
  }
  return nullptr;  // not reached: the switch covers every mode
}

namespace {

// Reads the repaired bytes in a code page, as the window does, and writes
// UTF-8 text whose <meta> tags declare UTF-8, so that a browser reads the
// saved page as what it now is.
class CodePageConverter final : public OutputConverter {
 public:
  explicit CodePageConverter(int code_page) : decoder_(code_page) {}
  void Feed(std::string_view piece, std::string& out) override {
    text_.clear();
    decoder_.Feed(piece, text_);
    declarations_.Feed(text_, out);
  }
  void Finish(std::string& out) override {
    text_.clear();
    decoder_.Finish(text_);
    declarations_.Feed(text_, out);
    declarations_.Finish(out);
  }

 private:
  AnsiDecoder decoder_;
  encoding::DeclarationRewriter declarations_;
  std::string text_;  // keeps its capacity from piece to piece
};

// The UTF-8 text of --auto, whose <meta> tags must say UTF-8 as well.
class DeclarationConverter final : public OutputConverter {
 public:
  void Feed(std::string_view piece, std::string& out) override {
    declarations_.Feed(piece, out);
  }
  void Finish(std::string& out) override { declarations_.Finish(out); }

 private:
  encoding::DeclarationRewriter declarations_;
};

}  // namespace

std::unique_ptr<OutputConverter> MakeOutputConverter(const Options& options) {
  if (options.mode == RepairMode::kAuto && options.explain == Explain::kNone) {
    return std::make_unique<DeclarationConverter>();
  }
  if (!options.text) return nullptr;
  const int code_page =
      options.code_page ? static_cast<int>(*options.code_page) : GetACP();
  if (!IsSupportedCodePage(code_page)) {
    throw CliError::Refusal(
        "--code-page " + std::to_string(code_page) +
        ": not a code page this tool reads (874, 932, 936, 949, 950, "
        "1250-1258)");
  }
  return std::make_unique<CodePageConverter>(code_page);
}

void RunPipeline(InputSource& input, RepairStream& stream,
                 OutputConverter* converter, OutputSink& sink) {
  // Both buffers keep their capacity from piece to piece.
  ByteString repaired;
  std::string converted;
  auto pass_on = [&] {
    if (converter == nullptr) {
      sink.Write(repaired);
      return;
    }
    converted.clear();
    converter->Feed(repaired, converted);
    sink.Write(converted);
  };
  input.ReadAll([&](std::string_view piece) {
    repaired.clear();
    stream.Feed(piece, repaired);
    pass_on();
  });
  repaired.clear();
  stream.Finish(repaired);
  pass_on();
  if (converter != nullptr) {
    converted.clear();
    converter->Finish(converted);
    sink.Write(converted);
  }
  sink.Commit();
}

}  // namespace kaidoku::cli
