// ReplaceNulsInPlace through every kernel against the reference: the bytes,
// the answer whether any zero byte was there, and no access past the input.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kaidoku;
  using namespace kaidoku::fuzz;
  const std::string_view in = AsView(data, size);
  const auto want = Tight(in);
  const bool want_any = ReplaceNulsInPlaceReference(want.get(), size);
  for (const TransformKernel* k : SupportedKernels()) {
    const auto got = Tight(in);
    Check(k->replace_nuls(got.get(), size) == want_any,
          "kernel disagrees whether there were zero bytes");
    Check(AsView(got.get(), size) == AsView(want.get(), size),
          "kernel output differs from the reference");
  }
  return 0;
}
