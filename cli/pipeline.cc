#include "cli/pipeline.h"

#include "cli/cli_error.h"

namespace kaidoku::cli {

std::unique_ptr<RepairStream> MakeRepairStream(RepairMode mode) {
  switch (mode) {
    case RepairMode::kWhole:
      return std::make_unique<WholePageStream>();
    case RepairMode::kSections:
      return std::make_unique<SectionStream>();
  }
  return nullptr;  // not reached: the switch covers every mode
}

std::unique_ptr<OutputConverter> MakeOutputConverter(const Options& options) {
  if (!options.text) return nullptr;
  throw CliError::Refusal(
      "--text: converting the repaired page to UTF-8 text is not available "
      "yet");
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
