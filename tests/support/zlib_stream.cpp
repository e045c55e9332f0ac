#include "zlib_stream.h"

#include <gtest/gtest.h>

namespace pkgtest {

Bytes ZlibStreamOfRepeats(const Bytes& piece, std::size_t times, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, level), Z_OK);
  Bytes out;
  std::uint8_t buffer[1 << 16];
  // Every piece goes in unflushed: the stream does not depend on how the
  // input was cut.
  auto run = [&](const std::uint8_t* in, std::size_t size, int flush) {
    z.next_in = const_cast<std::uint8_t*>(in);
    z.avail_in = static_cast<uInt>(size);
    int result = Z_OK;
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      result = deflate(&z, flush);
      EXPECT_NE(result, Z_STREAM_ERROR);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
  };
  for (std::size_t i = 0; i < times; ++i) run(piece.data(), piece.size(), Z_NO_FLUSH);
  run(nullptr, 0, Z_FINISH);
  EXPECT_EQ(deflateEnd(&z), Z_OK);
  return out;
}

// In one call with room for all of it: a stored (level 0) stream's blocks
// depend on the room given.
Bytes ZlibStream(const Bytes& in, int level) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level), Z_OK);
  out.resize(size);
  return out;
}

}  // namespace pkgtest
