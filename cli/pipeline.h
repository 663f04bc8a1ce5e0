// The road of the bytes: source -> repair stream -> (converter) -> sink, one
// piece at a time, so memory stays bounded whatever the input size.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/input.h"
#include "cli/options.h"
#include "cli/output.h"
#include "repair/repair_stream.h"

namespace kaidoku::cli {

// A streaming conversion of the repaired bytes on their way out, such as
// reading them in a code page and writing UTF-8 text (--text).
class OutputConverter {
 public:
  virtual ~OutputConverter() = default;
  // Appends to `out` what `piece` settles.
  virtual void Feed(std::string_view piece, std::string& out) = 0;
  // The repaired bytes have ended: appends whatever was held back.
  virtual void Finish(std::string& out) = 0;
};

// `input` tells --auto the server's Content-Type, which names the page's
// encoding.
std::unique_ptr<RepairStream> MakeRepairStream(const Options& options,
                                               const InputSource& input);

// The converter the options ask for; none without --text. Throws
// CliError::Refusal for a conversion this build cannot do.
std::unique_ptr<OutputConverter> MakeOutputConverter(const Options& options);

// Repairs the whole input into the sink and commits it. `converter` may be
// null. Throws CliError when reading or writing fails; the sink is then left
// uncommitted.
void RunPipeline(InputSource& input, RepairStream& stream,
                 OutputConverter* converter, OutputSink& sink);

}  // namespace kaidoku::cli
