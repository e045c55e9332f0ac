#include "deflate_block_coder.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "deflate_huffman.h"
#include "deflate_tables.h"

namespace pkg::deflate {
namespace {

constexpr std::array<std::uint8_t, kDistCodes> MakeFixedDistLengths() {
  std::array<std::uint8_t, kDistCodes> a{};
  a.fill(kFixedDistBits);
  return a;
}
constexpr std::array<std::uint8_t, kDistCodes> kFixedDistLengths = MakeFixedDistLengths();

constexpr Alphabet kLitLenAlphabet{kLitLenCodes, kMaxCodeBits, kLengthExtra.data(),
                                   kFirstLengthCode, kFixedCodes.litLength.data()};
constexpr Alphabet kDistAlphabet{kDistCodes, kMaxCodeBits, kDistExtra.data(), 0,
                                 kFixedDistLengths.data()};
constexpr Alphabet kCodeLengthAlphabet{kCodeLengthCodes, kMaxCodeLengthBits,
                                       kCodeLengthExtra.data(), 0, nullptr};

// The header's bits before the code lengths: 5 + 5 + 4 for the three counts.
constexpr unsigned kDynamicCountBits = 14;
constexpr unsigned kBlockTypeBits = 3;
// A stored block's two 16-bit lengths, in bytes.
constexpr std::size_t kStoredLengthBytes = 4;

// One symbol of the header's alphabet and the value of its extra bits.
struct LengthRun {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// The code lengths lengths[0 .. maxCode] as a dynamic header sends them: runs of a
// repeated length become symbol 16 (after the length itself once), runs of zeros 17 or
// 18. The limits on a run follow what the previous run was, as zlib's do. Returns the
// number of entries written.
std::size_t EncodeLengths(const std::uint8_t* lengths, int maxCode, LengthRun* out) {
  LengthRun* const first = out;
  int previous = -1;
  int next = lengths[0];
  int count = 0;
  int maxCount = next == 0 ? 138 : 7;
  int minCount = next == 0 ? 3 : 4;
  for (int n = 0; n <= maxCode; ++n) {
    const int current = next;
    next = n < maxCode ? lengths[n + 1] : -1;  // a run never reaches past the last code
    if (++count < maxCount && current == next) continue;
    if (count < minCount) {
      for (; count != 0; --count) *out++ = {static_cast<std::uint8_t>(current), 0};
    } else if (current != 0) {
      if (current != previous) {
        *out++ = {static_cast<std::uint8_t>(current), 0};
        --count;
      }
      *out++ = {kRepeatPrevious, static_cast<std::uint8_t>(count - 3)};
    } else if (count <= 10) {
      *out++ = {kRepeatZeroShort, static_cast<std::uint8_t>(count - 3)};
    } else {
      *out++ = {kRepeatZeroLong, static_cast<std::uint8_t>(count - 11)};
    }
    count = 0;
    previous = current;
    if (next == 0) {
      maxCount = 138, minCount = 3;
    } else if (current == next) {
      maxCount = 6, minCount = 3;
    } else {
      maxCount = 7, minCount = 4;
    }
  }
  return static_cast<std::size_t>(out - first);
}

// The codes a block's symbols are put with: literal/length and distance, bit-reversed.
struct Codes {
  const std::uint8_t* litLengths;
  const std::uint16_t* litCodes;
  const std::uint8_t* distLengths;
  const std::uint16_t* distCodes;
};

void PutSymbols(const Symbol* symbols, std::size_t count, const Codes& codes, BitWriter& out) {
  // Each match length's code with its extra bits above it, so a match is one Put.
  std::uint32_t lengthBits[256];
  std::uint8_t lengthCount[256];
  for (unsigned lc = 0; lc < 256; ++lc) {
    const unsigned code = kValueCodes.lengthCode[lc];
    const unsigned len = codes.litLengths[kFirstLengthCode + code];
    const unsigned extra = lc - kValueCodes.lengthBase[code];
    lengthBits[lc] = codes.litCodes[kFirstLengthCode + code] | extra << len;
    lengthCount[lc] = static_cast<std::uint8_t>(len + kLengthExtra[code]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Symbol s = symbols[i];
    const unsigned dist = s >> 16;
    if (dist == 0) {
      out.Put(codes.litCodes[s], codes.litLengths[s]);
      continue;
    }
    const unsigned lc = s & 0xffff;
    const unsigned d = dist - 1;
    const unsigned dc = DistCode(d);
    const unsigned dlen = codes.distLengths[dc];
    const std::uint64_t distBits = codes.distCodes[dc] | (d - kValueCodes.distBase[dc]) << dlen;
    out.Put(lengthBits[lc] | distBits << lengthCount[lc], lengthCount[lc] + dlen + kDistExtra[dc]);
  }
  out.Put(codes.litCodes[kEndOfBlock], codes.litLengths[kEndOfBlock]);
}

void PutStored(const std::uint8_t* stored, std::size_t length, bool last, BitWriter& out) {
  // A stored block holds at most 65535 bytes; the match finder closes blocks long before.
  assert(length <= 0xffff);
  out.Put(kStoredBlock << 1 | (last ? 1u : 0u), kBlockTypeBits);
  out.AlignToByte();
  out.Put(length & 0xffff, 16);
  out.Put(~length & 0xffff, 16);
  out.PutBytes(stored, length);
}

}  // namespace

void BlockFrequencies::Clear() {
  std::fill(std::begin(litLength), std::end(litLength), 0u);
  std::fill(std::begin(dist), std::end(dist), 0u);
  litLength[kEndOfBlock] = 1;
}

void BlockFrequencies::Count(const Symbol* symbols, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Symbol s = symbols[i];
    const unsigned dist = s >> 16;
    if (dist == 0) {
      assert(s < 256);
      Literal(static_cast<std::uint8_t>(s));
    } else {
      assert((s & 0xffff) < 256 && dist <= 32768);
      Match((s & 0xffff) + kMinMatch, dist);
    }
  }
}

void CodeBlock(const Symbol* symbols, std::size_t count, const std::uint8_t* stored,
               std::size_t storedLength, bool last, BitWriter& out) {
  BlockFrequencies frequencies;
  frequencies.Count(symbols, count);
  CodeBlock(symbols, count, frequencies, stored, storedLength, last, out);
}

void CodeBlock(const Symbol* symbols, std::size_t count, const BlockFrequencies& frequencies,
               const std::uint8_t* stored, std::size_t storedLength, bool last, BitWriter& out) {
  const std::uint32_t* litFreq = frequencies.litLength;
  const std::uint32_t* distFreq = frequencies.dist;

  HuffmanBuilder builder;
  CodedSize size;
  std::uint8_t litLengths[kLitLenCodes];
  std::uint16_t litCodes[kLitLenCodes] = {};
  std::uint8_t distLengths[kDistCodes];
  std::uint16_t distCodes[kDistCodes] = {};
  const int litMax = builder.Build(kLitLenAlphabet, litFreq, litLengths, litCodes, size);
  const int distMax = builder.Build(kDistAlphabet, distFreq, distLengths, distCodes, size);

  // The header's code lengths, and the code they are sent with.
  LengthRun runs[kLitLenCodes + kDistCodes];
  std::size_t runCount = EncodeLengths(litLengths, litMax, runs);
  runCount += EncodeLengths(distLengths, distMax, runs + runCount);
  std::uint32_t runFreq[kCodeLengthCodes] = {};
  for (std::size_t i = 0; i < runCount; ++i) ++runFreq[runs[i].symbol];
  std::uint8_t runLengths[kCodeLengthCodes];
  std::uint16_t runCodes[kCodeLengthCodes] = {};
  builder.Build(kCodeLengthAlphabet, runFreq, runLengths, runCodes, size);
  // Trailing lengths of zero in the header's order are left off, but at least 4 are sent.
  unsigned lengthsSent = kCodeLengthCodes;
  while (lengthsSent > 4 && runLengths[kCodeLengthOrder[lengthsSent - 1]] == 0) --lengthsSent;
  size.built += 3 * lengthsSent + kDynamicCountBits;

  // The coded blocks in whole bytes, their 3 type bits included; a stored block is counted
  // by its data and lengths alone. On a tie the stored block wins over a coded one, and
  // the fixed block over the dynamic one.
  const std::uint64_t fixedBytes = (size.fixed + kBlockTypeBits + 7) >> 3;
  const std::uint64_t codedBytes = std::min((size.built + kBlockTypeBits + 7) >> 3, fixedBytes);
  const unsigned lastBit = last ? 1 : 0;
  if (stored != nullptr && storedLength + kStoredLengthBytes <= codedBytes) {
    PutStored(stored, storedLength, last, out);
  } else if (codedBytes == fixedBytes) {
    out.Put(kFixedBlock << 1 | lastBit, kBlockTypeBits);
    PutSymbols(symbols, count,
               {kFixedCodes.litLength.data(), kFixedCodes.litCode.data(), kFixedDistLengths.data(),
                kFixedCodes.distCode.data()},
               out);
  } else {
    out.Put(kDynamicBlock << 1 | lastBit, kBlockTypeBits);
    out.Put(static_cast<unsigned>(litMax) + 1 - kFirstLengthCode, 5);
    out.Put(static_cast<unsigned>(distMax), 5);
    out.Put(lengthsSent - 4, 4);
    for (unsigned rank = 0; rank < lengthsSent; ++rank)
      out.Put(runLengths[kCodeLengthOrder[rank]], 3);
    for (std::size_t i = 0; i < runCount; ++i) {
      const LengthRun r = runs[i];
      out.Put(runCodes[r.symbol], runLengths[r.symbol]);
      if (r.symbol >= kRepeatPrevious) out.Put(r.extra, kCodeLengthExtra[r.symbol]);
    }
    PutSymbols(symbols, count, {litLengths, litCodes, distLengths, distCodes}, out);
  }
  if (last) out.AlignToByte();
}

void AppendBlock(BitWriter& stream, const std::uint8_t* block, std::uint64_t bitCount, bool last) {
  assert(bitCount >= kBlockTypeBits && (block[0] & 1) == 0);
  const unsigned header = (block[0] & 7u) | (last ? 1u : 0u);
  if (header >> 1 == kStoredBlock) {
    // Its own writer padded it after the type bits from bit 3 to 8; the stream may need
    // another pad. The lengths and data follow, whole bytes.
    assert(bitCount % 8 == 0);
    stream.Put(header, kBlockTypeBits);
    stream.AlignToByte();
    stream.PutBytes(block + 1, static_cast<std::size_t>(bitCount / 8 - 1));
  } else {
    const std::uint8_t first = static_cast<std::uint8_t>((block[0] & ~7u) | header);
    const std::uint64_t firstBits = std::min<std::uint64_t>(bitCount, 8);
    stream.AppendBits(&first, firstBits);
    stream.AppendBits(block + 1, bitCount - firstBits);
  }
  if (last) stream.AlignToByte();
}

}  // namespace pkg::deflate
