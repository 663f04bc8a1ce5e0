// The plain byte-at-a-time loops: the definition every faster kernel is
// tested against.
//
// The reference loops run on any x86-64 (or other) CPU: they declare no
// feature beyond the baseline the whole program is built for.
#define KAIDOKU_KERNEL_FEATURES ""

#include <algorithm>

#include "repair/transform_kernels.h"

namespace kaidoku {

// Drops every C2 byte and every C3 byte, and adds 0x40 to the byte after each C3 (its partner), so
// C3 A9 gives E9. Output never outgrows input, so `out` needs `size` bytes. `pair_open` carries a
// C3 that ends the input over to the next call's first byte.
std::size_t FoldPairsReference(const std::uint8_t* in, std::size_t size,
                               std::uint8_t* out, bool& pair_open,
                               bool nul_to_space) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t b = in[i];
    // A partner is folded whatever its value, so C3 C3 C3 gives 03 and leaves the third C3 opening
    // a new pair.
    if (pair_open) {
      b = static_cast<std::uint8_t>(b + 0x40);
      pair_open = false;
    } else if (b == 0xC2) {
      continue;
    } else if (b == 0xC3) {
      pair_open = true;
      continue;
    }
    // The zero test comes after the add, so a partner C0, which wraps to 00, also becomes 0x20.
    out[n++] = (nul_to_space && b == 0) ? 0x20 : b;
  }
  return n;
}

// Returns whether any byte changed; empty input gives false.
bool ReplaceNulsInPlaceReference(std::uint8_t* data, std::size_t size) {
  bool any = false;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      data[i] = 0x20;
      any = true;
    }
  }
  return any;
}

namespace {

// Reads the `>` at tag_end and up to kWindowFollowing bytes after it, never past `following`, and
// answers true on a `(` directly followed by C2. With following 3 it reads tag_end[0] to
// tag_end[3].
bool LooksGarbled(const std::uint8_t* tag_end, std::size_t following) {
  const std::size_t n = std::min(following, kWindowFollowing);
  bool after_paren = false;
  for (std::size_t i = 0; i <= n; ++i) {
    const std::uint8_t b = tag_end[i];
    if (b == 0x28) {
      after_paren = true;
    } else if (b == 0xC2) {
      if (after_paren) return true;
    } else {
      after_paren = false;
    }
  }
  return false;
}

}  // namespace

bool SectionLooksGarbled(const char* tag_end, std::size_t following) {
  return LooksGarbled(reinterpret_cast<const std::uint8_t*>(tag_end),
                      following);
}

// `available` counts the bytes from `data` to the end of the input and only lets the window look
// past `process`; `state` carries the `<HR>` matcher, the section flag and a pending partner from
// call to call.
std::size_t RepairSectionsReference(const std::uint8_t* data,
                                    std::size_t process, std::size_t available,
                                    std::uint8_t* out, SectionState& state) {
  std::size_t n = 0;
  std::size_t i = 0;
  // A C3 that ended the previous call left its partner here.
  if (state.partner_pending && i < process) {
    out[n++] = static_cast<std::uint8_t>(data[i++] + 0x40);
    state.partner_pending = false;
  }
  for (; i < process; ++i) {
    const std::uint8_t b = data[i];
    switch (b) {
      case 0x3C:
        state.matcher = 1;
        out[n++] = b;
        break;
      case 0x48:
        state.matcher = state.matcher == 1 ? 2 : 0;
        out[n++] = b;
        break;
      case 0x52:
        state.matcher = state.matcher == 2 ? 3 : 0;
        out[n++] = b;
        break;
      // A `>` that completes no tag leaves the matcher where it was, as C2 and C3 do.
      case 0x3E:
        out[n++] = b;
        if (state.matcher == 3) {
          state.matcher = 0;
          // `available - i - 1` counts the bytes after this `>`: with available 10 and i 4, five.
          state.garbled = LooksGarbled(data + i, available - i - 1);
        }
        break;
      case 0xC2:
        if (!state.garbled) out[n++] = b;
        break;
      case 0xC3:
        if (!state.garbled) {
          out[n++] = b;
        } else if (i + 1 < process) {
          // The partner skips the switch, so it moves no matcher state, and a 00 it yields stays
          // 00.
          out[n++] = static_cast<std::uint8_t>(data[++i] + 0x40);
        } else {
          state.partner_pending = true;
        }
        break;
      case 0x00:
        state.matcher = 0;
        out[n++] = 0x20;
        break;
      default:
        state.matcher = 0;
        out[n++] = b;
        break;
    }
  }
  return n;
}

static_assert(AreKnownCpuFeatures(KAIDOKU_KERNEL_FEATURES));
extern constinit const TransformKernel kScalarKernel{
    "scalar", KAIDOKU_KERNEL_FEATURES, FoldPairsReference,
    ReplaceNulsInPlaceReference, RepairSectionsReference};

}  // namespace kaidoku
