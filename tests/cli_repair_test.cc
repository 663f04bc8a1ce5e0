// The bytes the real kaidoku-repair binary writes for --whole and --sections,
// from standard input, from a file and from "-", against the whole-input
// transforms; and what a failing input leaves on standard output. Real: the
// kaidoku-repair binary as a child process, files and pipes. Faked: nothing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "repair/byte_transforms.h"
#include "tests/cli_runner.h"
#include "tests/support/bytes.h"
#include "tests/support/section_cases.h"

namespace kaidoku::testing {
namespace {

struct RepairCase {
  std::string name;
  std::string_view mode;  // the option
  std::string_view in;    // hex
  std::string_view out;   // hex
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class CliRepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(CliRepairTest, SameBytesFromEveryKindOfInput) {
  const RepairCase& c = GetParam();
  const std::string in = Hex(c.in);
  const std::string expected = Hex(c.out);
  TempDir dir;
  const std::string file = dir.File("page.html");
  WriteFileBytes(file, in);
  const std::string mode(c.mode);

  const std::vector<CliCall> calls = {
      CliCall({mode}).WithInput(in),
      CliCall({mode, "-"}).WithInput(in),
      CliCall({"-", mode}).WithInput(in),
      CliCall({mode, file}),
      CliCall({file, mode}),
  };
  for (const CliCall& call : calls) {
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_BYTES_EQ(expected, r.out);
  }
}

// The --whole cases, then every case of RepairGarbledSections under
// --sections (tests/support/section_cases.h).
std::vector<RepairCase> RepairCases() {
  std::vector<RepairCase> cases = {
      {"WholeEmpty", "--whole", "", ""},
      {"WholeKaidoku", "--whole", "C2 89 C3 B0 C2 93 C3 87", "89 F0 93 C7"},
      {"WholePartnerNeverLead", "--whole", "C3 C2 41 C3 C3 A0", "02 41 03 A0"},
      {"WholeNulBecomesSpace", "--whole", "00 41 C3 C0 C3 00", "20 41 20 40"},
      {"WholeTrailingC3Vanishes", "--whole", "41 C3", "41"},
      {"WholeOtherLeadsPass", "--whole", "C4 80", "C4 80"},
  };
  for (const ByteCase& c : kSectionCases) {
    cases.push_back(
        {"Sections_" + std::string(c.name), "--sections", c.in, c.out});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliRepairTest,
                         ::testing::ValuesIn(RepairCases()),
                         [](const auto& info) { return info.param.name; });

TEST(CliRepairTest, WholeIsTheDefault) {
  const CliResult r = RunCli(CliCall().WithInput(Hex("C2 89 00 C3 B0")));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_BYTES_EQ(Hex("89 20 F0"), r.out);
}

// The 127-byte window, read across the 256 KiB pieces the binary reads a
// file in: the pair sits at the last place the window reaches (125 bytes
// between tag and pair), then one byte beyond it (126); the tag, the `(` or
// the C2 lands on either side of a read boundary.
TEST(CliRepairTest, SectionWindowEdgeAcrossReads) {
  constexpr std::size_t kRead = 256 * 1024;
  TempDir dir;
  const std::string file = dir.File("edge.html");
  for (const std::size_t fill : {std::size_t{125}, std::size_t{126}}) {
    const std::string page =
        Hex("3C 48 52 3E") + std::string(fill, 'x') + Hex("28 C2 89");
    for (const std::size_t at :
         {std::size_t{0}, kRead - 4, kRead - 3, kRead - 4 - fill - 1,
          kRead - 4 - fill - 2, kRead - 4 - fill}) {
      const std::string in = std::string(at, 'a') + page;
      WriteFileBytes(file, in);
      const CliResult r = RunCli(CliCall({"--sections", file}));
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_BYTES_EQ(RepairGarbledSections(in), r.out);
      EXPECT_EQ(r.out.ends_with(Hex("78 28 89")), fill == 125) << at;
    }
  }
}

// Several MiB of the bytes the transforms react to, so that the binary's
// read boundaries fall on pairs, tags and test windows alike.
TEST(CliRepairTest, LargeInputEqualsTheWholeInputTransform) {
  std::mt19937 rng(2024);
  std::string page = InterestingBytes(rng, 5 * 1024 * 1024 + 4321);
  // Sprinkle recognisable garbled sections, so --sections repairs some.
  for (std::size_t at = 1000; at + 8 < page.size(); at += 7919) {
    page.replace(at, 8, Hex("3C 48 52 3E 28 C2 89 41"));
  }
  const std::string whole = RepairWholePage(page);
  const std::string sections = RepairGarbledSections(page);
  ASSERT_NE(sections, page);
  TempDir dir;
  const std::string file = dir.File("big.html");
  WriteFileBytes(file, page);

  struct Run {
    std::vector<std::string> args;
    bool from_stdin;
    const std::string* expected;
  };
  for (const Run& run : {Run{{}, true, &whole}, Run{{file}, false, &whole},
                         Run{{"--sections"}, true, &sections},
                         Run{{"--sections", file}, false, &sections}}) {
    const CliResult r = RunCli(
        CliCall(run.args).WithInput(run.from_stdin ? page : std::string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_BYTES_EQ(*run.expected, r.out);
  }
}

TEST(CliRepairTest, ClosedStandardInputIsAnError) {
  const CliResult r = RunCli(CliCall().WithClosedStdin());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kaidoku-repair: standard input: Bad file descriptor\n");
}

}  // namespace
}  // namespace kaidoku::testing
