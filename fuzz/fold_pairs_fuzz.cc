// FoldPairs through every kernel against the reference, bytes and pair flag,
// output never longer than the input; and the round trip: folding the damaged
// form of any input gives the input back. The first input byte chooses the
// flags: bit 0 the pair flag carried in, bit 1 nul_to_space.
#include "fuzz/fuzz_support.h"

namespace kaidoku::fuzz {
namespace {

struct Folded {
  std::string out;
  bool pair_open;
};

Folded Fold(const TransformKernel& kernel, std::string_view in, bool pair_open,
            bool nul_to_space) {
  const auto input = Tight(in);
  const auto out = std::make_unique<std::uint8_t[]>(in.size());
  const std::size_t n = kernel.fold_pairs(input.get(), in.size(), out.get(),
                                          pair_open, nul_to_space);
  Check(n <= in.size(), "output longer than input");
  return {std::string(AsView(out.get(), n)), pair_open};
}

}  // namespace
}  // namespace kaidoku::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kaidoku;
  using namespace kaidoku::fuzz;
  if (size == 0) return 0;
  const bool pair_open = data[0] & 1;
  const bool nul_to_space = data[0] & 2;
  const std::string_view in = AsView(data + 1, size - 1);
  const std::string damaged = testing::Damage(in);
  const Folded want =
      Fold(testing::ScalarKernel(), in, pair_open, nul_to_space);
  for (const TransformKernel* k : SupportedKernels()) {
    const Folded got = Fold(*k, in, pair_open, nul_to_space);
    Check(got.out == want.out, "kernel output differs from the reference");
    Check(got.pair_open == want.pair_open,
          "kernel pair flag differs from the reference");
    const Folded round = Fold(*k, damaged, false, false);
    Check(round.out == in && !round.pair_open, "round trip lost bytes");
  }
  return 0;
}
