// libFuzzer target over the decoder of zlib streams: whatever the bytes, it
// must accept exactly what zlib's inflate accepts, with the same output and
// the same stream length, however the input is cut into pieces and however
// the output is consumed.
//
// An input is 8 control bytes and a body.
//   c[0] bit 0: the body is compressed here with zlib first, at the level
//               c[1] % 10 and the strategy c[1] / 10 % 5, then the byte at
//               (c[5] | c[6] << 8) is XORed with c[7] (0: left alone), so
//               that changes reach deep into sound streams;
//               otherwise the body is the stream as it is.
//   c[0] bit 1: a small output room, so the history moves often.
//   c[2], c[3]: the sizes of the pieces the stream is fed in, by turns (1 + c * c).
//   c[4]: the size the output is consumed in (1 + c * 37; 255: all of it).
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "decode_in_pieces.h"
#include "deflate_decoder.h"
#include "zlib_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// zlib's output is bounded: inputs are at most some KiB, and deflate
// expands by at most 1032 times.
constexpr std::size_t kMaxOutput = std::size_t{64} << 20;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::uint8_t* c = data;
  const std::span<const std::uint8_t> body(data + 8, size - 8);

  Bytes stream;
  const bool compressed = c[0] & 1;
  if (compressed) {
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                      Z_FIXED};
    stream = pkgtest::DeflateWithZlib(body, c[1] % 10, kStrategies[c[1] / 10 % 5]);
    const std::size_t at = c[5] | c[6] << 8;
    if (c[7] != 0 && at < stream.size()) stream[at] ^= c[7];
  } else {
    stream.assign(body.begin(), body.end());
  }
  const std::size_t pieces[2] = {1 + std::size_t{c[2]} * c[2], 1 + std::size_t{c[3]} * c[3]};
  const std::size_t chunk = c[4] == 255 ? SIZE_MAX : 1 + std::size_t{c[4]} * 37;

  // Kept from one input to the next, as a reader keeps its decoder.
  static pkg::DeflateDecoder wide, narrow(1500);
  const pkgtest::Decoded ours =
      pkgtest::DecodeInPieces(c[0] & 2 ? narrow : wide, stream, pieces, chunk, kMaxOutput);
  Require(ours.endedAsSaid);
  const pkgtest::ZlibInflation zlib = pkgtest::InflateWithZlib(stream, kMaxOutput);

  Require(ours.ended == zlib.ended);
  if (zlib.ended) {
    Require(ours.out == zlib.out);
    Require(ours.streamSize == zlib.streamSize);
    if (compressed && c[7] == 0)
      Require(std::equal(body.begin(), body.end(), ours.out.begin(), ours.out.end()));
  } else {
    // What either gave before failing is the same bytes.
    const std::size_t n = std::min(ours.out.size(), zlib.out.size());
    Require(std::equal(ours.out.begin(), ours.out.begin() + static_cast<std::ptrdiff_t>(n),
                       zlib.out.begin()));
  }
  return 0;
}
