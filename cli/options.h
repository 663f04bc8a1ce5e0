// The command line of kaidoku-repair:
//   kaidoku-repair [--whole | --sections] [--text [--code-page N]]
//                  [-o | --output OUTPUT] [-h | --help] [-V | --version]
//                  [INPUT]
#pragma once

#include <optional>
#include <span>
#include <string>

namespace kaidoku::cli {

enum class RepairMode { kWhole, kSections };
enum class Action { kRepair, kHelp, kVersion };

struct Options {
  Action action = Action::kRepair;
  RepairMode mode = RepairMode::kWhole;
  bool text = false;
  std::optional<unsigned> code_page;
  std::optional<std::string> output;  // -o; standard output when absent
  std::string input = "-";            // "-" is standard input
};

// Reads the arguments after the program name. --help and --version take
// effect where they stand, before any later argument is looked at. Throws
// CliError::Usage for a command line it cannot accept.
Options ParseOptions(std::span<const char* const> args);

// The synopsis line, and the full help (synopsis and one line per option).
const char* UsageText();
const char* HelpText();

}  // namespace kaidoku::cli
