// --auto and --explain as repair streams, so that they run through the same
// pipeline (pieces in, bytes out, bounded memory) as --whole and --sections.
#pragma once

#include <memory>

#include "cli/options.h"
#include "repair/repair_stream.h"

namespace kaidoku::cli {

// --auto: the page as UTF-8 text, every region undone by its own chain.
// --explain: one line per region instead ("BEGIN-END KIND CONFIDENCE
// before -> after"); --explain=json: a JSON array of region objects.
std::unique_ptr<RepairStream> MakeAutoStream(Explain explain);

}  // namespace kaidoku::cli
