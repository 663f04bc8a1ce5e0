// The SSSE3 kernels: four 16-byte vectors per block, kept bytes compacted with
// pshufb one 8-byte half at a time.
//
// The CPU features these loops are compiled for and run on: the build gives
// this file -mFEATURE for each, and the dispatch picks it only on a CPU
// that has them all (see repair/transform_kernels.h).
#define KAIDOKU_KERNEL_FEATURES "ssse3"

#include <tmmintrin.h>

#include "repair/transforms_simd.h"

namespace kaidoku {
namespace {

struct Ssse3 {
  static constexpr bool kCopyBlocksWithoutPairs = true;
  struct Block {
    __m128i v[4];
  };

  static Block Load(const std::uint8_t* p) {
    Block b;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      b.v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    }
    return b;
  }

  static std::uint64_t Eq(const Block& b, std::uint8_t value) {
    const __m128i match = _mm_set1_epi8(static_cast<char>(value));
    std::uint64_t mask = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const auto bits = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(b.v[k], match)));
      mask |= std::uint64_t{bits} << (16 * k);
    }
    return mask;
  }

  static __m128i SpaceForZero(__m128i v, __m128i zero) {
    // v | (0x20 where zero): a zero byte becomes 0x20, the rest stay.
    return _mm_or_si128(v, _mm_and_si128(zero, _mm_set1_epi8(0x20)));
  }

  static void Copy(const Block& b, bool zeros_to_space, std::uint8_t* out) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      __m128i v = b.v[k];
      if (zeros_to_space) {
        v = SpaceForZero(v, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    }
  }

  // 0xFF in every byte whose bit is set in the low 16 bits of `bits`.
  static __m128i Expand(std::uint64_t bits) {
    const __m128i spread = _mm_shuffle_epi8(
        _mm_cvtsi32_si128(static_cast<int>(bits & 0xFFFF)),
        _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    const __m128i select =
        _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    return _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
  }

  static std::size_t Fold(const Block& b, std::uint64_t partners,
                          std::uint64_t keep, Zeros zeros, std::uint8_t* out) {
    std::size_t n = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m128i in = b.v[k];
      __m128i v = in;
      const std::uint64_t part = partners >> (16 * k);
      if ((part & 0xFFFF) != 0) {
        v = _mm_add_epi8(v, _mm_and_si128(Expand(part), _mm_set1_epi8(0x40)));
      }
      if (zeros != Zeros::kKeep) {
        __m128i zero = _mm_cmpeq_epi8(v, _mm_setzero_si128());
        if (zeros == Zeros::kInput) {
          zero = _mm_and_si128(zero, _mm_cmpeq_epi8(in, _mm_setzero_si128()));
        }
        v = SpaceForZero(v, zero);
      }
      const unsigned low = (keep >> (16 * k)) & 0xFF;
      const unsigned high = (keep >> (16 * k + 8)) & 0xFF;
      const __m128i shuffle = _mm_unpacklo_epi64(
          _mm_loadl_epi64(
              reinterpret_cast<const __m128i*>(&kCompact.shuffle[low])),
          _mm_loadl_epi64(
              reinterpret_cast<const __m128i*>(&kCompact.shuffle_high[high])));
      const __m128i packed = _mm_shuffle_epi8(v, shuffle);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), packed);
      n += kCompact.count[low];
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n),
                       _mm_unpackhi_epi64(packed, packed));
      n += kCompact.count[high];
    }
    return n;
  }
};

}  // namespace

std::size_t FoldPairsSsse3(const std::uint8_t* in, std::size_t size,
                           std::uint8_t* out, bool& pair_open,
                           bool nul_to_space) {
  return FoldPairsBlocks<Ssse3>(in, size, out, pair_open, nul_to_space);
}

bool ReplaceNulsInPlaceSsse3(std::uint8_t* data, std::size_t size) {
  return ReplaceNulsBlocks<Ssse3>(data, size);
}

std::size_t RepairSectionsSsse3(const std::uint8_t* data, std::size_t process,
                                std::size_t available, std::uint8_t* out,
                                SectionState& state) {
  return RepairSectionsBlocks<Ssse3>(data, process, available, out, state);
}

static_assert(AreKnownCpuFeatures(KAIDOKU_KERNEL_FEATURES));
extern constinit const TransformKernel kSsse3Kernel{
    "ssse3", KAIDOKU_KERNEL_FEATURES, FoldPairsSsse3, ReplaceNulsInPlaceSsse3,
    RepairSectionsSsse3};

}  // namespace kaidoku
