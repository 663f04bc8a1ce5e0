// The inner loops behind the byte transforms, with their carried state, so the
// whole-input functions and the chunked streams share one implementation.
// Each loop exists as a plain reference loop; the vector kernels must give the
// same bytes and the same state for every input.
//
// A kernel is one source file, repair/transforms_NAME.cc, that declares the
// CPU features its loops may use in one line near its top:
//   #define KAIDOKU_KERNEL_FEATURES "avx2 popcnt bmi bmi2"
// The build compiles that file with -mFEATURE for each of them and nothing
// else (repair/CMakeLists.txt), the file's TransformKernel carries the same
// list, and the dispatch runs the kernel only on a CPU that has every one.
// A feature stands for what GCC's -m option of that name enables, the
// features it builds on included (avx2 includes avx and sse4.2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kaidoku {

// Utf8ToLatin1 over one piece of input. `pair_open` is the pair flag carried
// in from the piece before and out to the next. Writes at most `size` bytes to
// `out` and returns how many. With `nul_to_space`, every zero output byte is
// written as 0x20 (the fused whole-page repair).
std::size_t FoldPairsReference(const std::uint8_t* in, std::size_t size,
                               std::uint8_t* out, bool& pair_open,
                               bool nul_to_space);

// Replaces zero bytes by 0x20 in place; returns false when there were none.
bool ReplaceNulsInPlaceReference(std::uint8_t* data, std::size_t size);

struct SectionState {
  std::uint8_t matcher = 0;      // 0 nothing, 1 "<", 2 "<H", 3 "<HR"
  bool garbled = false;          // the current section is being repaired
  bool partner_pending = false;  // a C3 of a garbled section awaits its partner
};

// RepairGarbledSections over bytes [0, process) of `data`. A test window may
// read up to `available` bytes (available >= process); the caller guarantees
// that either 127 bytes follow every processed position or the input really
// ends at `available`. Writes at most `process` bytes to `out`, returns how
// many.
std::size_t RepairSectionsReference(const std::uint8_t* data,
                                    std::size_t process, std::size_t available,
                                    std::uint8_t* out, SectionState& state);

// How many bytes after a tag's `>` its test window covers.
inline constexpr std::size_t kWindowFollowing = 127;

// The CPU features a kernel may declare, by GCC's names. The dispatch knows
// how to look each one up on the running CPU.
inline constexpr std::string_view kCpuFeatureNames[] = {
    "ssse3", "popcnt",  "bmi",      "bmi2",
    "avx2",  "avx512f", "avx512bw", "avx512vbmi2"};

// True when `features` is a space-separated list of names from
// kCpuFeatureNames (or empty), so that a kernel's declaration can be checked
// where it is compiled.
constexpr bool AreKnownCpuFeatures(std::string_view features) {
  while (!features.empty()) {
    const std::size_t end = features.find(' ');
    const std::string_view name = features.substr(0, end);
    bool known = false;
    for (std::string_view k : kCpuFeatureNames) known = known || k == name;
    if (!known) return false;
    if (end == std::string_view::npos) break;
    features.remove_prefix(end + 1);
  }
  return true;
}

// One kernel: the three loops for one instruction set, each with exactly the
// contract of its reference loop above, and `in` and `out` never overlapping.
struct TransformKernel {
  const char* name;      // what KAIDOKU_KERNEL names it by
  const char* features;  // its KAIDOKU_KERNEL_FEATURES
  std::size_t (*fold_pairs)(const std::uint8_t* in, std::size_t size,
                            std::uint8_t* out, bool& pair_open,
                            bool nul_to_space);
  bool (*replace_nuls)(std::uint8_t* data, std::size_t size);
  std::size_t (*repair_sections)(const std::uint8_t* data, std::size_t process,
                                 std::size_t available, std::uint8_t* out,
                                 SectionState& state);
};

// Every kernel built into the program, slowest first: the reference loops
// ("scalar") always, and on x86-64 "ssse3", "avx2" and "avx512".
std::span<const TransformKernel* const> AllKernels();

// Whether the running CPU (and for the vector registers, the OS) has every
// feature the kernel declares.
bool KernelSupported(const TransformKernel& kernel);

// The kernel the transforms run on, chosen once, at the first call: the one
// the environment variable KAIDOKU_KERNEL names, when the CPU runs it;
// otherwise the fastest one the CPU runs. A name that is unknown or that the
// CPU cannot run is reported once on standard error.
const TransformKernel& ActiveKernel();

}  // namespace kaidoku
