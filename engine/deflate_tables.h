// Deflate's alphabets and the fixed tables every block coder shares, built at compile
// time.
#pragma once

#include <array>
#include <cstdint>

namespace pkg::deflate {

inline constexpr unsigned kEndOfBlock = 256;       // the literal/length symbol closing a block
inline constexpr unsigned kFirstLengthCode = 257;  // length symbols follow the 256 literals
inline constexpr unsigned kLengthCodes = 29;
inline constexpr unsigned kLitLenCodes = kFirstLengthCode + kLengthCodes;  // 286
inline constexpr unsigned kDistCodes = 30;
inline constexpr unsigned kCodeLengthCodes = 19;   // the alphabet a dynamic header uses
inline constexpr unsigned kMaxCodeBits = 15;       // longest literal/length or distance code
inline constexpr unsigned kMaxCodeLengthBits = 7;  // longest code of the header's alphabet
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 258;

// The header's run symbols: repeat the previous length 3..6 times, or zero 3..10 or
// 11..138 times.
inline constexpr unsigned kRepeatPrevious = 16, kRepeatZeroShort = 17, kRepeatZeroLong = 18;

// Block types, as the 2 bits after the final-block flag carry them.
inline constexpr unsigned kStoredBlock = 0, kFixedBlock = 1, kDynamicBlock = 2;

inline constexpr std::array<std::uint8_t, kLengthCodes> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint8_t, kDistCodes> kDistExtra = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order a dynamic header lists the code lengths of its own alphabet in; the rarely
// used ones come last, so trailing zeros can be left off.
inline constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// code's low length bits (at most 16) end for end: all 16 swapped in halves,
// then quarters, and so on, without a loop over the bits.
constexpr unsigned ReverseBits(unsigned code, unsigned length) {
  unsigned r = code & 0xffff;
  r = (r >> 1 & 0x5555) | (r & 0x5555) << 1;
  r = (r >> 2 & 0x3333) | (r & 0x3333) << 2;
  r = (r >> 4 & 0x0f0f) | (r & 0x0f0f) << 4;
  r = (r >> 8 & 0x00ff) | (r & 0x00ff) << 8;
  return r >> (16 - length);
}

// Length and distance codes by value. A match length is kept as length - 3 (0..255) and
// a distance as distance - 1; distances from 256 up are looked up by their value / 128,
// which no code boundary there splits.
struct ValueCodes {
  std::array<std::uint8_t, 256> lengthCode{};
  std::array<std::uint8_t, kLengthCodes> lengthBase{};  // in length - 3
  std::array<std::uint8_t, 512> distCode{};
  std::array<std::uint16_t, kDistCodes> distBase{};  // in distance - 1
};

constexpr ValueCodes MakeValueCodes() {
  ValueCodes t;
  unsigned length = 0;
  for (unsigned code = 0; code + 1 < kLengthCodes; ++code) {
    t.lengthBase[code] = static_cast<std::uint8_t>(length);
    for (unsigned n = 0; n < 1u << kLengthExtra[code]; ++n)
      t.lengthCode[length++] = static_cast<std::uint8_t>(code);
  }
  // 258 fits code 284 with all extra bits set, but has a code of its own, shorter.
  t.lengthCode[255] = kLengthCodes - 1;
  t.lengthBase[kLengthCodes - 1] = 255;
  unsigned dist = 0;
  for (unsigned code = 0; code < kDistCodes; ++code) {
    t.distBase[code] = static_cast<std::uint16_t>(dist);
    for (unsigned n = 0; n < 1u << kDistExtra[code]; ++n, ++dist)
      t.distCode[dist < 256 ? dist : 256 + (dist >> 7)] = static_cast<std::uint8_t>(code);
  }
  return t;
}
inline constexpr ValueCodes kValueCodes = MakeValueCodes();

inline constexpr unsigned DistCode(unsigned distMinusOne) {
  return kValueCodes.distCode[distMinusOne < 256 ? distMinusOne : 256 + (distMinusOne >> 7)];
}

// The fixed block's codes, bit-reversed ready to put. The literal/length code counts 288
// symbols (two never used) so that it is complete.
struct FixedCodes {
  std::array<std::uint8_t, 288> litLength{};
  std::array<std::uint16_t, 288> litCode{};
  std::array<std::uint16_t, kDistCodes> distCode{};
};

constexpr FixedCodes MakeFixedCodes() {
  FixedCodes t;
  for (unsigned n = 0; n < 288; ++n) t.litLength[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
  // Canonical codes: the first code of each length follows the last of the one before.
  unsigned next[10] = {};
  next[8] = 0x30;  // after the 24 codes of 7 bits: 24 << 1
  next[7] = 0;
  next[9] = 0x190;  // (0x30 + 152) << 1
  for (unsigned n = 0; n < 288; ++n) {
    const unsigned len = t.litLength[n];
    t.litCode[n] = static_cast<std::uint16_t>(ReverseBits(next[len]++, len));
  }
  for (unsigned n = 0; n < kDistCodes; ++n)
    t.distCode[n] = static_cast<std::uint16_t>(ReverseBits(n, 5));
  return t;
}
inline constexpr FixedCodes kFixedCodes = MakeFixedCodes();
inline constexpr unsigned kFixedDistBits = 5;

}  // namespace pkg::deflate
