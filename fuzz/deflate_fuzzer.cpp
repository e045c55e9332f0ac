// libFuzzer target over our zlib level 6 encoder: for any input, cut into any
// pieces and shared out over any number of threads, its stream must be
// byte for byte the one zlib makes of the same input in one call, and so
// must zlib's own of the input in the same pieces, and the encoder's own
// after a Reset.
//
// An input is 6 control bytes and a body.
//   c[0] bit 0: the body is grown into a larger input, from 64 KiB to about
//               450 KiB (64 KiB * (1 + c[1] % 6) + c[2] * 257): copies of it,
//               each with c[5] added to every byte times the copy's number, so
//               that matches reach back across windows, blocks and parts;
//               otherwise the body is the input as it is.
//   c[3], c[4]: the sizes of the pieces the input is written in, by turns
//               (1 + c * c).
//   c[5] % 8 + 1: the threads the input is shared out over, in parts of
//               64 KiB (the smallest allowed) plus (c[5] / 8) * 4099 bytes.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "deflate_encoder.h"
#include "deflate_parallel.h"
#include "deflate_threads.h"
#include "zlib_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Encoder>
Bytes Encode(Encoder& e, const Bytes& data, const std::size_t (&pieces)[2]) {
  Bytes out;
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = std::min(pieces[i % 2], data.size() - at);
    e.Write(data.data() + at, n, out);
    at += n;
  }
  e.Finish(out);
  return out;
}

// zlib fed in the same pieces: its bytes must not depend on them either, as
// the packer's one-thread jobs give it files in pieces.
Bytes ZlibInPieces(const Bytes& data, const std::size_t (&pieces)[2]) {
  z_stream z{};
  if (deflateInit(&z, 6) != Z_OK) std::abort();
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = std::min(pieces[i % 2], data.size() - at);
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(n);
    if (deflate(&z, Z_NO_FLUSH) != Z_OK || z.avail_in != 0) std::abort();
    at += n;
  }
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void RequireSame(const Bytes& got, const Bytes& expected, const char* what) {
  if (got == expected) return;
  const auto m = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  std::fprintf(stderr, "%s: first difference at byte %td of %zu (zlib: %zu)\n", what,
               m.first - got.begin(), got.size(), expected.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint8_t* c = data;
  const Bytes body(data + 6, data + size);
  Bytes input;
  if (c[0] & 1) {
    const std::size_t length = (std::size_t{64} << 10) * (1 + c[1] % 6) + c[2] * std::size_t{257};
    input.resize(length);
    if (!body.empty()) {
      for (std::size_t i = 0; i < length; ++i) {
        const std::size_t copy = i / body.size();
        input[i] = static_cast<std::uint8_t>(body[i % body.size()] + c[5] * copy);
      }
    }
  } else {
    input = body;
  }
  const std::size_t pieces[2] = {1 + std::size_t{c[3]} * c[3], 1 + std::size_t{c[4]} * c[4]};
  const Bytes expected = pkgtest::DeflateWithZlib(input, 6);

  RequireSame(ZlibInPieces(input, pieces), expected, "zlib in pieces");

  pkg::deflate::ZlibEncoder serial;
  RequireSame(Encode(serial, input, pieces), expected, "one thread");
  // Reset, the encoder forgets the first stream, whose bytes the second
  // would otherwise match.
  serial.Reset();
  RequireSame(Encode(serial, input, pieces), expected, "one thread, after the same input");

  pkg::deflate::DeflateThreads threads(c[5] % 8 + 1);
  const std::uint32_t part = pkg::deflate::ParallelZlibEncoder::kSmallestPart + (c[5] / 8) * 4099u;
  pkg::deflate::ParallelZlibEncoder shared(threads, part);
  RequireSame(Encode(shared, input, pieces), expected, "shared out");
  return 0;
}
