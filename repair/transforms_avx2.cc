// The AVX2 kernels: two 32-byte vectors per block, kept bytes compacted with
// vpshufb one 8-byte half at a time; the compiler may use BMI and BMI2 for the
// bit masks.
//
// The CPU features these loops are compiled for and run on: the build gives
// this file -mFEATURE for each, and the dispatch picks it only on a CPU
// that has them all (see repair/transform_kernels.h).
#define KAIDOKU_KERNEL_FEATURES "avx2 popcnt bmi bmi2"

#include <immintrin.h>

#include "repair/transforms_simd.h"

namespace kaidoku {
namespace {

// The 64-byte block operations that FoldPairsBlocks, ReplaceNulsBlocks and RepairSectionsBlocks
// run on; in every 64-bit mask here bit i stands for byte i of the block, the first vector giving
// bits 0-31 and the second bits 32-63.
struct Avx2 {
  static constexpr bool kCopyBlocksWithoutPairs = true;
  struct Block {
    __m256i v[2];
  };

  static Block Load(const std::uint8_t* p) {
    return {{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))}};
  }

  // Compares each half with the value and joins the two 32-bit movemasks; for example, a match at
  // byte 33 sets bit 33.
  static std::uint64_t Eq(const Block& b, std::uint8_t value) {
    const __m256i match = _mm256_set1_epi8(static_cast<char>(value));
    const auto low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(b.v[0], match)));
    const auto high = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(b.v[1], match)));
    return std::uint64_t{high} << 32 | low;
  }

  // Takes a 0xFF/0x00 mask of bytes that are zero in v, so OR-ing 0x20 into exactly those bytes
  // turns each into 0x20 and leaves the others unchanged.
  static __m256i SpaceForZero(__m256i v, __m256i zero) {
    return _mm256_or_si256(v, _mm256_and_si256(zero, _mm256_set1_epi8(0x20)));
  }

  static void Copy(const Block& b, bool zeros_to_space, std::uint8_t* out) {
#pragma GCC unroll 4
    for (int k = 0; k < 2; ++k) {
      __m256i v = b.v[k];
      if (zeros_to_space) {
        v = SpaceForZero(v, _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k), v);
    }
  }

  // 0xFF in every byte whose bit is set in the low 32 bits of `bits`.
  static __m256i Expand(std::uint64_t bits) {
    // vpshufb stays within each 128-bit lane and the broadcast puts the same four mask bytes in
    // both lanes, so output bytes 8j to 8j+7 each get mask byte j; the AND with 01,02,...,80 then
    // keeps bit k of that byte in output byte k, and cmpeq gives 0xFF where that bit is set, e.g.
    // bits 0x5 mark bytes 0 and 2.
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(bits & 0xFFFFFFFF)),
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,
                         2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i select =
        _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select);
  }

  // Adds 0x40 to the bytes marked in partners, turns zeros into 0x20 as `zeros` says, then packs
  // the bytes marked in keep to the front of out and returns their count.
  static std::size_t Fold(const Block& b, std::uint64_t partners,
                          std::uint64_t keep, Zeros zeros, std::uint8_t* out) {
    // Adding 8 to each index points the table's shuffles at the upper 8 bytes of a 16-byte lane,
    // for the second and fourth group.
    constexpr std::uint64_t kHigh = 0x0808080808080808ULL;
    std::size_t n = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 2; ++k) {
      const __m256i in = b.v[k];
      __m256i v = in;
      const std::uint64_t part = partners >> (32 * k);
      // The add is skipped when this half has no partner byte.
      if ((part & 0xFFFFFFFF) != 0) {
        v = _mm256_add_epi8(
            v, _mm256_and_si256(Expand(part), _mm256_set1_epi8(0x40)));
      }
      if (zeros != Zeros::kKeep) {
        __m256i zero = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
        // A partner 0xC0 wraps to 0x00 after adding 0x40; kInput leaves such a byte as 0x00, since
        // only bytes that were zero in the input count.
        if (zeros == Zeros::kInput) {
          zero = _mm256_and_si256(
              zero, _mm256_cmpeq_epi8(in, _mm256_setzero_si256()));
        }
        v = SpaceForZero(v, zero);
      }
      const std::uint64_t kept = keep >> (32 * k);
      const unsigned q0 = kept & 0xFF, q1 = (kept >> 8) & 0xFF;
      const unsigned q2 = (kept >> 16) & 0xFF, q3 = (kept >> 24) & 0xFF;
      const __m256i shuffle = _mm256_setr_epi64x(
          static_cast<long long>(kCompact.shuffle[q0]),
          static_cast<long long>(kCompact.shuffle[q1] + kHigh),
          static_cast<long long>(kCompact.shuffle[q2]),
          static_cast<long long>(kCompact.shuffle[q3] + kHigh));
      const __m256i packed = _mm256_shuffle_epi8(v, shuffle);
      const __m128i lane0 = _mm256_castsi256_si128(packed);
      const __m128i lane1 = _mm256_extracti128_si256(packed, 1);
      // Each store writes 8 bytes but n advances only by the kept count, so the next store
      // overwrites the bytes that were not kept.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), lane0);
      n += static_cast<std::size_t>(__builtin_popcount(q0));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n),
                       _mm_unpackhi_epi64(lane0, lane0));
      n += static_cast<std::size_t>(__builtin_popcount(q1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), lane1);
      n += static_cast<std::size_t>(__builtin_popcount(q2));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n),
                       _mm_unpackhi_epi64(lane1, lane1));
      n += static_cast<std::size_t>(__builtin_popcount(q3));
    }
    return n;
  }
};

}  // namespace

std::size_t FoldPairsAvx2(const std::uint8_t* in, std::size_t size,
                          std::uint8_t* out, bool& pair_open,
                          bool nul_to_space) {
  return FoldPairsBlocks<Avx2>(in, size, out, pair_open, nul_to_space);
}

bool ReplaceNulsInPlaceAvx2(std::uint8_t* data, std::size_t size) {
  return ReplaceNulsBlocks<Avx2>(data, size);
}

std::size_t RepairSectionsAvx2(const std::uint8_t* data, std::size_t process,
                               std::size_t available, std::uint8_t* out,
                               SectionState& state) {
  return RepairSectionsBlocks<Avx2>(data, process, available, out, state);
}

static_assert(AreKnownCpuFeatures(KAIDOKU_KERNEL_FEATURES));
// constinit makes this a constant-initialized table, already filled in before any dynamic
// initializer, so the dispatch's kKernels can point to it.
extern constinit const TransformKernel kAvx2Kernel{
    "avx2", KAIDOKU_KERNEL_FEATURES, FoldPairsAvx2, ReplaceNulsInPlaceAvx2,
    RepairSectionsAvx2};

}  // namespace kaidoku
