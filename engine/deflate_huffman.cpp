#include "deflate_huffman.h"

#include <algorithm>
#include <cassert>

#include "deflate_tables.h"

namespace pkg::deflate {

void HuffmanBuilder::SiftDown(int k) {
  // heap_[heapLen_ + 1] holds kPastHeap, which is never the smaller child: the
  // child is chosen without a branch, which would go either way at random.
  const std::uint64_t v = heap_[k];
  for (int j = k << 1; j <= heapLen_; k = j, j <<= 1) {
    j += Smaller(heap_[j + 1], heap_[j]) ? 1 : 0;
    const std::uint64_t child = heap_[j];
    if (Smaller(v, child)) break;
    heap_[k] = child;
  }
  heap_[k] = v;
}

int HuffmanBuilder::Build(const Alphabet& alphabet, const std::uint32_t* freq,
                          std::uint8_t* lengths, std::uint16_t* codes, CodedSize& size) {
  const int symbols = static_cast<int>(alphabet.symbols);
  int maxCode = -1;
  heapLen_ = 0;
  heapMax_ = static_cast<int>(kNodes);
  for (int n = 0; n < symbols; ++n) {
    freq_[n] = freq[n];
    lengths[n] = 0;
    if (freq[n] != 0) {
      depth_[n] = 0;
      heap_[++heapLen_] = Key(maxCode = n);
    }
  }
  // A decoder wants at least two codes, so one or two symbols that do not occur are
  // given a count of 1. Their bits are taken off the size again: they are never sent.
  while (heapLen_ < 2) {
    const int node = maxCode < 2 ? ++maxCode : 0;
    freq_[node] = 1;
    depth_[node] = 0;
    heap_[++heapLen_] = Key(node);
    size.built -= 1;
    if (alphabet.fixedLengths != nullptr) size.fixed -= alphabet.fixedLengths[node];
  }
  heap_[heapLen_ + 1] = kPastHeap;
  for (int k = heapLen_ / 2; k >= 1; --k) SiftDown(k);

  // Joins the two rarest nodes until one is left; the taken nodes are kept, in the order
  // they were taken, for the lengths to be assigned from.
  int node = symbols;
  do {
    const int n = NodeOf(heap_[1]);
    heap_[1] = heap_[heapLen_];
    heap_[heapLen_--] = kPastHeap;
    SiftDown(1);
    const int m = NodeOf(heap_[1]);
    taken_[--heapMax_] = static_cast<std::uint16_t>(n);
    taken_[--heapMax_] = static_cast<std::uint16_t>(m);
    freq_[node] = freq_[n] + freq_[m];
    // The depth breaks ties between equal counts in favour of the shallower subtree,
    // which keeps codes short; it wraps as a byte, like zlib's.
    depth_[node] = static_cast<std::uint8_t>(std::max(depth_[n], depth_[m]) + 1);
    parent_[n] = parent_[m] = static_cast<std::uint16_t>(node);
    heap_[1] = Key(node++);
    SiftDown(1);
  } while (heapLen_ >= 2);
  taken_[--heapMax_] = static_cast<std::uint16_t>(NodeOf(heap_[1]));

  AssignLengths(alphabet, maxCode, lengths, size);

  // Canonical codes: each length's codes follow the last code of the length before.
  unsigned next[kMaxCodeBits + 1] = {};
  unsigned code = 0;
  for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
    code = (code + lengthCount_[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int n = 0; n <= maxCode; ++n) {
    const unsigned len = lengths[n];
    if (len != 0) codes[n] = static_cast<std::uint16_t>(ReverseBits(next[len]++, len));
  }
  return maxCode;
}

void HuffmanBuilder::AssignLengths(const Alphabet& alphabet, int maxCode, std::uint8_t* lengths,
                                   CodedSize& size) {
  const unsigned maxBits = alphabet.maxBits;
  std::fill(std::begin(lengthCount_), std::end(lengthCount_), 0);
  // From the root down, each node one deeper than its parent, capped at maxBits.
  nodeBits_[taken_[heapMax_]] = 0;
  int overflow = 0;
  int h = heapMax_ + 1;
  for (; h < static_cast<int>(kNodes); ++h) {
    const int n = taken_[h];
    unsigned bits = nodeBits_[parent_[n]] + 1u;
    if (bits > maxBits) {
      bits = maxBits;
      ++overflow;
    }
    nodeBits_[n] = static_cast<std::uint8_t>(bits);
    if (n > maxCode) continue;  // an inner node
    ++lengthCount_[bits];
    const unsigned extra = static_cast<unsigned>(n) >= alphabet.extraBase
                               ? alphabet.extraBits[n - alphabet.extraBase]
                               : 0;
    size.built += std::uint64_t{freq_[n]} * (bits + extra);
    if (alphabet.fixedLengths != nullptr)
      size.fixed += std::uint64_t{freq_[n]} * (alphabet.fixedLengths[n] + extra);
  }
  if (overflow != 0) {
    // Too deep: each step moves a leaf from the deepest allowed level that has one down
    // a level, pairing it with a capped leaf, until the lengths make a complete code.
    do {
      unsigned bits = maxBits - 1;
      while (lengthCount_[bits] == 0) --bits;
      --lengthCount_[bits];
      lengthCount_[bits + 1] += 2;
      --lengthCount_[maxBits];
      overflow -= 2;
    } while (overflow > 0);
    // Then the lengths are dealt out again, longest first to the rarest symbols, in the
    // order the nodes were taken.
    for (unsigned bits = maxBits; bits != 0; --bits) {
      for (unsigned left = lengthCount_[bits]; left != 0;) {
        const int m = taken_[--h];
        if (m > maxCode) continue;
        if (nodeBits_[m] != bits) {
          size.built += (std::uint64_t{bits} - nodeBits_[m]) * freq_[m];
          nodeBits_[m] = static_cast<std::uint8_t>(bits);
        }
        --left;
      }
    }
  }
  for (int n = 0; n <= maxCode; ++n)
    if (freq_[n] != 0) lengths[n] = nodeBits_[n];
}

}  // namespace pkg::deflate
