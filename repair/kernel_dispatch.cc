// Chooses the kernel behind the byte transforms: the fastest one that both
// the CPU and the OS support, unless a test or a benchmark forces another.
#include <atomic>

#include "repair/transform_kernels.h"

#if defined(KAIDOKU_X86_KERNELS)
#include <cpuid.h>
#endif

namespace kaidoku {
namespace {

#if defined(KAIDOKU_X86_KERNELS)
// The CPU may have AVX-512 while the OS does not save the opmask and zmm
// registers on a context switch; only XCR0 tells.
bool OsSavesZmmState() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if ((ecx & bit_OSXSAVE) == 0) return false;
  unsigned xcr0_low, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  // SSE, AVX, opmask, upper halves of zmm0-15, zmm16-31.
  constexpr unsigned kZmmState = 0x2 | 0x4 | 0x20 | 0x40 | 0x80;
  return (xcr0_low & kZmmState) == kZmmState;
}

bool CpuHas(Kernel kernel) {
  __builtin_cpu_init();
  switch (kernel) {
    case Kernel::kScalar:
      return true;
    case Kernel::kSsse3:
      return __builtin_cpu_supports("ssse3");
    case Kernel::kAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case Kernel::kAvx512Vbmi2:
      return __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi2") &&
             __builtin_cpu_supports("popcnt") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
             OsSavesZmmState();
  }
  return false;
}
#else
bool CpuHas(Kernel kernel) { return kernel == Kernel::kScalar; }
#endif

Kernel BestKernel() {
  for (Kernel k : {Kernel::kAvx512Vbmi2, Kernel::kAvx2, Kernel::kSsse3}) {
    if (KernelSupported(k)) return k;
  }
  return Kernel::kScalar;
}

// Set only by ForceKernel; read on every call of a transform, possibly from
// several threads.
std::atomic<int> g_forced{-1};

}  // namespace

bool KernelSupported(Kernel kernel) {
  static const bool supported[] = {
      CpuHas(Kernel::kScalar), CpuHas(Kernel::kSsse3), CpuHas(Kernel::kAvx2),
      CpuHas(Kernel::kAvx512Vbmi2)};
  const auto index = static_cast<unsigned>(kernel);
  return index < sizeof supported / sizeof supported[0] && supported[index];
}

Kernel ActiveKernel() {
  static const Kernel best = BestKernel();
  const int forced = g_forced.load(std::memory_order_relaxed);
  return forced >= 0 ? static_cast<Kernel>(forced) : best;
}

bool ForceKernel(Kernel kernel) {
  if (!KernelSupported(kernel)) return false;
  g_forced.store(static_cast<int>(kernel), std::memory_order_relaxed);
  return true;
}

const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kScalar:
      return "scalar";
    case Kernel::kSsse3:
      return "ssse3";
    case Kernel::kAvx2:
      return "avx2";
    case Kernel::kAvx512Vbmi2:
      return "avx512vbmi2";
  }
  return "unknown";
}

std::size_t FoldPairs(const std::uint8_t* in, std::size_t size,
                      std::uint8_t* out, bool& pair_open, bool nul_to_space) {
  switch (ActiveKernel()) {
#if defined(KAIDOKU_X86_KERNELS)
    case Kernel::kSsse3:
      return FoldPairsSsse3(in, size, out, pair_open, nul_to_space);
    case Kernel::kAvx2:
      return FoldPairsAvx2(in, size, out, pair_open, nul_to_space);
    case Kernel::kAvx512Vbmi2:
      return FoldPairsAvx512Vbmi2(in, size, out, pair_open, nul_to_space);
#endif
    default:
      return FoldPairsReference(in, size, out, pair_open, nul_to_space);
  }
}

bool ReplaceNulsInPlace(std::uint8_t* data, std::size_t size) {
  switch (ActiveKernel()) {
#if defined(KAIDOKU_X86_KERNELS)
    case Kernel::kSsse3:
      return ReplaceNulsInPlaceSsse3(data, size);
    case Kernel::kAvx2:
      return ReplaceNulsInPlaceAvx2(data, size);
    case Kernel::kAvx512Vbmi2:
      return ReplaceNulsInPlaceAvx512Vbmi2(data, size);
#endif
    default:
      return ReplaceNulsInPlaceReference(data, size);
  }
}

std::size_t RepairSections(const std::uint8_t* data, std::size_t process,
                           std::size_t available, std::uint8_t* out,
                           SectionState& state) {
  switch (ActiveKernel()) {
#if defined(KAIDOKU_X86_KERNELS)
    case Kernel::kSsse3:
      return RepairSectionsSsse3(data, process, available, out, state);
    case Kernel::kAvx2:
      return RepairSectionsAvx2(data, process, available, out, state);
    case Kernel::kAvx512Vbmi2:
      return RepairSectionsAvx512Vbmi2(data, process, available, out, state);
#endif
    default:
      return RepairSectionsReference(data, process, available, out, state);
  }
}

}  // namespace kaidoku
