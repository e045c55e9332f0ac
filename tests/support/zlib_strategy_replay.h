// zlib's Huffman-only and run-length strategies replayed on our block coder.
//
// zlib hands the symbols of every strategy to one block coder, the one level 6 uses too.
// Z_HUFFMAN_ONLY makes each byte a literal and Z_RLE makes each run of the byte before
// a match at distance 1, symbols simple enough to make again here. Replayed with the
// blocks closed where zlib closes them, and stored only where zlib still can, our block
// coder must give zlib's stream byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pkgtest {

enum class BlockWriting {
  kInPlace,  // each block coded into the stream
  kApart,    // each block coded into a writer of its own and joined with AppendBlock
};

// The zlib stream deflateInit2(level 6, Z_DEFLATED, 15, 8, strategy) and deflate with
// Z_FINISH make of data, made by our block coder. strategy: Z_HUFFMAN_ONLY or Z_RLE.
std::vector<std::uint8_t> ReplayZlibStrategy(std::span<const std::uint8_t> data, int strategy,
                                             BlockWriting writing = BlockWriting::kInPlace);

}  // namespace pkgtest
