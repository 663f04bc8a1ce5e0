// Every vector kernel this CPU supports against the reference loops, bytes and
// carried state alike. Inputs and outputs live in heap buffers of exactly the
// right size, so AddressSanitizer reports any read or write past them.
// Pure functions on bytes in memory, run against the reference loops and
// literal expected bytes; nothing needs faking.
#include "repair/transform_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "repair/byte_transforms.h"
#include "repair/repair_stream.h"
#include "tests/support/bytes.h"
#include "tests/support/kernels.h"
#include "tests/support/section_cases.h"

namespace kaidoku {
namespace {

using testing::Hex;
using testing::ToHex;

// Every vector kernel this CPU runs (the reference loops are what they are
// compared with).
std::vector<TransformKernel> VectorKernels() {
  std::vector<TransformKernel> kernels;
  for (const TransformKernel* k : testing::SupportedKernels()) {
    if (k != &testing::ScalarKernel()) kernels.push_back(*k);
  }
  return kernels;
}

// A heap copy of exactly `bytes.size()` bytes.
std::unique_ptr<std::uint8_t[]> Tight(std::string_view bytes) {
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

std::string AsString(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

struct FoldResult {
  std::string out;
  bool pair_open;
};

FoldResult RunFold(decltype(TransformKernel::fold_pairs) fold,
                   std::string_view in, bool pair_open, bool nul_to_space) {
  const auto input = Tight(in);
  const auto out = std::make_unique<std::uint8_t[]>(in.size());
  const std::size_t n =
      fold(input.get(), in.size(), out.get(), pair_open, nul_to_space);
  EXPECT_LE(n, in.size());
  return {AsString(out.get(), n), pair_open};
}

::testing::AssertionResult FoldMatches(const TransformKernel& k,
                                       std::string_view in, bool pair_open,
                                       bool nul_to_space) {
  const FoldResult want =
      RunFold(FoldPairsReference, in, pair_open, nul_to_space);
  const FoldResult got = RunFold(k.fold_pairs, in, pair_open, nul_to_space);
  if (want.out == got.out && want.pair_open == got.pair_open) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << k.name << " pair_open_in=" << pair_open
         << " nul_to_space=" << nul_to_space << " size=" << in.size()
         << "\n  input: " << ToHex(in) << "\n  "
         << testing::BytesEq(want.out, got.out).message()
         << "\n  pair_open out: want " << want.pair_open << " got "
         << got.pair_open;
}

struct SectionsResult {
  std::string out;
  SectionState state;
};

bool SameState(const SectionState& a, const SectionState& b) {
  return a.matcher == b.matcher && a.garbled == b.garbled &&
         a.partner_pending == b.partner_pending;
}

std::string StateText(const SectionState& s) {
  return "{matcher " + std::to_string(s.matcher) + ", garbled " +
         std::to_string(s.garbled) + ", pending " +
         std::to_string(s.partner_pending) + "}";
}

// Runs over `page[0, available)` only: the buffer holds nothing beyond it.
SectionsResult RunSections(decltype(TransformKernel::repair_sections) sections,
                           std::string_view page, std::size_t process,
                           std::size_t available, SectionState state) {
  const auto input = Tight(page.substr(0, available));
  const auto out = std::make_unique<std::uint8_t[]>(process);
  const std::size_t n =
      sections(input.get(), process, available, out.get(), state);
  EXPECT_LE(n, process);
  return {AsString(out.get(), n), state};
}

::testing::AssertionResult SectionsMatch(const TransformKernel& k,
                                         std::string_view page,
                                         std::size_t process,
                                         std::size_t available,
                                         SectionState state) {
  const SectionsResult want =
      RunSections(RepairSectionsReference, page, process, available, state);
  const SectionsResult got =
      RunSections(k.repair_sections, page, process, available, state);
  if (want.out == got.out && SameState(want.state, got.state)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << k.name << " process=" << process << " available=" << available
         << " state in " << StateText(state)
         << "\n  input: " << ToHex(page.substr(0, available)) << "\n  "
         << testing::BytesEq(want.out, got.out).message()
         << "\n  state out: want " << StateText(want.state) << " got "
         << StateText(got.state);
}

// Pages dense in tags, windows, pairs and runs of C3, so that the paths
// around a recognised tag are taken often.
std::string TagRichBytes(std::mt19937& rng, std::size_t size) {
  static const std::string_view kPieces[] = {"<HR>",
                                             "<HR>(\xC2",
                                             "(\xC2",
                                             "\xC2\x89",
                                             "\xC3\xB0",
                                             "\xC3\xC3",
                                             "\xC3",
                                             "\xC2",
                                             "<",
                                             "H",
                                             "R",
                                             ">",
                                             std::string_view("\0", 1),
                                             "x",
                                             "HREF",
                                             "(",
                                             "<H",
                                             "R>",
                                             "\xC3<"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string out;
  while (out.size() < size) out += kPieces[pick(rng)];
  out.resize(size);
  return out;
}

// Mostly text without tags, as most vector blocks of a real page are, with
// now and then a tag, also with bytes between its parts that the matcher does
// not see (`>`, C2, C3 outside a garbled section, partners inside one).
std::string SparseTagBytes(std::mt19937& rng, std::size_t size) {
  static const std::string_view kText[] = {
      "x",       "\xC2\x89", "\xC3\xB0", "(\xC2",
      "(",       "<",        "H",        ">",
      "\xC3",    "\xC2",     "\xC3\xC3", std::string_view("\0", 1),
      "\xC3\xC0"};
  static const std::string_view kTags[] = {
      "<HR>",  "<H>R>",    "<H\xC2R>",  "<\xC3HR>", "<H\xC3R>",    "<HR\xC2>",
      "<>HR>", "<HR\xC3>", "<HR>(\xC2", "\xC3<HR>", "<H\xC3\xC3R>"};
  std::uniform_int_distribution<std::size_t> text(0, std::size(kText) - 1);
  std::uniform_int_distribution<std::size_t> tag(0, std::size(kTags) - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string out;
  while (out.size() < size) {
    out += percent(rng) < 3 ? kTags[tag(rng)] : kText[text(rng)];
  }
  out.resize(size);
  return out;
}

class KernelTest : public ::testing::TestWithParam<TransformKernel> {};

}  // namespace

// Names the kernel in gtest's messages (found by argument-dependent lookup).
void PrintTo(const TransformKernel& k, std::ostream* os) { *os << k.name; }

namespace {

std::string KernelParamName(
    const ::testing::TestParamInfo<TransformKernel>& info) {
  return info.param.name;
}

TEST_P(KernelTest, FoldPairsMatchesReferenceOnRandomInput) {
  std::mt19937 rng(11);
  std::vector<std::size_t> sizes;
  for (std::size_t s = 0; s <= 260; ++s) sizes.push_back(s);
  std::uniform_int_distribution<std::size_t> big(261, 9000);
  for (int i = 0; i < 40; ++i) sizes.push_back(big(rng));
  for (std::size_t size : sizes) {
    const std::string in = testing::InterestingBytes(rng, size);
    for (bool open : {false, true}) {
      for (bool nul : {false, true}) {
        ASSERT_TRUE(FoldMatches(GetParam(), in, open, nul));
      }
    }
  }
}

// A pair, or a run of C3s of every length, starting at every offset around
// the first two block edges: leads and partners alternate along the run and
// the carry crosses the edge.
TEST_P(KernelTest, FoldPairsHandlesRunsAcrossBlockEdges) {
  for (std::size_t start = 0; start < 140; ++start) {
    for (std::size_t run = 0; run <= 70; ++run) {
      for (std::string_view after : {"\xA0", "\xC2\x41", "\xC0", "A"}) {
        std::string in(start, 'a');
        in.append(run, '\xC3');
        in += after;
        in.resize(std::max<std::size_t>(in.size(), 200), 'z');
        ASSERT_TRUE(FoldMatches(GetParam(), in, false, true));
        ASSERT_TRUE(FoldMatches(GetParam(), in, true, false));
      }
    }
  }
}

TEST_P(KernelTest, FoldPairsCarriesThePairFlagBetweenCalls) {
  std::mt19937 rng(12);
  for (int round = 0; round < 12; ++round) {
    const std::string in = testing::InterestingBytes(rng, 64 * 3 + round * 7);
    for (bool nul : {false, true}) {
      bool whole_open = false;
      std::string whole(in.size(), '\0');
      whole.resize(FoldPairsReference(
          reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
          reinterpret_cast<std::uint8_t*>(whole.data()), whole_open, nul));
      for (std::size_t split = 0; split <= in.size(); ++split) {
        const FoldResult first =
            RunFold(GetParam().fold_pairs,
                    std::string_view(in).substr(0, split), false, nul);
        const FoldResult second =
            RunFold(GetParam().fold_pairs, std::string_view(in).substr(split),
                    first.pair_open, nul);
        ASSERT_TRUE(testing::BytesEq(whole, first.out + second.out))
            << "split at " << split;
        ASSERT_EQ(whole_open, second.pair_open) << "split at " << split;
      }
    }
  }
}

TEST_P(KernelTest, ReplaceNulsMatchesReference) {
  std::mt19937 rng(13);
  std::vector<std::size_t> sizes;
  for (std::size_t s = 0; s <= 200; ++s) sizes.push_back(s);
  sizes.push_back(4096);
  sizes.push_back(4099);
  for (std::size_t size : sizes) {
    for (int kind = 0; kind < 3; ++kind) {
      std::string in = testing::InterestingBytes(rng, size);
      if (kind == 1) std::replace(in.begin(), in.end(), '\0', 'q');
      // A single zero as the last byte: only the tail sees it.
      if (kind == 2 && size > 0) in.back() = '\0';
      const auto want = Tight(in);
      const auto got = Tight(in);
      const bool want_any = ReplaceNulsInPlaceReference(want.get(), size);
      const bool got_any = GetParam().replace_nuls(got.get(), size);
      ASSERT_EQ(want_any, got_any) << "size " << size << " kind " << kind;
      ASSERT_TRUE(testing::BytesEq(AsString(want.get(), size),
                                   AsString(got.get(), size)))
          << "size " << size;
    }
  }
}

TEST_P(KernelTest, RepairSectionsMatchesReferenceOnRandomInput) {
  std::mt19937 rng(14);
  std::uniform_int_distribution<int> matcher(0, 3);
  std::uniform_int_distribution<int> coin(0, 1);
  for (std::size_t size = 0; size <= 700; ++size) {
    for (int kind = 0; kind < 2; ++kind) {
      const std::string page = kind == 0 ? TagRichBytes(rng, size)
                                         : testing::InterestingBytes(rng, size);
      SectionState state;
      state.matcher = static_cast<std::uint8_t>(matcher(rng));
      state.garbled = coin(rng) == 1;
      state.partner_pending = state.garbled && coin(rng) == 1;
      std::uniform_int_distribution<std::size_t> cut(0, size);
      const std::size_t process = coin(rng) ? size : cut(rng);
      ASSERT_TRUE(SectionsMatch(GetParam(), page, process, size, state));
    }
  }
}

TEST_P(KernelTest, RepairSectionsMatchesReferenceOnLongPages) {
  std::mt19937 rng(15);
  for (int round = 0; round < 30; ++round) {
    const std::string page = round % 2 ? TagRichBytes(rng, 20000 + round)
                                       : SparseTagBytes(rng, 20000 + round);
    ASSERT_TRUE(SectionsMatch(GetParam(), page, page.size(), page.size(), {}));
  }
}

// A tag whose test window ends at the end of the page or at `available`,
// with the `(` C2 just inside or just outside the 127 following bytes, the
// tag placed around a block edge.
TEST_P(KernelTest, RepairSectionsWindowEndsAtEndOfInput) {
  for (std::size_t tag_at = 56; tag_at <= 72; ++tag_at) {
    for (std::size_t gap = 120; gap <= 130; ++gap) {
      std::string page(tag_at, 'a');
      page += "<HR>";
      page.append(gap, 'x');
      page += "(\xC2\x89 \xC3\xA0 tail";
      page.append(140, 'y');
      for (std::size_t available = tag_at + 3; available <= page.size();
           ++available) {
        ASSERT_TRUE(SectionsMatch(GetParam(), page, available, available, {}));
        const std::size_t process = std::min(available, tag_at + 4 + (gap % 3));
        ASSERT_TRUE(SectionsMatch(GetParam(), page, process, available, {}));
      }
    }
  }
}

// Two calls split at every offset, as the stream makes them: the first may
// look up to 127 bytes past its split, the second sees only what follows.
TEST_P(KernelTest, RepairSectionsCarriesStateBetweenCalls) {
  std::mt19937 rng(16);
  for (int round = 0; round < 16; ++round) {
    const std::string page = round % 2 ? TagRichBytes(rng, 150 + 13 * round)
                                       : SparseTagBytes(rng, 150 + 13 * round);
    const SectionsResult whole = RunSections(RepairSectionsReference, page,
                                             page.size(), page.size(), {});
    for (std::size_t split = 0; split <= page.size(); ++split) {
      const std::size_t available =
          std::min(page.size(), split + kWindowFollowing);
      const SectionsResult first =
          RunSections(GetParam().repair_sections, page, split, available, {});
      const std::string_view rest = std::string_view(page).substr(split);
      const SectionsResult second =
          RunSections(GetParam().repair_sections, rest, rest.size(),
                      rest.size(), first.state);
      ASSERT_TRUE(testing::BytesEq(whole.out, first.out + second.out))
          << "split at " << split << "\n  input: " << ToHex(page);
      ASSERT_EQ(StateText(whole.state), StateText(second.state))
          << "split at " << split;
    }
  }
}

// The matcher's state carried over whole blocks of bytes it does not see, and
// into a block by its last bytes: a tag begun before a block edge, with its
// parts on either side of a run of such bytes, in a plain and a garbled
// section.
TEST_P(KernelTest, RepairSectionsCarriesTheMatcherAcrossBlocks) {
  const std::string_view starts[] = {"", "<HR>(\xC2\x89 "};
  const std::string_view heads[] = {"", "<", "x", "<H", "xH", "H", "<R"};
  const std::string_view unseen[] = {"\xC2", ">", "\xC3\xC3", "\xC3\x52",
                                     "\xC3<"};
  const std::string_view tails[] = {"HR>(\xC2\x89", "R>(\xC2\x89", ">(\xC2\x89",
                                    "H>R>(\xC2\x89"};
  for (std::string_view start : starts) {
    for (std::size_t edge = 60; edge <= 68; ++edge) {
      for (std::string_view head : heads) {
        for (std::string_view fill : unseen) {
          for (std::size_t fill_bytes : {0, 1, 63, 64, 65, 128}) {
            for (std::string_view tail : tails) {
              std::string page(start);
              page.append(edge - head.size(), 'y');
              page += head;
              while (page.size() < edge + fill_bytes) page += fill;
              page += tail;
              page.append(20, 'z');
              ASSERT_TRUE(SectionsMatch(GetParam(), page, page.size(),
                                        page.size(), {}));
            }
          }
        }
      }
    }
  }
}

// The whole-input transforms and the streams on this kernel give the bytes of
// the reference loops.
TEST_P(KernelTest, PublicTransformsOnTheKernelGiveTheReferenceBytes) {
  const TransformKernel& k = GetParam();
  const TransformKernel& scalar = testing::ScalarKernel();
  std::mt19937 rng(17);
  const std::string page = TagRichBytes(rng, 5000);
  EXPECT_BYTES_EQ(RepairWholePageOn(scalar, page), RepairWholePageOn(k, page));
  EXPECT_BYTES_EQ(Utf8ToLatin1On(scalar, page), Utf8ToLatin1On(k, page));
  EXPECT_BYTES_EQ(NulToSpaceOn(scalar, page), NulToSpaceOn(k, page));
  EXPECT_BYTES_EQ(RepairGarbledSectionsOn(scalar, page),
                  RepairGarbledSectionsOn(k, page));
  WholePageStream whole(k);
  SectionStream sections(k);
  ByteString whole_out, sections_out;
  for (std::size_t at = 0; at < page.size(); at += 701) {
    whole.Feed(std::string_view(page).substr(at, 701), whole_out);
    sections.Feed(std::string_view(page).substr(at, 701), sections_out);
  }
  whole.Finish(whole_out);
  sections.Finish(sections_out);
  EXPECT_BYTES_EQ(RepairWholePageOn(scalar, page), whole_out);
  EXPECT_BYTES_EQ(RepairGarbledSectionsOn(scalar, page), sections_out);
}

INSTANTIATE_TEST_SUITE_P(Supported, KernelTest,
                         ::testing::ValuesIn(VectorKernels()), KernelParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelTest);

// The literal cases of RepairGarbledSections (tests/support/section_cases.h)
// through each vector kernel, placed at the end of a block of filler so the
// vector path and its tail both run.
TEST(KernelLiteralTest, SectionCasesThroughEveryKernel) {
  for (const TransformKernel& k : VectorKernels()) {
    for (const testing::ByteCase& c : testing::kSectionCases) {
      for (std::size_t pad : {0, 60, 64, 120}) {
        // Filler without tags, pairs or zero bytes passes unchanged.
        const std::string filler(pad, 'w');
        EXPECT_BYTES_EQ(filler + Hex(c.out),
                        RepairGarbledSectionsOn(k, filler + Hex(c.in)))
            << k.name << " " << c.name << " pad " << pad;
      }
    }
  }
}

}  // namespace
}  // namespace kaidoku
