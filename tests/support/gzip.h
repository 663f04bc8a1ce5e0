// Gzip bodies for the download tests: a page as a server would compress it,
// and a bomb, a small body that unpacks to a great many zero bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kaidoku::testing {

// `data` in the gzip format, compressed as well as zlib can.
std::string Gzip(std::string_view data);

// A valid gzip body that unpacks to `mebibytes` MiB of zero bytes, about a
// thousandth of that in size: one compressed MiB, repeated.
std::string GzipBomb(std::uint64_t mebibytes);

}  // namespace kaidoku::testing
