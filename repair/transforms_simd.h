// The block loops shared by the vector kernels. Each kernel file includes this
// header with its own instruction-set flags and instantiates the loops with
// its own `Isa` (64-byte blocks: load, compare into a bit mask, copy, fold and
// compact). Everything here has internal linkage, so no function compiled for
// one instruction set can be picked by the linker for another.
//
// An `Isa` provides:
//   using Block;                       // 64 input bytes held in registers
//   static Block Load(const uint8_t*);
//   static uint64_t Eq(const Block&, uint8_t value);   // bit i: byte i == v
//   static void Copy(const Block&, bool zeros_to_space, uint8_t* out);
//       // stores the 64 bytes (0x00 -> 0x20 when asked)
//   static size_t Fold(const Block&, uint64_t partners, uint64_t keep,
//                      Zeros zeros, uint8_t* out);
//       // adds 0x40 at `partners`, handles zero bytes, stores the `keep`
//       // bytes contiguously at `out` and returns how many; it may write
//       // up to 64 bytes at `out`.
//
// Every full-vector store lands at out + n with n <= the block's input offset,
// so it stays inside an output buffer as long as the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "repair/transform_kernels.h"

namespace kaidoku {
namespace {

inline constexpr std::size_t kBlock = 64;

enum class Zeros {
  kKeep,    // zero bytes stay zero
  kOutput,  // every zero output byte becomes 0x20 (fold + NulToSpace)
  kInput,   // only the page's own zero bytes become 0x20, not those a
            // partner C0 gives (the section repair)
};

// The partner positions of a block: the byte after each lead C3, where a C3 is
// a lead unless it is itself a partner. Within a run of C3s leads and partners
// alternate, so whether the byte after the run is a partner depends on the
// parity of the run measured from its first lead; adding the run starts on odd
// bits to the run flips exactly the runs that start on odd bits. `carry` says
// whether the block's first byte is a partner, and on return whether the next
// block's first byte is one.
inline std::uint64_t PartnerMask(std::uint64_t c3, bool& carry) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  const std::uint64_t carry_in = carry ? 1 : 0;
  const std::uint64_t leads_or_runs = c3 & ~carry_in;
  const std::uint64_t follows_c3 = leads_or_runs << 1 | carry_in;
  const std::uint64_t odd_starts = leads_or_runs & ~kEven & ~follows_c3;
  std::uint64_t even_started;
  carry = __builtin_add_overflow(odd_starts, leads_or_runs, &even_started);
  const std::uint64_t invert = even_started << 1;
  return (kEven ^ invert) & follows_c3;
}

inline unsigned HighestBit(std::uint64_t mask) {
  return 63u - static_cast<unsigned>(__builtin_clzll(mask));
}

// The tag matcher's state after a block in which no tag completes, from the
// block's last bytes that the matcher sees (`seen`: every byte except `>`,
// C2, C3 and partners, which leave the state as it was).
inline std::uint8_t MatcherAfter(const std::uint8_t* block, std::uint64_t seen,
                                 std::uint8_t before) {
  if (seen == 0) return before;
  const unsigned last = HighestBit(seen);
  if (block[last] == '<') return 1;
  if (block[last] != 'H') return 0;  // an R here reached no state 3
  const std::uint64_t earlier = seen & ((std::uint64_t{1} << last) - 1);
  const bool after_lt =
      earlier == 0 ? before == 1 : block[HighestBit(earlier)] == '<';
  return after_lt ? 2 : 0;
}

// pshufb indices that move the kept bytes of an 8-byte half to its front,
// indexed by the half's 8-bit keep mask, and how many bytes each keeps (the
// SSSE3 kernel cannot count on a popcnt instruction).
struct CompactTable {
  std::uint64_t shuffle[256];
  std::uint8_t count[256];
};

constexpr CompactTable MakeCompactTable() {
  CompactTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t shuffle = 0;
    unsigned kept = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (mask & (1u << bit)) {
        shuffle |= std::uint64_t{bit} << (8 * kept);
        ++kept;
      }
    }
    table.shuffle[mask] = shuffle;
    table.count[mask] = static_cast<std::uint8_t>(kept);
  }
  return table;
}

inline constexpr CompactTable kCompact = MakeCompactTable();

template <class Isa>
std::size_t FoldPairsBlocks(const std::uint8_t* in, std::size_t size,
                            std::uint8_t* out, bool& pair_open,
                            bool nul_to_space) {
  const Zeros zeros = nul_to_space ? Zeros::kOutput : Zeros::kKeep;
  std::size_t i = 0;
  std::size_t n = 0;
  bool carry = pair_open;
  for (; i + kBlock <= size; i += kBlock) {
    const auto block = Isa::Load(in + i);
    const std::uint64_t c2 = Isa::Eq(block, 0xC2);
    const std::uint64_t c3 = Isa::Eq(block, 0xC3);
    if ((c2 | c3) == 0 && !carry) {
      Isa::Copy(block, nul_to_space, out + n);
      n += kBlock;
      continue;
    }
    const std::uint64_t partners = PartnerMask(c3, carry);
    const std::uint64_t keep = ~((c2 | c3) & ~partners);
    n += Isa::Fold(block, partners, keep, zeros, out + n);
  }
  pair_open = carry;
  return n +
         FoldPairsReference(in + i, size - i, out + n, pair_open, nul_to_space);
}

template <class Isa>
bool ReplaceNulsBlocks(std::uint8_t* data, std::size_t size) {
  bool any = false;
  std::size_t i = 0;
  for (; i + kBlock <= size; i += kBlock) {
    const auto block = Isa::Load(data + i);
    if (Isa::Eq(block, 0) != 0) {
      Isa::Copy(block, true, data + i);
      any = true;
    }
  }
  const bool tail = ReplaceNulsInPlaceReference(data + i, size - i);
  return any || tail;
}

// Blocks in which no tag can complete go through the vector path: outside a
// garbled section a copy with 00 -> 20, inside one a fold. A tag can complete
// only at a `>` after an R that the matcher takes from state 2, and such an R
// stands right after an H or after a byte the matcher does not see; blocks
// holding such an R, or entered in state 2 or 3, go through the reference
// loop, which also runs the test window of any tag that completes.
template <class Isa>
std::size_t RepairSectionsBlocks(const std::uint8_t* data, std::size_t process,
                                 std::size_t available, std::uint8_t* out,
                                 SectionState& state) {
  std::size_t i = 0;
  std::size_t n = 0;
  for (; i + kBlock <= process; i += kBlock) {
    // A partner pending outside a garbled section never arises from the
    // transform itself; the reference loop settles it all the same.
    const bool pending_outside = state.partner_pending && !state.garbled;
    if (state.matcher < 2 && !pending_outside) {
      const auto block = Isa::Load(data + i);
      const std::uint64_t c2 = Isa::Eq(block, 0xC2);
      const std::uint64_t c3 = Isa::Eq(block, 0xC3);
      bool carry = state.partner_pending;
      const std::uint64_t partners = state.garbled ? PartnerMask(c3, carry) : 0;
      const std::uint64_t unseen = Isa::Eq(block, '>') | c2 | c3 | partners;
      const std::uint64_t tag_r =
          Isa::Eq(block, 'R') & ((Isa::Eq(block, 'H') | unseen) << 1);
      if (tag_r == 0) {
        if (state.garbled) {
          const std::uint64_t keep = ~((c2 | c3) & ~partners);
          n += Isa::Fold(block, partners, keep, Zeros::kInput, out + n);
          state.partner_pending = carry;
        } else {
          Isa::Copy(block, true, out + n);
          n += kBlock;
        }
        state.matcher = MatcherAfter(data + i, ~unseen, state.matcher);
        continue;
      }
    }
    n += RepairSectionsReference(data + i, kBlock, available - i, out + n,
                                 state);
  }
  return n + RepairSectionsReference(data + i, process - i, available - i,
                                     out + n, state);
}

}  // namespace
}  // namespace kaidoku
