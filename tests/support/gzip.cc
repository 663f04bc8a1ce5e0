#include "tests/support/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace kaidoku::testing {
namespace {

// Runs `data` through `z` with `flush`, appending what comes out to `out`.
void Deflate(z_stream& z, std::string_view data, int flush, std::string& out) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buffer[1 << 16];
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    const int status = deflate(&z, flush);
    EXPECT_TRUE(status == Z_OK || status == Z_STREAM_END ||
                status == Z_BUF_ERROR);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (z.avail_out == 0);
}

void AppendLittleEndian32(std::uint32_t value, std::string& out) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

std::string Gzip(std::string_view data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out;
  Deflate(z, data, Z_FINISH, out);
  deflateEnd(&z);
  return out;
}

std::string GzipBomb(std::uint64_t mebibytes) {
  const std::string zeros(1 << 20, '\0');
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  // A full flush ends each MiB on a byte boundary with nothing carried
  // over, so the second MiB's compressed bytes stand for any later one.
  std::string out;
  Deflate(z, zeros, Z_FULL_FLUSH, out);
  std::string one_more;
  Deflate(z, zeros, Z_FULL_FLUSH, one_more);
  deflateEnd(&z);
  for (std::uint64_t i = 1; i < mebibytes; ++i) out += one_more;
  out += std::string("\x03\x00", 2);  // the last block: fixed codes, empty
  const uLong crc_of_one =
      crc32(0, reinterpret_cast<const Bytef*>(zeros.data()),
            static_cast<uInt>(zeros.size()));
  uLong crc = crc32(0, nullptr, 0);
  for (std::uint64_t i = 0; i < mebibytes; ++i) {
    crc = crc32_combine(crc, crc_of_one, static_cast<z_off_t>(zeros.size()));
  }
  AppendLittleEndian32(static_cast<std::uint32_t>(crc), out);
  AppendLittleEndian32(static_cast<std::uint32_t>(mebibytes << 20), out);
  return out;
}

}  // namespace kaidoku::testing
