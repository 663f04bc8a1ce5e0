// The chunked streams through every kernel against the whole-page transforms
// of the reference loop, the input cut into pieces whose lengths the first
// input bytes choose (a piece boundary may fall inside a pair, a tag or a
// test window).
#include "fuzz/fuzz_support.h"
#include "repair/byte_transforms.h"
#include "repair/repair_stream.h"

namespace kaidoku::fuzz {
namespace {

ByteString Streamed(RepairStream& stream, std::string_view page,
                    const std::vector<std::size_t>& pieces) {
  ByteString out;
  FeedInPieces(page, pieces,
               [&](std::string_view piece) { stream.Feed(piece, out); });
  stream.Finish(out);
  return out;
}

}  // namespace
}  // namespace kaidoku::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kaidoku;
  using namespace kaidoku::fuzz;
  if (size < 4) return 0;
  // Piece lengths 1 to 300ish: small, around the window and block sizes.
  std::vector<std::size_t> pieces;
  for (int i = 0; i < 4; ++i) pieces.push_back(1 + data[i] + (data[i] & 64));
  const std::string_view page = AsView(data + 4, size - 4);
  const ByteString whole = RepairWholePageOn(testing::ScalarKernel(), page);
  const ByteString sections =
      RepairGarbledSectionsOn(testing::ScalarKernel(), page);
  for (const TransformKernel* k : SupportedKernels()) {
    WholePageStream whole_stream(*k);
    Check(Streamed(whole_stream, page, pieces) == whole,
          "whole-page stream differs from the whole-page repair");
    SectionStream section_stream(*k);
    Check(Streamed(section_stream, page, pieces) == sections,
          "section stream differs from the section repair");
    Check(RepairGarbledSectionsOn(*k, page) == sections,
          "section repair differs from the reference");
  }
  return 0;
}
