// Checked inflation of one zlib stream (RFC 1950), beside ZLibEx's deflating
// stream: the stream must end exactly where its input ends and give exactly
// the size expected of it, and a size its input could never hold is refused
// before anything is allocated for it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "status.h"

namespace pkg {

// Receives a file's content piece by piece; a failure ends the read with it.
using DataSink = std::function<Status(std::span<const std::uint8_t>)>;

// Hands out the next piece of a zlib stream's input; an empty piece once all
// of it has been given.
using InputPuller = std::function<Status(std::span<const std::uint8_t>& piece)>;

// The shortest zlib stream: a 2-byte header, an empty final block of 2 bytes
// and the 4-byte Adler-32.
inline constexpr std::uint64_t kMinZlibStream = 8;

// Inflated data reaches the sink in pieces of at most this size.
inline constexpr std::size_t kInflatePiece = 256 * 1024;

// Fails when expectedSize is more than inputSize compressed bytes can inflate
// to (deflate expands by at most about 1032 to 1).
Status CheckInflateClaim(std::uint64_t inputSize, std::uint64_t expectedSize);

// The predicate for a zlib stream whose input ran out before its end, after
// fed bytes of input gave produced of its expectedSize bytes.
std::string InflateCutShort(std::uint64_t fed, std::uint64_t produced, std::uint64_t expectedSize);

// Inflates one zlib stream of inputSize bytes, pulled in pieces, into sink.
// Failures of pull and of sink are passed on as they are; the stream's own
// faults are predicates, as for InflateExact.
Status InflateChecked(std::uint64_t inputSize, std::uint64_t expectedSize, const InputPuller& pull,
                      const DataSink& sink);

// A puller that hands out rest, at most 1 GiB at a time (zlib counts in 32
// bits), moving rest past what it gave.
InputPuller SpanPuller(std::span<const std::uint8_t>& rest);

// Inflates one complete zlib stream that must fill `in` exactly and give
// exactly expectedSize bytes. A failure's message is a predicate ("is cut
// short: ...", "inflates to 3 bytes, not its size of 5") for the caller to put
// after the name of what was inflated and where it lies.
Status InflateExact(std::span<const std::uint8_t> in, std::uint64_t expectedSize,
                    std::vector<std::uint8_t>& out);

}  // namespace pkg
