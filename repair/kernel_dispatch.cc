// Chooses the kernel behind the byte transforms, once: the one KAIDOKU_KERNEL
// names, or the fastest one whose declared CPU features are all present.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "repair/transform_kernels.h"

#if defined(KAIDOKU_X86_KERNELS)
#include <cpuid.h>
#endif

namespace kaidoku {

// Each defined beside its loops, in the file that declares its features.
extern const TransformKernel kScalarKernel;
#if defined(KAIDOKU_X86_KERNELS)
extern const TransformKernel kSsse3Kernel;
extern const TransformKernel kAvx2Kernel;
extern const TransformKernel kAvx512Kernel;
#endif

namespace {

constexpr const TransformKernel* kKernels[] = {
    &kScalarKernel,
#if defined(KAIDOKU_X86_KERNELS)
    &kSsse3Kernel,
    &kAvx2Kernel,
    &kAvx512Kernel,
#endif
};

#if defined(KAIDOKU_X86_KERNELS)
// Which register states the OS saves on a context switch (XCR0): a CPU may
// have AVX or AVX-512 while the OS does not keep its registers. libgcc's
// __builtin_cpu_supports checks this as well; asking again costs nothing.
unsigned SavedRegisterStates() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  if ((ecx & bit_OSXSAVE) == 0) return 0;
  unsigned xcr0_low, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  return xcr0_low;
}

// SSE and AVX (ymm) state; and the opmask and zmm registers on top.
constexpr unsigned kYmmState = 0x2 | 0x4;
constexpr unsigned kZmmState = kYmmState | 0x20 | 0x40 | 0x80;

bool OsSaves(unsigned states) {
  static const unsigned saved = SavedRegisterStates();
  return (saved & states) == states;
}

// __builtin_cpu_supports takes only a literal name, hence one line each. A
// name of kCpuFeatureNames missing here reads as absent: a kernel declaring it
// would never run, which is safe.
bool CpuHasFeature(std::string_view name) {
  __builtin_cpu_init();
  if (name == "ssse3") return __builtin_cpu_supports("ssse3");
  if (name == "popcnt") return __builtin_cpu_supports("popcnt");
  if (name == "bmi") return __builtin_cpu_supports("bmi");
  if (name == "bmi2") return __builtin_cpu_supports("bmi2");
  if (name == "avx2") {
    return __builtin_cpu_supports("avx2") && OsSaves(kYmmState);
  }
  if (name == "avx512f") {
    return __builtin_cpu_supports("avx512f") && OsSaves(kZmmState);
  }
  if (name == "avx512bw") {
    return __builtin_cpu_supports("avx512bw") && OsSaves(kZmmState);
  }
  if (name == "avx512vbmi2") {
    return __builtin_cpu_supports("avx512vbmi2") && OsSaves(kZmmState);
  }
  return false;
}
#else
bool CpuHasFeature(std::string_view) { return false; }
#endif

// The first declared feature the CPU lacks; empty when it has them all.
std::string_view MissingFeature(const TransformKernel& kernel) {
  std::string_view features = kernel.features;
  while (!features.empty()) {
    const std::size_t end = features.find(' ');
    const std::string_view name = features.substr(0, end);
    if (!name.empty() && !CpuHasFeature(name)) return name;
    if (end == std::string_view::npos) break;
    features.remove_prefix(end + 1);
  }
  return {};
}

const TransformKernel& Fastest() {
  for (auto k = std::rbegin(kKernels); k != std::rend(kKernels); ++k) {
    if (KernelSupported(**k)) return **k;
  }
  return kScalarKernel;
}

// The variable's value as a message may show it: control bytes escaped.
std::string Shown(std::string_view value) {
  std::string shown;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

const TransformKernel& Choose() {
  const TransformKernel& fastest = Fastest();
  const char* forced = std::getenv("KAIDOKU_KERNEL");
  if (forced == nullptr || *forced == '\0') return fastest;
  std::string names;
  for (const TransformKernel* k : kKernels) {
    if (std::string_view(k->name) == forced) {
      if (const std::string_view missing = MissingFeature(*k);
          !missing.empty()) {
        std::fprintf(
            stderr, "%s: KAIDOKU_KERNEL=%s: this CPU lacks %.*s; using %s\n",
            program_invocation_short_name, k->name,
            static_cast<int>(missing.size()), missing.data(), fastest.name);
        return fastest;
      }
      return *k;
    }
    names += names.empty() ? "" : ", ";
    names += k->name;
  }
  std::fprintf(stderr, "%s: KAIDOKU_KERNEL=%s is none of %s; using %s\n",
               program_invocation_short_name, Shown(forced).c_str(),
               names.c_str(), fastest.name);
  return fastest;
}

}  // namespace

std::span<const TransformKernel* const> AllKernels() { return kKernels; }

bool KernelSupported(const TransformKernel& kernel) {
  return MissingFeature(kernel).empty();
}

const TransformKernel& ActiveKernel() {
  static const TransformKernel& chosen = Choose();
  return chosen;
}

}  // namespace kaidoku
