// glibc's iconv as a yardstick for the tests and benchmarks that compare the
// tool's own decoders with it: a handle that closes itself, and one call that
// converts a whole input.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace kaidoku::testing {

struct IconvCloser {
  void operator()(void* cd) const;
};
// An iconv_t, closed when it goes.
using Iconv = std::unique_ptr<void, IconvCloser>;

// A converter from the encoding `from` to `to`; null when iconv has none.
Iconv OpenIconv(const char* to, const char* from);

// Converts all of `in` into the `room` bytes at `out`, from the converter's
// initial state, and returns how many bytes it wrote; nullopt when iconv
// stops (an invalid or incomplete input, or too little room).
std::optional<std::size_t> IconvInto(const Iconv& cd, std::string_view in,
                                     char* out, std::size_t room);

}  // namespace kaidoku::testing
