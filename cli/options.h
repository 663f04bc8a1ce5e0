// The command line of kaidoku-repair:
//   kaidoku-repair [--whole | --sections] [--text [--code-page N]]
//                  [--auto | --explain[=json]] [-o | --output OUTPUT]
//                  [-h | --help] [-V | --version] [INPUT]
// where --auto and --explain take neither --whole, --sections nor --text.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace kaidoku::cli {

// kAuto: diagnose the page and undo each region by its own chain.
enum class RepairMode { kWhole, kSections, kAuto };
// What --explain writes instead of the page: one line per region, or JSON.
enum class Explain { kNone, kText, kJson };
enum class Action { kRepair, kHelp, kVersion };

struct Options {
  Action action = Action::kRepair;
  RepairMode mode = RepairMode::kWhole;
  Explain explain = Explain::kNone;  // only with kAuto
  bool text = false;
  std::optional<unsigned> code_page;
  // -o; standard output when absent or "-" (a file named "-" is "./-").
  std::optional<std::string> output;
  std::string input = "-";  // "-" is standard input
};

// Reads the arguments after the program name. --help and --version take
// effect where they stand, before any later argument is looked at. Throws
// CliError::Usage for a command line it cannot accept.
Options ParseOptions(std::span<const char* const> args);

// The synopsis line, and the full help (synopsis and one line per option).
const char* UsageText();
const char* HelpText();

}  // namespace kaidoku::cli
