// Codes one deflate block from the symbols the match finder chose, bit for bit as
// zlib 1.2.13 codes it at level 6 with the default strategy: the same Huffman codes, the
// same header, the same choice between a stored, a fixed and a dynamic block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deflate_bits.h"
#include "deflate_tables.h"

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

// How often each literal/length and each distance code occurs in a block, the
// end of block counted once from the start. The match finder counts them as
// it makes the symbols, where it knows already which kind each is; counting
// afterwards costs a guess per symbol.
struct BlockFrequencies {
  std::uint32_t litLength[kLitLenCodes];
  std::uint32_t dist[kDistCodes];

  BlockFrequencies() { Clear(); }
  void Clear();
  void Literal(std::uint8_t byte) { ++litLength[byte]; }
  void Match(unsigned length, unsigned distance) {
    ++litLength[kFirstLengthCode + kValueCodes.lengthCode[length - kMinMatch]];
    ++dist[DistCode(distance - 1)];
  }
  void Count(const Symbol* symbols, std::size_t count);
};

// stored: the block's input bytes (storedLength of them), or nullptr when zlib could not
// store the block because its start has left the window; storedLength is passed either
// way. last: the final block, after which the stream is padded to a byte.
//
// A stored block and the final pad fall on byte boundaries of out's stream: to code blocks
// apart from the stream they end in, see AppendBlock.
void CodeBlock(const Symbol* symbols, std::size_t count, const std::uint8_t* stored,
               std::size_t storedLength, bool last, BitWriter& out);
// The same, with the symbols' frequencies counted already.
void CodeBlock(const Symbol* symbols, std::size_t count, const BlockFrequencies& frequencies,
               const std::uint8_t* stored, std::size_t storedLength, bool last, BitWriter& out);

// Joins a block coded apart to a stream at any bit position, giving the bits CodeBlock
// would have written there. The block must have been coded with last false at the start of
// a writer of its own (bitCount bits from block, LSB first): a stored block is padded anew
// to the stream's byte boundary, and last marks the block final and pads the stream.
void AppendBlock(BitWriter& stream, const std::uint8_t* block, std::uint64_t bitCount, bool last);

}  // namespace pkg::deflate
