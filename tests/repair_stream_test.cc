// The chunked streams against the whole-input transforms, on random pages cut
// at random places (pairs, tags and test windows split across pieces). Pure
// functions on bytes in memory, run against the whole-input transforms and
// literal expected bytes; nothing needs faking.
#include "repair/repair_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "repair/byte_transforms.h"
#include "tests/support/bytes.h"

namespace kaidoku {
namespace {

ByteString Streamed(RepairStream& stream, std::string_view page,
                    std::mt19937& rng, std::size_t max_piece) {
  std::uniform_int_distribution<std::size_t> piece(0, max_piece);
  ByteString out;
  std::size_t at = 0;
  while (at < page.size()) {
    const std::size_t n = std::min(piece(rng), page.size() - at);
    stream.Feed(page.substr(at, n), out);
    at += n;
  }
  stream.Finish(out);
  return out;
}

TEST(RepairStreamTest, PiecesGiveTheWholeInputResult) {
  std::mt19937 rng(7);
  for (std::size_t max_piece : {1u, 3u, 127u, 128u, 300u, 5000u}) {
    for (int round = 0; round < 60; ++round) {
      const std::string page =
          testing::InterestingBytes(rng, static_cast<std::size_t>(round) * 97);
      WholePageStream whole;
      EXPECT_BYTES_EQ(RepairWholePage(page),
                      Streamed(whole, page, rng, max_piece));
      SectionStream sections;
      EXPECT_BYTES_EQ(RepairGarbledSections(page),
                      Streamed(sections, page, rng, max_piece));
    }
  }
}

TEST(RepairStreamTest, WindowAcrossPieceEdge) {
  // The tag closes a piece; the "(" C2 that makes its section garbled comes
  // 127 bytes later, in the next piece.
  const std::string page =
      "<HR>" + std::string(125, 'x') + testing::Hex("28 C2 89 C3 B0");
  for (std::size_t cut = 1; cut < page.size(); ++cut) {
    SectionStream stream;
    ByteString out;
    stream.Feed(std::string_view(page).substr(0, cut), out);
    stream.Feed(std::string_view(page).substr(cut), out);
    stream.Finish(out);
    EXPECT_BYTES_EQ(RepairGarbledSections(page), out) << "cut at " << cut;
  }
}

TEST(RepairStreamTest, StreamIsReusableAfterFinish) {
  SectionStream stream;
  ByteString out;
  stream.Feed(testing::Hex("3C 48 52 3E 28 C2 89 C3"), out);
  stream.Finish(out);
  stream.Feed(testing::Hex("C2 89"), out);
  stream.Finish(out);
  EXPECT_BYTES_EQ(testing::Hex("3C 48 52 3E 28 89 C2 89"), out);
}

}  // namespace
}  // namespace kaidoku
