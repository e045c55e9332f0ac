// zlib itself, as the reference our decoder of zlib streams is held to: its
// inflate on the same bytes, and streams made with any level and strategy.
// Header-only and free of the test framework, so the fuzzer shares it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace pkgtest {

struct ZlibInflation {
  bool ended = false;  // the stream's end was reached and its checksum held
  std::vector<std::uint8_t> out;
  std::uint64_t streamSize = 0;  // the bytes inflate took
};

// Inflates until the stream ends or fails, or maxOutput bytes came.
inline ZlibInflation InflateWithZlib(std::span<const std::uint8_t> stream,
                                     std::size_t maxOutput = SIZE_MAX) {
  ZlibInflation r;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<std::uint8_t> buf(1 << 16);
  while (r.out.size() < maxOutput) {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    const int ret = inflate(&z, Z_NO_FLUSH);
    r.out.insert(r.out.end(), buf.begin(), buf.end() - z.avail_out);
    if (ret == Z_STREAM_END) r.ended = true;
    if (ret != Z_OK) break;
  }
  r.streamSize = z.total_in;
  inflateEnd(&z);
  return r;
}

// One deflate call with room for all of it, as compress2 makes, but with a
// strategy too.
inline std::vector<std::uint8_t> DeflateWithZlib(std::span<const std::uint8_t> data, int level,
                                                 int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace pkgtest
