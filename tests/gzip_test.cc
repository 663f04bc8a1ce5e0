// The gzip bodies the download tests serve, unpacked again by zlib itself,
// which checks the sizes and the checksum at the end.
#include "tests/support/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace kaidoku::testing {
namespace {

struct Unpacked {
  int status = Z_OK;  // Z_STREAM_END once the body ended where it should
  std::uint64_t size = 0;
  bool all_zero = true;
  std::string text;  // the first MiB
};

Unpacked Gunzip(const std::string& body) {
  z_stream z{};
  Unpacked unpacked;
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  char buffer[1 << 16];
  while (unpacked.status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    unpacked.status = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = sizeof buffer - z.avail_out;
    for (std::size_t i = 0; i < got; ++i) {
      if (buffer[i] != '\0') unpacked.all_zero = false;
    }
    if (unpacked.size < (1 << 20)) unpacked.text.append(buffer, got);
    unpacked.size += got;
    if (unpacked.status == Z_BUF_ERROR && got > 0) unpacked.status = Z_OK;
  }
  inflateEnd(&z);
  return unpacked;
}

TEST(GzipTest, APageUnpacksToItself) {
  const std::string page = "<html><body>\xE8\xA7\xA3\xE8\xAA\xAD</body></html>";
  const Unpacked unpacked = Gunzip(Gzip(page));
  EXPECT_EQ(unpacked.status, Z_STREAM_END);
  EXPECT_EQ(unpacked.text, page);
}

TEST(GzipTest, ABombUnpacksToItsSizeOfZerosAndIsSmall) {
  for (std::uint64_t mebibytes : {1, 2, 7}) {
    SCOPED_TRACE(mebibytes);
    const std::string bomb = GzipBomb(mebibytes);
    EXPECT_LT(bomb.size(), mebibytes * 2048);
    const Unpacked unpacked = Gunzip(bomb);
    EXPECT_EQ(unpacked.status, Z_STREAM_END) << "sizes and checksum hold";
    EXPECT_EQ(unpacked.size, mebibytes << 20);
    EXPECT_TRUE(unpacked.all_zero);
  }
}

}  // namespace
}  // namespace kaidoku::testing
