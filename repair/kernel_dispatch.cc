// Chooses the kernel behind the byte transforms.
#include "repair/transform_kernels.h"

namespace kaidoku {
namespace {

Kernel g_forced = Kernel::kScalar;
bool g_is_forced = false;

Kernel BestKernel() { return Kernel::kScalar; }

}  // namespace

bool KernelSupported(Kernel kernel) { return kernel == Kernel::kScalar; }

Kernel ActiveKernel() {
  static const Kernel best = BestKernel();
  return g_is_forced ? g_forced : best;
}

bool ForceKernel(Kernel kernel) {
  if (!KernelSupported(kernel)) return false;
  g_forced = kernel;
  g_is_forced = true;
  return true;
}

const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kScalar: return "scalar";
    case Kernel::kSsse3: return "ssse3";
    case Kernel::kAvx2: return "avx2";
    case Kernel::kAvx512Vbmi2: return "avx512vbmi2";
  }
  return "unknown";
}

std::size_t FoldPairs(const std::uint8_t* in, std::size_t size,
                      std::uint8_t* out, bool& pair_open, bool nul_to_space) {
  return FoldPairsReference(in, size, out, pair_open, nul_to_space);
}

bool ReplaceNulsInPlace(std::uint8_t* data, std::size_t size) {
  return ReplaceNulsInPlaceReference(data, size);
}

std::size_t RepairSections(const std::uint8_t* data, std::size_t process,
                           std::size_t available, std::uint8_t* out,
                           SectionState& state) {
  return RepairSectionsReference(data, process, available, out, state);
}

}  // namespace kaidoku
