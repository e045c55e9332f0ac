// Length-limited Huffman codes built the way zlib builds them, so that the same
// frequencies give the same code lengths, ties included: a binary heap ordered by
// frequency and then by subtree depth, and, when a code grows longer than allowed,
// zlib's redistribution of the lengths (not an optimal length-limited code).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pkg::deflate {

// One alphabet: its size, longest code, extra bits and, for the two alphabets a fixed
// block also codes, the fixed code's lengths (which give the fixed block's size).
struct Alphabet {
  unsigned symbols;
  unsigned maxBits;
  const std::uint8_t* extraBits;  // of the symbols from extraBase up
  unsigned extraBase;
  const std::uint8_t* fixedLengths;  // nullptr: no fixed code
};

// Block sizes in bits as the code is built: with the code built here, and with the fixed
// code. Both wrap as zlib's unsigned sums do; only the totals are meaningful.
struct CodedSize {
  std::uint64_t built = 0;
  std::uint64_t fixed = 0;
};

class HuffmanBuilder {
 public:
  // The largest alphabet plus its inner nodes.
  static constexpr std::size_t kNodes = 2 * 286 + 1;

  // Builds a code for freq[0 .. alphabet.symbols). Every symbol that occurs gets a length
  // and a code (bit-reversed, ready to put); at least two symbols always do, as a decoder
  // needs. Adds the block's size to size and returns the largest symbol with a length.
  int Build(const Alphabet& alphabet, const std::uint32_t* freq, std::uint8_t* lengths,
            std::uint16_t* codes, CodedSize& size);

 private:
  // A node in the heap: its frequency, then its depth, then the node, so that
  // one comparison of the upper bits orders two nodes as zlib does: by
  // frequency, then depth, equal ones counting as smaller.
  std::uint64_t Key(int node) const {
    return std::uint64_t{freq_[node]} << 24 | std::uint64_t{depth_[node]} << 16 |
           static_cast<std::uint64_t>(node);
  }
  static bool Smaller(std::uint64_t a, std::uint64_t b) { return a >> 16 <= b >> 16; }
  static constexpr std::uint64_t kPastHeap = ~std::uint64_t{0};
  static int NodeOf(std::uint64_t key) { return static_cast<int>(key & 0xffff); }
  void SiftDown(int k);
  void AssignLengths(const Alphabet& alphabet, int maxCode, std::uint8_t* lengths, CodedSize& size);

  // heap_[1 .. heapLen_] is the heap, of keys; taken_[heapMax_ ..] the nodes taken from
  // it, the root first and then in falling frequency.
  std::uint64_t heap_[kNodes + 1];
  std::uint16_t taken_[kNodes];
  int heapLen_ = 0;
  int heapMax_ = 0;
  std::uint32_t freq_[kNodes];
  std::uint8_t depth_[kNodes];
  std::uint16_t parent_[kNodes];
  std::uint8_t nodeBits_[kNodes];  // the depth of each node in the tree, once capped
  std::uint16_t lengthCount_[16];  // symbols per code length
};

}  // namespace pkg::deflate
