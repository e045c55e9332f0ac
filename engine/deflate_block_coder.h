// Codes one deflate block from the symbols the match finder chose, bit for bit as
// zlib 1.2.13 codes it at level 6 with the default strategy: the same Huffman codes, the
// same header, the same choice between a stored, a fixed and a dynamic block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deflate_bits.h"

namespace pkg::deflate {

// One symbol as the match finder records it: a literal byte (distance 0), or a match of
// length 3..258 at distance 1..32768.
using Symbol = std::uint32_t;
constexpr Symbol LiteralSymbol(std::uint8_t byte) {
  return byte;
}
constexpr Symbol MatchSymbol(unsigned length, unsigned distance) {
  return distance << 16 | (length - 3);
}

// zlib closes a block when it holds this many symbols (memLevel 8: a symbol buffer of
// 16384 - 1 entries); the final block may hold one more, the pending literal tallied at
// the end.
inline constexpr std::size_t kBlockSymbols = 16383;

// stored: the block's input bytes (storedLength of them), or nullptr when zlib could not
// store the block because its start has left the window; storedLength is passed either
// way. last: the final block, after which the stream is padded to a byte.
//
// A stored block is padded to a byte boundary of out's stream, so out must be at the same
// bit position modulo 8 as the block will be in the final stream.
void CodeBlock(const Symbol* symbols, std::size_t count, const std::uint8_t* stored,
               std::size_t storedLength, bool last, BitWriter& out);

}  // namespace pkg::deflate
