// The block loops shared by the vector kernels. Each kernel file includes this
// header with its own instruction-set flags and instantiates the loops with
// its own `Isa` (64-byte blocks: load, compare into a bit mask, copy, fold and
// compact). Everything here has internal linkage, so no function compiled for
// one instruction set can be picked by the linker for another.
//
// An `Isa` provides:
//   kCopyBlocksWithoutPairs            // whether compaction is expensive
//   enough
//                                      // to branch around it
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

#include "repair/byte_transforms.h"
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

// The partner positions of a block whose first byte is no partner: the byte
// after each lead C3, where a C3 is a lead unless it is itself a partner.
// Within a run of C3s leads and partners alternate, so whether the byte after
// the run is a partner depends on the parity of the run; adding the run starts
// on odd bits to the runs flips exactly the runs that start on odd bits.
// `next` tells whether the next block's first byte is a partner.
inline std::uint64_t PartnersFromLeads(std::uint64_t c3, std::uint64_t& next) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  const std::uint64_t follows_c3 = c3 << 1;
  const std::uint64_t odd_starts = c3 & ~kEven & ~follows_c3;
  std::uint64_t even_started;
  next = __builtin_add_overflow(odd_starts, c3, &even_started) ? 1 : 0;
  return (kEven ^ even_started << 1) & follows_c3;
}

// The partner positions of a block. `carry` says whether its first byte is a
// partner, and on return whether the next block's first byte is one.
inline std::uint64_t PartnerMask(std::uint64_t c3, bool& carry) {
  // Keeps the mask arithmetic in general registers: moving each step between
  // them and AVX-512 mask registers costs more than it saves.
  __asm__("" : "+r"(c3));
  // A partner first byte is no lead, whatever its value.
  const std::uint64_t carry_in = carry;
  std::uint64_t next;
  const std::uint64_t partners =
      PartnersFromLeads(c3 & ~carry_in, next) | carry_in;
  carry = next != 0;
  return partners;
}

inline unsigned HighestBit(std::uint64_t mask) {
  return 63u - static_cast<unsigned>(__builtin_clzll(mask));
}

inline unsigned LowestBit(std::uint64_t mask) {
  return static_cast<unsigned>(__builtin_ctzll(mask));
}

// Bits [0, pos) of a mask; pos may be 64.
inline std::uint64_t Below(unsigned pos) {
  return pos >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << pos) - 1;
}

// The tag matcher's state just before byte `pos` of a block in which no tag
// completes before `pos`, from the last bytes the matcher sees (`seen`: every
// byte but `>`, C2, C3 and partners, which leave the state as it was) and the
// state the block began in. The state only climbs through `<`, `H`, `R` in a
// row, so at most three seen bytes are looked at.
inline std::uint8_t MatcherBefore(const std::uint8_t* block, std::uint64_t seen,
                                  unsigned pos, std::uint8_t begin) {
  const std::uint64_t earlier = seen & Below(pos);
  if (earlier == 0) return begin;
  const unsigned last = HighestBit(earlier);
  switch (block[last]) {
    case '<':
      return 1;
    case 'H':
      return MatcherBefore(block, seen, last, begin) == 1 ? 2 : 0;
    case 'R':
      return MatcherBefore(block, seen, last, begin) == 2 ? 3 : 0;
    default:
      return 0;
  }
}

// pshufb indices that move the kept bytes of an 8-byte half to its front,
// indexed by the half's 8-bit keep mask (`high`: the same for the upper half
// of a 16-byte lane), and how many bytes each keeps (the SSSE3 kernel cannot
// count on a popcnt instruction).
struct CompactTable {
  std::uint64_t shuffle[256];
  std::uint64_t shuffle_high[256];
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
    table.shuffle_high[mask] = shuffle + 0x0808080808080808ULL;
    table.count[mask] = static_cast<std::uint8_t>(kept);
  }
  return table;
}

inline constexpr CompactTable kCompact = MakeCompactTable();

template <class Isa, Zeros kZeros>
std::size_t FoldPairsLoop(const std::uint8_t* in, std::size_t size,
                          std::uint8_t* out, bool& pair_open) {
  std::size_t i = 0;
  std::size_t n = 0;
  bool carry = pair_open;
  for (; i + kBlock <= size; i += kBlock) {
    const auto block = Isa::Load(in + i);
    const std::uint64_t c2 = Isa::Eq(block, 0xC2);
    const std::uint64_t c3 = Isa::Eq(block, 0xC3);
    // Where compaction is expensive, blocks without pairs are copied.
    if (Isa::kCopyBlocksWithoutPairs && (c2 | c3) == 0 && !carry) {
      Isa::Copy(block, kZeros != Zeros::kKeep, out + n);
      n += kBlock;
      continue;
    }
    const std::uint64_t partners = PartnerMask(c3, carry);
    const std::uint64_t keep = ~((c2 | c3) & ~partners);
    n += Isa::Fold(block, partners, keep, kZeros, out + n);
  }
  pair_open = carry;
  return n + FoldPairsReference(in + i, size - i, out + n, pair_open,
                                kZeros != Zeros::kKeep);
}

template <class Isa>
std::size_t FoldPairsBlocks(const std::uint8_t* in, std::size_t size,
                            std::uint8_t* out, bool& pair_open,
                            bool nul_to_space) {
  return nul_to_space
             ? FoldPairsLoop<Isa, Zeros::kOutput>(in, size, out, pair_open)
             : FoldPairsLoop<Isa, Zeros::kKeep>(in, size, out, pair_open);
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

// SectionLooksGarbled for a window that lies wholly inside the input: a `(`
// directly followed by C2 anywhere in the `>` and the 127 bytes after it.
template <class Isa>
bool WindowLooksGarbled(const std::uint8_t* tag_end, std::size_t following) {
  if (following < kWindowFollowing) {
    return SectionLooksGarbled(reinterpret_cast<const char*>(tag_end),
                               following);
  }
  static_assert(kWindowFollowing + 1 == 2 * kBlock);
  const auto first = Isa::Load(tag_end);
  const auto second = Isa::Load(tag_end + kBlock);
  const std::uint64_t paren0 = Isa::Eq(first, '(');
  const std::uint64_t paren1 = Isa::Eq(second, '(');
  return ((paren0 << 1 & Isa::Eq(first, 0xC2)) |
          ((paren1 << 1 | paren0 >> 63) & Isa::Eq(second, 0xC2))) != 0;
}

// Where in a block the first tag completes: the position of its `>`, or 64.
// `seen` are the bytes the matcher sees, `closes` the `>`s it may take, and
// `maybe_r` every R that could reach state 3; each of those is checked
// exactly, in order.
inline unsigned FirstTagEnd(const std::uint8_t* block, std::uint64_t seen,
                            std::uint64_t closes, std::uint64_t maybe_r,
                            std::uint8_t begin) {
  // From state 3 (after R at `from` - 1) the tag completes at the next `>`
  // unless a seen byte comes first.
  const auto closing = [&](unsigned from) -> unsigned {
    const std::uint64_t after = ~Below(from);
    const std::uint64_t gt = closes & after;
    const std::uint64_t other = seen & after;
    if (gt != 0 && (other == 0 || LowestBit(gt) < LowestBit(other))) {
      return LowestBit(gt);
    }
    return kBlock;
  };
  if (begin == 3) {
    const unsigned end = closing(0);
    if (end < kBlock) return end;
  }
  while (maybe_r != 0) {
    const unsigned r = LowestBit(maybe_r);
    maybe_r &= maybe_r - 1;
    if (MatcherBefore(block, seen, r, begin) != 2) continue;
    const unsigned end = closing(r + 1);
    if (end < kBlock) return end;
  }
  return kBlock;
}

// A block in which no tag completes: folded in a garbled section (the
// partner carry goes on to the next block), copied with zeros turned to
// spaces outside one. Returns how many bytes it wrote.
template <class Isa>
std::size_t WholeSectionBlock(const typename Isa::Block& bytes,
                              std::uint64_t c2, std::uint64_t c3,
                              std::uint64_t partners, bool carry,
                              SectionState& state, std::uint8_t* out) {
  if (!state.garbled) {
    Isa::Copy(bytes, true, out);
    return kBlock;
  }
  state.partner_pending = carry;
  return Isa::Fold(bytes, partners, ~((c2 | c3) & ~partners), Zeros::kInput,
                   out);
}

// The masks of one block that the matcher of `<HR>` reads.
struct BlockMasks {
  std::uint64_t lt, c2, c3, partners, gt, unseen, seen, h;
};

struct Advance {
  std::size_t written;   // output bytes
  std::size_t consumed;  // input bytes: the block, or up to a tag's `>`
};

// A block in which an `<HR>` tag may end: repairs it up to the tag's end (or
// whole, when no tag ends in it), then either starts the next section at the
// tag's end or carries the matcher over to the next block. `available`
// counts the bytes from the block's start to the end of the input.
template <class Isa, typename Vector>
Advance TagBlock(const std::uint8_t* block, const Vector& bytes,
                 const BlockMasks& m, bool carry, std::size_t available,
                 SectionState& state, std::uint8_t* out) {
  const std::uint64_t begin_1 = state.matcher == 1 ? 1 : 0;
  const std::uint64_t begin_2 = state.matcher == 2 ? 1 : 0;
  const std::uint64_t r = Isa::Eq(bytes, 'R');
  const std::uint64_t maybe_h = m.h & ((m.lt | m.unseen) << 1 | begin_1);
  const std::uint64_t maybe_r =
      r & m.seen & ((maybe_h | m.unseen) << 1 | begin_2);
  const unsigned tag_end =
      (maybe_r == 0 && state.matcher != 3)
          ? kBlock
          : FirstTagEnd(block, m.seen, m.gt, maybe_r, state.matcher);
  const std::uint64_t taken = Below(tag_end + 1);
  std::size_t written;
  if (state.garbled) {
    const std::uint64_t keep = ~((m.c2 | m.c3) & ~m.partners) & taken;
    written = Isa::Fold(bytes, m.partners, keep, Zeros::kInput, out);
  } else {
    Isa::Copy(bytes, true, out);
    written = tag_end < kBlock ? tag_end + 1 : kBlock;
  }
  if (tag_end < kBlock) {
    // The `>` is no C3, so no partner is pending after it.
    state.partner_pending = false;
    state.matcher = 0;
    state.garbled =
        WindowLooksGarbled<Isa>(block + tag_end, available - tag_end - 1);
    return {written, tag_end + std::size_t{1}};
  }
  state.partner_pending = carry;
  // Mostly the last seen byte is none of `<`, `H`, `R`: state 0, known
  // without reading the block again.
  const bool climbing =
      m.seen == 0 || ((m.lt | m.h | r) >> HighestBit(m.seen) & 1) != 0;
  state.matcher =
      climbing ? MatcherBefore(block, m.seen, kBlock, state.matcher) : 0;
  return {written, kBlock};
}

// Outside a garbled section a block is copied with 00 -> 20, inside one it is
// folded. A tag can complete only at a `>` after an R that the matcher takes
// from state 2, which needs an H taken from state 1 before it; the masks pick
// the few R that might, and those are checked exactly. When a tag completes,
// the block is cut after its `>`, the section flag is set from the window,
// and the next block starts right after the tag.
template <class Isa>
std::size_t RepairSectionsBlocks(const std::uint8_t* data, std::size_t process,
                                 std::size_t available, std::uint8_t* out,
                                 SectionState& carried) {
  // A local copy: the output bytes could alias the caller's state, which
  // would make every store reload it.
  SectionState state = carried;
  std::size_t i = 0;
  std::size_t n = 0;
  while (i + kBlock <= process) {
    if (state.partner_pending && !state.garbled) {
      // Never arises from the transform itself; the reference loop settles
      // it all the same.
      n += RepairSectionsReference(data + i, kBlock, available - i, out + n,
                                   state);
      i += kBlock;
      continue;
    }
    const std::uint8_t* block = data + i;
    const auto bytes = Isa::Load(block);
    const std::uint64_t lt = Isa::Eq(bytes, '<');
    const std::uint64_t c2 = Isa::Eq(bytes, 0xC2);
    const std::uint64_t c3 = Isa::Eq(bytes, 0xC3);
    bool carry = state.partner_pending;
    const std::uint64_t partners = state.garbled ? PartnerMask(c3, carry) : 0;
    if (state.matcher == 0 && lt == 0) {
      // Without a `<` the matcher stays at 0 and no tag completes: most
      // blocks of text.
      n += WholeSectionBlock<Isa>(bytes, c2, c3, partners, carry, state,
                                  out + n);
      i += kBlock;
      continue;
    }
    const std::uint64_t gt = Isa::Eq(bytes, '>') & ~partners;
    const std::uint64_t unseen = gt | c2 | c3 | partners;
    const std::uint64_t seen = ~unseen;
    const std::uint64_t h = Isa::Eq(bytes, 'H');
    if (state.matcher <= 1 && h == 0) {
      // Without an H the matcher never passes state 1: it ends at 1 when the
      // last byte it sees is a `<`. Most blocks of markup.
      n += WholeSectionBlock<Isa>(bytes, c2, c3, partners, carry, state,
                                  out + n);
      if (seen != 0) state.matcher = (lt >> HighestBit(seen)) & 1;
      i += kBlock;
      continue;
    }
    const Advance advance =
        TagBlock<Isa>(block, bytes, {lt, c2, c3, partners, gt, unseen, seen, h},
                      carry, available - i, state, out + n);
    n += advance.written;
    i += advance.consumed;
  }
  n += RepairSectionsReference(data + i, process - i, available - i, out + n,
                               state);
  carried = state;
  return n;
}

}  // namespace
}  // namespace kaidoku
