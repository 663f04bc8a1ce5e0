// The AVX-512 VBMI2 kernels: one 64-byte vector per block, comparisons straight
// into mask registers, kept bytes compacted with vpcompressb into a register
// and stored whole (the memory form of vpcompressb is slow on some cores).
//
// The CPU features these loops are compiled for and run on: the build gives
// this file -mFEATURE for each, and the dispatch picks it only on a CPU
// that has them all (see repair/transform_kernels.h).
#define KAIDOKU_KERNEL_FEATURES "avx512f avx512bw avx512vbmi2 popcnt bmi bmi2"

#include <immintrin.h>

#include "repair/transforms_simd.h"

namespace kaidoku {
namespace {

struct Avx512Vbmi2 {
  static constexpr bool kCopyBlocksWithoutPairs = false;
  using Block = __m512i;

  static Block Load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

  static std::uint64_t Eq(const Block& b, std::uint8_t value) {
    std::uint64_t mask = _cvtmask64_u64(
        _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(static_cast<char>(value))));
    // Every comparison straight into a general register: left to itself the
    // compiler folds the mask arithmetic into masked comparisons, which then
    // wait on each other.
    __asm__("" : "+r"(mask));
    return mask;
  }

  static void Copy(const Block& b, bool zeros_to_space, std::uint8_t* out) {
    __m512i v = b;
    if (zeros_to_space) {
      v = _mm512_mask_mov_epi8(v, _mm512_testn_epi8_mask(v, v),
                               _mm512_set1_epi8(0x20));
    }
    _mm512_storeu_si512(out, v);
  }

  static std::size_t Fold(const Block& b, std::uint64_t partners,
                          std::uint64_t keep, Zeros zeros, std::uint8_t* out) {
    __m512i v = _mm512_mask_add_epi8(b, partners, b, _mm512_set1_epi8(0x40));
    if (zeros != Zeros::kKeep) {
      __mmask64 zero = _mm512_testn_epi8_mask(v, v);
      if (zeros == Zeros::kInput) zero &= _mm512_testn_epi8_mask(b, b);
      v = _mm512_mask_mov_epi8(v, zero, _mm512_set1_epi8(0x20));
    }
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, v));
    return static_cast<std::size_t>(__builtin_popcountll(keep));
  }
};

}  // namespace

std::size_t FoldPairsAvx512Vbmi2(const std::uint8_t* in, std::size_t size,
                                 std::uint8_t* out, bool& pair_open,
                                 bool nul_to_space) {
  return FoldPairsBlocks<Avx512Vbmi2>(in, size, out, pair_open, nul_to_space);
}

bool ReplaceNulsInPlaceAvx512Vbmi2(std::uint8_t* data, std::size_t size) {
  return ReplaceNulsBlocks<Avx512Vbmi2>(data, size);
}

std::size_t RepairSectionsAvx512Vbmi2(const std::uint8_t* data,
                                      std::size_t process,
                                      std::size_t available, std::uint8_t* out,
                                      SectionState& state) {
  return RepairSectionsBlocks<Avx512Vbmi2>(data, process, available, out,
                                           state);
}

static_assert(AreKnownCpuFeatures(KAIDOKU_KERNEL_FEATURES));
extern constinit const TransformKernel kAvx512Kernel{
    "avx512", KAIDOKU_KERNEL_FEATURES, FoldPairsAvx512Vbmi2,
    ReplaceNulsInPlaceAvx512Vbmi2, RepairSectionsAvx512Vbmi2};

}  // namespace kaidoku
