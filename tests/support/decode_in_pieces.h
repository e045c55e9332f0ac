// Our decoder of zlib streams driven as a reader drives it: the stream fed in
// pieces, the output consumed in chunks. Shared by the decoder's tests and
// its fuzzer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "deflate_decoder.h"

namespace pkgtest {

struct Decoded {
  bool ended = false;
  std::string error;  // empty unless the stream failed
  std::vector<std::uint8_t> out;
  std::uint64_t streamSize = 0;
  std::size_t mostHeld = 0;  // the most output that waited to be consumed at once
  bool endedAsSaid = true;   // Decode said the stream ended only when it had
};

// Feeds the stream in pieces of the given sizes, by turns, and consumes the
// output chunk bytes at a time, until the stream ends or fails, the bytes run
// out (cut short) or maxOutput bytes came.
inline Decoded DecodeInPieces(pkg::DeflateDecoder& d, std::span<const std::uint8_t> stream,
                              std::span<const std::size_t> pieces, std::size_t chunk,
                              std::size_t maxOutput = SIZE_MAX) {
  Decoded r;
  d.Reset();
  std::size_t next = 0, turn = 0;
  std::span<const std::uint8_t> in;
  while (r.out.size() < maxOutput) {
    const auto out = d.Output();
    r.mostHeld = std::max(r.mostHeld, out.size());
    if (!out.empty()) {
      const std::size_t n = std::min(out.size(), chunk);
      r.out.insert(r.out.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
      d.Consume(n);
      continue;
    }
    if (d.Ended() || d.Failed()) break;
    if (in.empty()) {
      if (next == stream.size()) break;
      const std::size_t n = std::min(pieces[turn++ % pieces.size()], stream.size() - next);
      in = stream.subspan(next, n);
      next += n;
    }
    if (d.Decode(in) == pkg::DeflateDecoder::Result::kEnded && !d.Ended()) r.endedAsSaid = false;
  }
  r.ended = d.Ended();
  r.error = d.Error();
  r.streamSize = d.StreamSize();
  return r;
}

}  // namespace pkgtest
