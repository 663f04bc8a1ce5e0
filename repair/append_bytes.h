// A string's bytes as the kernels read them, and appending a transform's
// output to a byte string without first filling the new room with zeros: the
// kernels write every byte they report, and that extra pass over a page costs
// a tenth of the transform's own time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kaidoku {

inline const std::uint8_t* Bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Gives `write` room for `most` more bytes at the end of `out`; `write(p)`
// fills some of them from `p` on and returns how many, and `out` keeps
// exactly those.
template <typename Write>
void AppendBytes(std::string& out, std::size_t most, Write write) {
  const std::size_t old = out.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
  out.resize_and_overwrite(old + most, [&](char* data, std::size_t) {
    return old + write(reinterpret_cast<std::uint8_t*>(data) + old);
  });
#else
  out.resize(old + most);
  out.resize(old + write(reinterpret_cast<std::uint8_t*>(out.data()) + old));
#endif
}

}  // namespace kaidoku
