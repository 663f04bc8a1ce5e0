/*
 * Turns the arguments after the program name into Options in one pass. Parser keeps an index `at_`
 * into the arguments, and Value advances it to take an option's argument. The Set* methods refuse
 * a repeat that contradicts an earlier value. The rules that join options are checked once the
 * loop ends, so the order of options does not matter. --help and --version return at once with the
 * options as they stand. UsageText and HelpText are fixed strings.
 */
#include "cli/options.h"

#include <charconv>
#include <string_view>

#include "cli/cli_error.h"

namespace kaidoku::cli {
namespace {

constexpr unsigned kMaxCodePage = 65535;

// "932" passes. "" fails on text.empty(), "932x" because `at` stops short of `end`, "70000" on the
// bound, and "99999999999" because from_chars reports result_out_of_range.
unsigned ParseCodePage(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // from_chars takes no sign or blank, so digits are all that passes here.
  if (text.empty() || error != std::errc() || at != end ||
      value > kMaxCodePage) {
    throw CliError::Usage("--code-page needs a number from 0 to 65535, not '" +
                          ShownName(text) + "'");
  }
  return value;
}

// Used once per command line: its flags record what was given so far, and Run reads the arguments
// only once.
class Parser {
 public:
  explicit Parser(std::span<const char* const> args) : args_(args) {}

  Options Run() {
    while (at_ < args_.size()) {
      const std::string_view arg = args_[at_++];
      // "-" is tested before starts_with('-') so that a lone dash names standard input. After
      // "--", even "--help" or a second "--" is taken as INPUT.
      if (only_operands_ || arg == "-" || !arg.starts_with('-')) {
        SetInput(arg);
      } else if (arg == "--") {
        only_operands_ = true;
      } else if (!Option(arg)) {
        // This return skips the checks below, so "--code-page 5 --help" shows the help instead of
        // an error.
        return options_;  // --help or --version
      }
    }
    // Checked after the loop, so "--code-page 932 --text" is accepted like "--text --code-page
    // 932".
    if (options_.code_page && !options_.text) {
      throw CliError::Usage("--code-page is only meaningful with --text");
    }
    // Needed beside SetMode because --explain also sets kAuto: "--auto --explain" passes SetMode
    // unchallenged and is refused only here.
    if (auto_given_ && options_.explain != Explain::kNone) {
      throw CliError::Usage(
          "--auto writes the page, --explain what was found in it; give one");
    }
    // kAuto stands for --explain as well as --auto, so "--explain --text" is refused here too.
    if (options_.mode == RepairMode::kAuto && options_.text) {
      throw CliError::Usage(
          "--auto and --explain write UTF-8 text already; --text does not "
          "apply");
    }
    return options_;
  }

 private:
  // Returns false when the option ends the reading (--help, --version).
  bool Option(std::string_view arg) {
    if (arg == "--help" || arg == "-h") {
      options_.action = Action::kHelp;
      return false;
    }
    if (arg == "--version" || arg == "-V") {
      options_.action = Action::kVersion;
      return false;
    }
    if (arg == "--whole") {
      SetMode(RepairMode::kWhole);
    } else if (arg == "--sections") {
      SetMode(RepairMode::kSections);
    } else if (arg == "--auto") {
      SetMode(RepairMode::kAuto);
      auto_given_ = true;
    } else if (arg == "--explain" || arg == "--explain=text") {
      SetExplain(Explain::kText);
    } else if (arg == "--explain=json") {
      SetExplain(Explain::kJson);
    } else if (arg == "--text") {
      options_.text = true;
    } else if (arg == "--code-page") {
      // Value takes the next argument even when it starts with '-': "--code-page -o" fails as the
      // number '-o'.
      SetCodePage(ParseCodePage(Value(arg)));
    } else if (arg.starts_with("--code-page=")) {
      // find('=') finds the sign in the prefix itself. "--code-page=" leaves "", which
      // ParseCodePage refuses.
      SetCodePage(ParseCodePage(arg.substr(arg.find('=') + 1)));
    } else if (arg == "-o" || arg == "--output") {
      SetOutput(Value(arg));
    } else if (arg.starts_with("--output=")) {
      SetOutput(arg.substr(arg.find('=') + 1));
    } else if (arg.starts_with("-o")) {
      SetOutput(arg.substr(2));
    } else {
      throw CliError::Usage("unknown option '" + ShownName(arg) + "'");
    }
    return true;
  }

  // `at_` already points past the option. For arguments ["-o"], `at_` is 1, which equals the size,
  // so this throws.
  std::string_view Value(std::string_view option) {
    if (at_ == args_.size()) {
      throw CliError::Usage("option " + std::string(option) +
                            " needs an argument");
    }
    return args_[at_++];
  }

  void SetMode(RepairMode mode) {
    // "--whole --whole" passes because the mode is the same. Only a different mode after one was
    // given is refused.
    if (mode_given_ && options_.mode != mode) {
      throw CliError::Usage(
          "--whole, --sections and --auto (or --explain) exclude each other");
    }
    mode_given_ = true;
    options_.mode = mode;
  }

  void SetExplain(Explain explain) {
    SetMode(RepairMode::kAuto);
    if (options_.explain != Explain::kNone && options_.explain != explain) {
      throw CliError::Usage("--explain given twice with different formats");
    }
    options_.explain = explain;
  }

  // An option given again with the same value says nothing new; with
  // another value it contradicts itself, as --whole with --sections does.
  void SetCodePage(unsigned code_page) {
    if (options_.code_page && *options_.code_page != code_page) {
      throw CliError::Usage("--code-page given twice with different numbers");
    }
    options_.code_page = code_page;
  }

  void SetOutput(std::string_view path) {
    // Catches both "-o ''" and "--output=".
    if (path.empty()) throw CliError::Usage("-o/--output needs a file name");
    if (options_.output && *options_.output != path) {
      throw CliError::Usage("-o/--output given twice with different files");
    }
    options_.output = std::string(path);
  }

  void SetInput(std::string_view input) {
    // Tested before emptiness: a second INPUT of "" is reported as a second INPUT.
    if (input_given_) {
      throw CliError::Usage("only one INPUT can be given, not also '" +
                            ShownName(input) + "'");
    }
    // An empty argument does not start with '-', so it reaches here rather than the option branch.
    if (input.empty()) throw CliError::Usage("INPUT cannot be empty");
    input_given_ = true;
    options_.input = std::string(input);
  }

  std::span<const char* const> args_;
  std::size_t at_ = 0;
  bool only_operands_ = false;
  bool mode_given_ = false;
  bool input_given_ = false;
  bool auto_given_ = false;
  // Starts from the defaults in Options: mode kWhole, input "-", no output.
  Options options_;
};

}  // namespace

Options ParseOptions(std::span<const char* const> args) {
  return Parser(args).Run();
}

// The synopsis here and the one opening HelpText are separate literals; they agree only as long as
// both are edited together.
const char* UsageText() {
  return "Usage: kaidoku-repair [--whole | --sections] [--text [--code-page "
         "N]] [--auto | --explain[=json]] [-o OUTPUT] [INPUT]\n";
}

const char* HelpText() {
  return "Usage: kaidoku-repair [--whole | --sections] [--text [--code-page "
         "N]] [--auto | --explain[=json]] [-o OUTPUT] [INPUT]\n"
         "Repairs a page whose every byte from 0x80 up was written as the "
         "UTF-8 form\n"
         "of the Latin-1 character with that code. INPUT is a file, an http, "
         "https or\n"
         "file address, or standard input when it is '-' or absent. The "
         "repaired\n"
         "bytes go to standard output.\n"
         "\n"
         "  --auto           find every kind of Japanese mojibake region by "
         "region and\n"
         "                   write the page as UTF-8 text, each region undone "
         "by its own\n"
         "                   chain; correct text keeps its bytes\n"
         "  --explain[=json] write the diagnosis instead: per region its byte "
         "range,\n"
         "                   kind, confidence and a short sample before and "
         "after\n"
         "  --whole          fold every C2/C3 pair back into its byte and turn "
         "zero\n"
         "                   bytes into spaces (the default)\n"
         "  --sections       fold the pairs only in the sections after an <HR> "
         "tag\n"
         "                   whose first bytes show the damage\n"
         "  --text           write the repaired page as UTF-8 text, read in "
         "the "
         "code page\n"
         "                   of the locale (932 for Japanese) as the window "
         "does, with\n"
         "                   the page's <meta> charset declaration set to "
         "UTF-8\n"
         "  --code-page N    read it in code page N instead (874, 932, 936, "
         "949, 950,\n"
         "                   1250-1258)\n"
         "  -o, --output OUTPUT\n"
         "                   write to OUTPUT, replacing it only once the whole "
         "page\n"
         "                   has been written ('-': standard output)\n"
         "  -h, --help       show this help and exit\n"
         "  -V, --version    show the version and exit\n"
         "\n"
         "Exit status: 0 done, 1 the input could not be read (an HTTP error "
         "status\n"
         "included) or the output written, 2 a command line it cannot accept.\n"
         "See kaidoku-repair(1).\n";
}

}  // namespace kaidoku::cli
