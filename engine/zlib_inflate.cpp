/*
 * Inflates a zlib stream piece by piece and holds it to the sizes the caller states.
 * InflateChecked is the core: it refuses an impossible size, then alternates between pulling
 * input, inflating into one reused buffer and passing the output to the sink, and at the end
 * compares both byte counts. InflateExact wraps it for data already in memory, with SpanPuller as
 * the source and a vector as the sink.
 */
#include "zlib_inflate.h"

#include <zlib.h>

#include <algorithm>

namespace pkg {
namespace {

// Deflate cannot expand data by more than about 1032 to 1; a size beyond that
// bound cannot come from the stored bytes and is refused before allocation.
constexpr std::uint64_t kMaxInflateRatio = 1032;

std::string Num(std::uint64_t v) {
  return std::to_string(v);
}

}  // namespace

Status CheckInflateClaim(std::uint64_t inputSize, std::uint64_t expectedSize) {
  // For 8 input bytes the limit is (8 + 16) * 1032 = 24768.
  if (expectedSize > (inputSize + 16) * kMaxInflateRatio)
    return Status::Fail("claims " + ByteCount(expectedSize) + ", more than " + Num(inputSize) +
                        (inputSize == 1 ? " compressed byte" : " compressed bytes") + " can hold");
  return Status::Ok();
}

std::string InflateCutShort(std::uint64_t fed, std::uint64_t produced, std::uint64_t expectedSize) {
  if (fed == 0) return "is cut short: it is empty, without even the 2-byte header of a zlib stream";
  std::string s = "is cut short: its zlib stream breaks off ";
  if (expectedSize == 0) return s + "before its end";
  if (produced == 0) return s + "before giving any of its " + ByteCount(expectedSize);
  if (produced == expectedSize)
    return s + "before its end, after giving all its " + ByteCount(produced);
  return s + "after giving " + Num(produced) + " of its " + ByteCount(expectedSize);
}

Status InflateChecked(std::uint64_t inputSize, std::uint64_t expectedSize, const InputPuller& pull,
                      const DataSink& sink) {
  if (Status s = CheckInflateClaim(inputSize, expectedSize); !s.ok()) return s;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Status::Fail("zlib cannot start inflating");
  // Declared only after inflateInit has succeeded, so that every return below frees zlib's state.
  struct Ender {
    z_stream* z;
    ~Ender() { inflateEnd(z); }
  } ender{&z};

  // One byte more than expected shows a stream that goes on past its size.
  std::vector<std::uint8_t> out(
      static_cast<std::size_t>(std::min<std::uint64_t>(kInflatePiece, expectedSize + 1)));
  std::uint64_t fed = 0, produced = 0;
  bool inputDone = false;
  for (;;) {
    // zlib reads straight from the piece, so its bytes must stay valid until avail_in is 0 and the
    // next pull.
    if (z.avail_in == 0 && !inputDone) {
      std::span<const std::uint8_t> piece;
      if (Status s = pull(piece); !s.ok()) return s;
      if (piece.empty()) {
        inputDone = true;
      } else {
        z.next_in = const_cast<Bytef*>(piece.data());
        z.avail_in = static_cast<uInt>(piece.size());
        fed += piece.size();
      }
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = out.size() - z.avail_out;
    if (made > 0) {
      // produced never exceeds expectedSize, so the subtraction cannot wrap. With a size of 5 and
      // 6 bytes inflated in one call, made is 6 and the sink gets none of them.
      if (made > expectedSize - produced)
        return Status::Fail("inflates to more than its size of " + ByteCount(expectedSize));
      produced += made;
      if (Status s = sink({out.data(), made}); !s.ok()) return s;
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // No progress was possible: the stream wants input that is not there.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      // A buffer error is not fatal to zlib: the next round pulls more input and goes on.
      if (!inputDone) continue;
      return Status::Fail(InflateCutShort(fed, produced, expectedSize));
    }
    return Status::Fail(std::string("is not a sound zlib stream: ") + (z.msg ? z.msg : zError(rc)));
  }
  if (produced != expectedSize)
    return Status::Fail("inflates to " + ByteCount(produced) + ", not its size of " +
                        Num(expectedSize));
  // With inputSize 100, 95 bytes fed and 3 of them unread, 3 + 5 = 8 bytes are left over.
  const std::uint64_t unused = z.avail_in + (inputSize - fed);
  if (unused != 0)
    return Status::Fail("has " + ByteCount(unused) + " after the end of its zlib stream");
  return Status::Ok();
}

InputPuller SpanPuller(std::span<const std::uint8_t>& rest) {
  // rest is held by reference, so it must outlive the puller; once it is empty, so is each piece,
  // which marks the end.
  return [&rest](std::span<const std::uint8_t>& piece) {
    // zlib counts in 32 bits.
    const std::size_t n = std::min<std::size_t>(rest.size(), std::size_t{1} << 30);
    piece = rest.first(n);
    rest = rest.subspan(n);
    return Status::Ok();
  };
}

Status InflateExact(std::span<const std::uint8_t> in, std::uint64_t expectedSize,
                    std::vector<std::uint8_t>& out) {
  out.clear();
  if (Status s = CheckInflateClaim(in.size(), expectedSize); !s.ok()) return s;
  // Reserved only once the claim has passed. If inflating then fails, out may hold the part
  // produced so far.
  out.reserve(static_cast<std::size_t>(expectedSize));
  std::span<const std::uint8_t> rest = in;
  return InflateChecked(in.size(), expectedSize, SpanPuller(rest),
                        [&out](std::span<const std::uint8_t> piece) {
                          out.insert(out.end(), piece.begin(), piece.end());
                          return Status::Ok();
                        });
}

}  // namespace pkg
