/*
 * Wraps glibc iconv. OpenIconv returns an owning handle, or null when iconv_open fails, and
 * IconvInto converts a whole input in one pass from the initial state.
 */
#include "tests/support/iconv.h"

#include <iconv.h>

namespace kaidoku::testing {

void IconvCloser::operator()(void* cd) const {
  iconv_close(static_cast<iconv_t>(cd));
}

Iconv OpenIconv(const char* to, const char* from) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return Iconv(cd);
}

std::optional<std::size_t> IconvInto(const Iconv& handle, std::string_view in,
                                     char* out, std::size_t room) {
  const auto cd = static_cast<iconv_t>(handle.get());
  // Resets the converter to its initial state, so a handle reused after an earlier call starts
  // fresh.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // iconv reads the input through a char* but never writes to it.
  char* in_at = const_cast<char*>(in.data());
  std::size_t in_left = in.size();
  char* out_at = out;
  std::size_t out_left = room;
  // The second call, with null input, writes any closing shift sequence that a stateful encoding
  // needs.
  if (iconv(cd, &in_at, &in_left, &out_at, &out_left) ==
          static_cast<std::size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &out_at, &out_left) ==
          static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(out_at - out);
}

}  // namespace kaidoku::testing
