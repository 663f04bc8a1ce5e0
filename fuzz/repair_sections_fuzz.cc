// RepairSections through every kernel against the reference: bytes and
// carried state, output never longer than the processed part, no read past
// `available` (the buffer ends there). The first two input bytes choose the
// state carried in and how much of the rest is processed.
#include "fuzz/fuzz_support.h"

namespace kaidoku::fuzz {
namespace {

struct Repaired {
  std::string out;
  SectionState state;
};

Repaired Repair(const TransformKernel& kernel, std::string_view page,
                std::size_t process, SectionState state) {
  const auto input = Tight(page);
  const auto out = std::make_unique<std::uint8_t[]>(process);
  const std::size_t n = kernel.repair_sections(input.get(), process,
                                               page.size(), out.get(), state);
  Check(n <= process, "output longer than the processed input");
  return {std::string(AsView(out.get(), n)), state};
}

}  // namespace
}  // namespace kaidoku::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kaidoku;
  using namespace kaidoku::fuzz;
  if (size < 2) return 0;
  SectionState state;
  state.matcher = data[0] & 3;
  state.garbled = data[0] & 4;
  state.partner_pending = state.garbled && (data[0] & 8);
  const std::string_view page = AsView(data + 2, size - 2);
  // data[1] == 255 processes all of it, as a whole-page call does.
  const std::size_t process = page.size() * data[1] / 255;
  const Repaired want = Repair(testing::ScalarKernel(), page, process, state);
  for (const TransformKernel* k : SupportedKernels()) {
    const Repaired got = Repair(*k, page, process, state);
    Check(got.out == want.out, "kernel output differs from the reference");
    Check(got.state.matcher == want.state.matcher &&
              got.state.garbled == want.state.garbled &&
              got.state.partner_pending == want.state.partner_pending,
          "kernel state differs from the reference");
  }
  return 0;
}
