// The inner loops behind the byte transforms, with their carried state, so the
// whole-input functions and the chunked streams share one implementation.
// Each kernel exists as a plain reference loop; faster variants must give the
// same bytes and the same state for every input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kaidoku {

enum class Kernel { kScalar, kSsse3, kAvx2, kAvx512Vbmi2 };

// The kernel the transforms use: the fastest one the CPU offers, unless a test
// or a benchmark has forced another.
Kernel ActiveKernel();
bool KernelSupported(Kernel kernel);
// Returns false (and changes nothing) when the CPU lacks the kernel.
bool ForceKernel(Kernel kernel);
const char* KernelName(Kernel kernel);

// Utf8ToLatin1 over one piece of input. `pair_open` is the pair flag carried
// in from the piece before and out to the next. Writes at most `size` bytes to
// `out` and returns how many. With `nul_to_space`, every zero output byte is
// written as 0x20 (the fused whole-page repair).
std::size_t FoldPairs(const std::uint8_t* in, std::size_t size,
                      std::uint8_t* out, bool& pair_open, bool nul_to_space);
std::size_t FoldPairsReference(const std::uint8_t* in, std::size_t size,
                               std::uint8_t* out, bool& pair_open,
                               bool nul_to_space);

// Replaces zero bytes by 0x20 in place; returns false when there were none.
bool ReplaceNulsInPlace(std::uint8_t* data, std::size_t size);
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
std::size_t RepairSections(const std::uint8_t* data, std::size_t process,
                           std::size_t available, std::uint8_t* out,
                           SectionState& state);
std::size_t RepairSectionsReference(const std::uint8_t* data,
                                    std::size_t process, std::size_t available,
                                    std::uint8_t* out, SectionState& state);

// The vector kernels behind FoldPairs, ReplaceNulsInPlace and RepairSections,
// one set per instruction set; each gives exactly the reference's bytes and
// state. Defined only on x86-64 and callable only where KernelSupported says
// so. `in` and `out` must not overlap.
std::size_t FoldPairsSsse3(const std::uint8_t* in, std::size_t size,
                           std::uint8_t* out, bool& pair_open,
                           bool nul_to_space);
std::size_t FoldPairsAvx2(const std::uint8_t* in, std::size_t size,
                          std::uint8_t* out, bool& pair_open,
                          bool nul_to_space);
std::size_t FoldPairsAvx512Vbmi2(const std::uint8_t* in, std::size_t size,
                                 std::uint8_t* out, bool& pair_open,
                                 bool nul_to_space);
bool ReplaceNulsInPlaceSsse3(std::uint8_t* data, std::size_t size);
bool ReplaceNulsInPlaceAvx2(std::uint8_t* data, std::size_t size);
bool ReplaceNulsInPlaceAvx512Vbmi2(std::uint8_t* data, std::size_t size);
std::size_t RepairSectionsSsse3(const std::uint8_t* data, std::size_t process,
                                std::size_t available, std::uint8_t* out,
                                SectionState& state);
std::size_t RepairSectionsAvx2(const std::uint8_t* data, std::size_t process,
                               std::size_t available, std::uint8_t* out,
                               SectionState& state);
std::size_t RepairSectionsAvx512Vbmi2(const std::uint8_t* data,
                                      std::size_t process,
                                      std::size_t available, std::uint8_t* out,
                                      SectionState& state);

// How many bytes after a tag's `>` its test window covers.
inline constexpr std::size_t kWindowFollowing = 127;

}  // namespace kaidoku
