// The command line of the real kaidoku-repair binary: options, usage errors,
// refusals and input errors, with their exit codes and messages. Real: the
// kaidoku-repair binary as a child process, its files and pipes. Faked:
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cli_runner.h"

namespace kaidoku::testing {
namespace {

struct OptionCase {
  std::string_view name;
  std::vector<std::string> args;
  int exit_code;
  std::string_view stderr_has;  // part of the first line of stderr
  bool usage;                   // the usage follows the message
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class CliOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CliOptionTest, ExitCodeAndMessage) {
  const OptionCase& c = GetParam();
  const CliResult r = RunCli(CliCall(c.args).WithInput("A"));
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_EQ(r.out, "") << "no output on a refused command line";
  const std::string first_line = r.err.substr(0, r.err.find('\n'));
  EXPECT_TRUE(first_line.starts_with("kaidoku-repair: ")) << r.err;
  EXPECT_NE(first_line.find(c.stderr_has), std::string::npos) << r.err;
  const bool has_usage =
      r.err.find("\nUsage: kaidoku-repair [--whole | --sections]") !=
      std::string::npos;
  EXPECT_EQ(has_usage, c.usage) << r.err;
  // One line, plus the usage line where there is one.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.usage ? 2 : 1)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliOptionTest,
    ::testing::Values(
        OptionCase{"UnknownLongOption", {"--bogus"}, 2, "'--bogus'", true},
        OptionCase{"UnknownShortOption", {"-x"}, 2, "'-x'", true},
        OptionCase{"TwoInputs", {"a", "b"}, 2, "'b'", true},
        OptionCase{"InputAndDash", {"a", "-"}, 2, "'-'", true},
        OptionCase{
            "WholeThenSections", {"--whole", "--sections"}, 2, "exclude", true},
        OptionCase{
            "SectionsThenWhole", {"--sections", "--whole"}, 2, "exclude", true},
        OptionCase{
            "MissingOutputName", {"-o"}, 2, "-o needs an argument", true},
        OptionCase{"OutputTwice", {"-o", "x", "-o", "y"}, 2, "-o", true},
        OptionCase{"CodePageTwice",
                   {"--text", "--code-page", "932", "--code-page=936"},
                   2,
                   "--code-page",
                   true},
        OptionCase{"OutputTwiceUnderBothNames",
                   {"-o", "x", "--output=y"},
                   2,
                   "given twice",
                   true},
        OptionCase{"MissingLongOutputName",
                   {"--output"},
                   2,
                   "--output needs an argument",
                   true},
        OptionCase{
            "EmptyLongOutputName", {"--output="}, 2, "needs a file name", true},
        OptionCase{"UnknownShortOptionLikeH", {"-H"}, 2, "'-H'", true},
        OptionCase{"CodePageWithoutText",
                   {"--code-page", "932"},
                   2,
                   "--code-page",
                   true},
        OptionCase{"CodePageWithoutTextAfterInput",
                   {"in", "--code-page=932"},
                   2,
                   "--code-page",
                   true},
        OptionCase{"CodePageNotANumber",
                   {"--text", "--code-page", "abc"},
                   2,
                   "'abc'",
                   true},
        OptionCase{"CodePageNegative",
                   {"--text", "--code-page", "-1"},
                   2,
                   "'-1'",
                   true},
        OptionCase{"CodePageTrailingJunk",
                   {"--text", "--code-page=932x"},
                   2,
                   "'932x'",
                   true},
        OptionCase{"CodePageEmpty", {"--text", "--code-page="}, 2, "''", true},
        OptionCase{"CodePageTooLarge",
                   {"--text", "--code-page", "65536"},
                   2,
                   "'65536'",
                   true},
        OptionCase{"CodePageMissing",
                   {"--text", "--code-page"},
                   2,
                   "--code-page needs an argument",
                   true},
        OptionCase{"UnknownCodePageRefused",
                   {"--text", "--code-page", "437"},
                   2,
                   "--code-page 437: not a code page",
                   true},
        OptionCase{"OtherSchemeRefused",
                   {"ftp://example.com/x"},
                   2,
                   "ftp://example.com/x: only http, https and file",
                   true},
        OptionCase{"DataSchemeRefused",
                   {"--sections", "data://h/p"},
                   2,
                   "only http, https and file",
                   true},
        OptionCase{"DotSlashIsAFile",
                   {"./http://x"},
                   1,
                   "./http://x: No such file or directory",
                   false},
        OptionCase{"DoubleDashEndsOptions",
                   {"--", "--bogus"},
                   1,
                   "--bogus: No such file or directory",
                   false},
        OptionCase{"MissingInput",
                   {"/nonexistent/in.html"},
                   1,
                   "/nonexistent/in.html: No such file or directory",
                   false},
        OptionCase{"DirectoryInput", {"/"}, 1, "/: Is a directory", false},
        OptionCase{"ExplainTwiceInTwoFormats",
                   {"--explain=json", "--explain=text"},
                   2,
                   "--explain given twice with different formats",
                   true},
        OptionCase{"ExplainTwiceInTwoFormatsTheOtherWay",
                   {"--explain", "--explain=json"},
                   2,
                   "--explain given twice with different formats",
                   true},
        OptionCase{"AutoAndExplain",
                   {"--auto", "--explain"},
                   2,
                   "--auto writes the page, --explain what was found",
                   true},
        OptionCase{"OutputToStandardOutputAndToAFile",
                   {"-o", "-", "-o", "x"},
                   2,
                   "given twice",
                   true},
        // Whatever the user typed is shown as the download errors show an
        // address: without its password, its line breaks escaped, one line.
        OptionCase{"SecondInputMaskedAndEscaped",
                   {"a", "http://user:secret@host/x\r\nInjected: 1"},
                   2,
                   "not also 'http://user:***@host/x\\r\\nInjected: 1'",
                   true},
        OptionCase{"UnknownOptionEscaped",
                   {"--bo\ngus"},
                   2,
                   "unknown option '--bo\\ngus'",
                   true},
        OptionCase{"MissingFileEscaped",
                   {"/nonexistent/a\rb"},
                   1,
                   "/nonexistent/a\\rb: No such file or directory",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliOptionTest, HelpGoesToStandardOutput) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"-h"},
                                             {"--sections", "--help"},
                                             {"--help", "--bogus"},
                                             {"-h", "--bogus"}}) {
    const CliResult r = RunCli(CliCall(args));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("Usage: kaidoku-repair")) << r.out;
    for (const char* option :
         {"--whole", "--sections", "--text", "--code-page N",
          "-o, --output OUTPUT", "-h, --help", "-V, --version"}) {
      EXPECT_NE(r.out.find(std::string("\n  ") + option), std::string::npos)
          << option;
    }
  }
}

TEST(CliOptionTest, Version) {
  for (const char* option : {"--version", "-V"}) {
    const CliResult r = RunCli(CliCall({option, "--bogus"}));
    EXPECT_EQ(r.exit_code, 0) << option;
    EXPECT_EQ(r.out, "kaidoku-repair " KAIDOKU_VERSION "\n") << option;
    EXPECT_EQ(r.err, "") << option;
  }
}

TEST(CliOptionTest, EverySpellingOfOutputWritesTheFile) {
  const std::vector<std::vector<std::string>> spellings = {
      {"-o", "{}"}, {"-o{}"}, {"--output", "{}"}, {"--output={}"}};
  for (const auto& spelling : spellings) {
    TempDir dir;
    const std::string out = dir.File("out.html");
    std::vector<std::string> args;
    for (std::string arg : spelling) {
      if (const auto at = arg.find("{}"); at != std::string::npos) {
        arg.replace(at, 2, out);
      }
      args.push_back(arg);
    }
    const CliResult r = RunCli(CliCall(args).WithInput("\xC2\x89"));
    EXPECT_EQ(r.exit_code, 0) << spelling[0] << ": " << r.err;
    EXPECT_EQ(r.out, "") << spelling[0];
    EXPECT_EQ(ReadFileBytes(out), "\x89") << spelling[0];
  }
}

// "-o -" is standard output, as for curl and iconv; a file named "-" is
// "./-".
TEST(CliOptionTest, DashAsOutputIsStandardOutput) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-o", "-"},
                                             {"-o-"},
                                             {"--output", "-"},
                                             {"--output=-"},
                                             {"-o", "-", "-o", "-"}}) {
    TempDir dir;
    std::vector<std::string> call = args;
    const CliResult r = RunCli(CliCall(call).WithInput("\xC2\x89"));
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "\x89") << args[0];
  }
  TempDir dir;
  const CliResult r =
      RunCli(CliCall({"-o", dir.File("-")}).WithInput("\xC2\x89"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFileBytes(dir.File("-")), "\x89");
}

TEST(CliOptionTest, HelpOnAFullDiskIsAnError) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const CliResult r = RunCli(CliCall({"--help"}).WithStdout(full));
  close(full);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos);
}

TEST(CliOptionTest, UnreadableInputNamesItAndWritesNothing) {
  TempDir dir;
  const std::string in = dir.File("secret.html");
  WriteFileBytes(in, "C2 89");
  ASSERT_EQ(chmod(in.c_str(), 0), 0);
  // Under root the child drops to "nobody", for whom the mode counts.
  const CliResult r = RunCli(CliCall({in}).Unprivileged());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kaidoku-repair: " + in + ": Permission denied\n");
}

}  // namespace
}  // namespace kaidoku::testing
