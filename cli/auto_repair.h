// --auto and --explain as repair streams, so that they run through the same
// pipeline (pieces in, bytes out, bounded memory) as --whole and --sections.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/options.h"
#include "encoding/encoding.h"
#include "repair/repair_stream.h"

namespace kaidoku::cli {

// --auto: the page as UTF-8 text, every region undone by its own chain.
// --explain: one line per region instead ("BEGIN-END KIND CONFIDENCE
// before -> after"); --explain=json: a JSON array of region objects.
// `content_type`: the server's Content-Type, asked once the first piece has
// come ("" for none), whose charset names the page's encoding.
std::unique_ptr<RepairStream> MakeAutoStream(
    Explain explain, std::function<std::string()> content_type);

}  // namespace kaidoku::cli
