#include "deflate_block_coder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "../support/sample_data.h"
#include "../support/zlib_reference.h"
#include "../support/zlib_strategy_replay.h"
#include "deflate_bits.h"

namespace pkg::deflate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- The bit writer, against a writer of one bit at a time ---

class BitModel {
 public:
  void Put(std::uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bits_.push_back((value >> i) & 1);
  }
  // Whole bytes only; the rest as PendingBits reports it.
  Bytes WholeBytes() const {
    Bytes b(bits_.size() / 8);
    for (std::size_t i = 0; i < b.size() * 8; ++i) b[i / 8] |= bits_[i] << (i % 8);
    return b;
  }
  std::uint8_t Tail() const {
    std::uint8_t t = 0;
    for (std::size_t i = bits_.size() / 8 * 8; i < bits_.size(); ++i) t |= bits_[i] << (i % 8);
    return t;
  }
  std::size_t size() const { return bits_.size(); }

 private:
  std::vector<std::uint8_t> bits_;
};

void ExpectSame(BitWriter& w, const Bytes& out, const BitModel& model, const std::string& what) {
  w.Flush();
  EXPECT_EQ(w.BitCount(), model.size()) << what;
  EXPECT_EQ(out, model.WholeBytes()) << what;
  EXPECT_EQ(w.PendingBitCount(), model.size() % 8) << what;
  EXPECT_EQ(w.PendingBits(), model.Tail()) << what;
}

// Values of every width up to 63 bits, crossing the 64-bit buffer at every phase.
TEST(BitWriter, PutPacksEveryWidthLsbFirst) {
  std::mt19937_64 rng(7);
  Bytes out;
  BitWriter w(out);
  BitModel model;
  for (unsigned round = 0; round < 20; ++round) {
    for (unsigned count = 0; count < 64; ++count) {
      const std::uint64_t value = count == 0 ? 0 : rng() >> (64 - count);
      w.Put(value, count);
      model.Put(value, count);
    }
  }
  ExpectSame(w, out, model, "mixed widths");
}

// Padding to a byte from every bit position, including the ones that fill the buffer.
TEST(BitWriter, AlignToBytePadsWithZeros) {
  for (unsigned before = 0; before < 130; ++before) {
    Bytes out;
    BitWriter w(out);
    BitModel model;
    for (unsigned left = before; left != 0;) {
      const unsigned n = std::min(left, 31u);
      w.Put((1ull << n) - 1, n);
      model.Put((1ull << n) - 1, n);
      left -= n;
    }
    w.AlignToByte();
    model.Put(0, (8 - before % 8) % 8);
    const std::uint8_t bytes[] = {0xA5, 0x00, 0x3C};
    w.PutBytes(bytes, 3);
    for (const std::uint8_t b : bytes) model.Put(b, 8);
    w.Put(0x5, 3);
    model.Put(0x5, 3);
    ExpectSame(w, out, model, "after " + std::to_string(before) + " bits");
  }
}

// A bit string from another writer appended at every bit phase, with bits put after it.
TEST(BitWriter, AppendBitsMatchesPuttingTheSameBits) {
  // clang-format off
  const std::uint64_t kLengths[] = {1, 5, 7, 9, 13, 31, 33, 63, 65, 127, 200 * 8 + 3, 4097};
  // clang-format on
  std::mt19937 rng(11);
  for (const std::uint64_t length : kLengths) {
    Bytes source((length + 7) / 8);
    for (auto& b : source) b = static_cast<std::uint8_t>(rng());
    // Bits past the end of the string must not leak into the result.
    if (length % 8 != 0) source.back() |= static_cast<std::uint8_t>(0xFF << (length % 8));
    for (unsigned phase = 0; phase < 8; ++phase) {
      Bytes out;
      BitWriter w(out);
      BitModel model;
      w.Put(0x2B & ((1u << phase) - 1), phase);
      model.Put(0x2B & ((1u << phase) - 1), phase);
      w.AppendBits(source.data(), length);
      for (std::uint64_t i = 0; i < length; ++i) model.Put(source[i / 8] >> (i % 8) & 1, 1);
      w.Put(0x1D, 5);
      model.Put(0x1D, 5);
      ExpectSame(w, out, model, std::to_string(length) + " bits at phase " + std::to_string(phase));
    }
  }
}

// --- Whole streams against zlib ---

Bytes Random(std::size_t n) {
  std::mt19937 rng(static_cast<std::uint32_t>(n));
  Bytes v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

Bytes Zeros(std::size_t n) {
  return Bytes(n, 0);
}

Bytes OneValue(std::size_t n) {
  return Bytes(n, 'A');
}

Bytes Text(std::size_t n) {
  return pkgtest::TextLike(n, 5);
}

Bytes Binary(std::size_t n) {
  return pkgtest::BinaryLike(n, 17);
}

// Runs of 1..600 bytes of a few values: matches of every length at distance 1, and runs
// longer than the longest match.
Bytes Runs(std::size_t n) {
  static const std::uint8_t kValues[] = {0x00, 0x20, 0xFF, 'a'};
  std::mt19937 rng(3);
  Bytes v;
  while (v.size() < n) v.insert(v.end(), 1 + rng() % 600, kValues[rng() % 4]);
  v.resize(n);
  return v;
}

// Byte i occurs in proportion to the i-th Fibonacci number: the optimal code would be
// about 20 bits deep, so the lengths are capped at 15 and redistributed.
Bytes Fibonacci(std::size_t n) {
  Bytes pattern;
  for (std::size_t i = 0, a = 1, b = 1; i < 20; ++i, b = a + b, a = b - a)
    pattern.insert(pattern.end(), a, static_cast<std::uint8_t>(0x40 + i * 7));
  std::mt19937 rng(9);
  Bytes v;
  while (v.size() < n) {
    std::shuffle(pattern.begin(), pattern.end(), rng);
    v.insert(v.end(), pattern.begin(), pattern.end());
  }
  v.resize(n);
  return v;
}

// Stretches of text, random bytes, zeros, runs, skewed bytes and records, some far longer than a
// window.
Bytes Mixed(std::size_t n) {
  Bytes (*const kKinds[])(std::size_t) = {Random, Zeros, Text, Runs, Fibonacci};
  std::mt19937 rng(13);
  Bytes v;
  while (v.size() < n) {
    const std::size_t piece = 1000 + rng() % 150000;
    const Bytes p = rng() % 6 == 5 ? pkgtest::BinaryLike(piece, rng()) : kKinds[rng() % 5](piece);
    v.insert(v.end(), p.begin(), p.end());
  }
  v.resize(n);
  return v;
}

// Where our stream first differs from zlib's; empty when they are the same.
std::string Difference(const Bytes& zlib, const Bytes& ours) {
  const auto at = std::mismatch(zlib.begin(), zlib.end(), ours.begin(), ours.end()).first;
  if (at == zlib.end() && zlib.size() == ours.size()) return "";
  return "first difference at offset " + std::to_string(at - zlib.begin()) + " of " +
         std::to_string(zlib.size()) + " bytes (ours: " + std::to_string(ours.size()) + ")";
}

struct StreamCase {
  const char* name;
  Bytes (*make)(std::size_t);
  std::size_t size;
};

// Random bytes make stored blocks; the sizes sit around a block (16383 literals), the
// window and the points where zlib slides its buffer and a block's start leaves it.
// clang-format off
const StreamCase kStreamCases[] = {
    {"Empty",          Zeros,     0},
    {"OneByte",        OneValue,  1},
    {"Zeros1MiB",      Zeros,     1 << 20},
    {"Random16382",    Random,    16382},
    {"Random16383",    Random,    16383},
    {"Random16384",    Random,    16384},
    {"Random32767",    Random,    32767},
    {"Random32768",    Random,    32768},
    {"Random32769",    Random,    32769},
    {"Random65535",    Random,    65535},
    {"Random65536",    Random,    65536},
    {"Random65537",    Random,    65537},
    {"Random98303",    Random,    98303},
    {"Random98304",    Random,    98304},
    {"Random98305",    Random,    98305},
    {"Random300000",   Random,    300000},
    {"Text",           Text,      400000},
    {"Runs",           Runs,      600000},
    {"Fibonacci",      Fibonacci, 200000},
    {"OneValue",       OneValue,  70000},
    {"Mixed3MB",       Mixed,     3000000},
};
// clang-format on

using pkgtest::BlockWriting;

class StreamLikeZlib : public testing::TestWithParam<std::tuple<StreamCase, int, BlockWriting>> {};

// In place, and as a parallel coder writes them: each block apart, then joined.
TEST_P(StreamLikeZlib, ByteForByte) {
  const auto& [c, strategy, writing] = GetParam();
  const Bytes input = c.make(c.size);
  EXPECT_EQ(Difference(pkgtest::DeflateWithZlib(input, 6, strategy),
                       pkgtest::ReplayZlibStrategy(input, strategy, writing)),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, StreamLikeZlib,
    testing::Combine(testing::ValuesIn(kStreamCases), testing::Values(Z_HUFFMAN_ONLY, Z_RLE),
                     testing::Values(BlockWriting::kInPlace, BlockWriting::kApart)),
    [](const testing::TestParamInfo<StreamLikeZlib::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Z_RLE ? "_Rle" : "_HuffmanOnly") +
             (std::get<2>(info.param) == BlockWriting::kApart ? "_Apart" : "");
    });

// Small inputs of every size: the block kinds' sizes come close and meet, and a tie goes
// to the fixed block over the dynamic one and to the stored block over both.
TEST(SmallStreamsLikeZlib, EverySize) {
  // clang-format off
  const struct { const char* name; Bytes (*make)(std::size_t); } kKinds[] = {
      {"random", Random}, {"text", Text}, {"runs", Runs}, {"fibonacci", Fibonacci},
      {"records", Binary}};
  // clang-format on
  for (const auto& kind : kKinds) {
    const Bytes whole = kind.make(4000);
    for (const int strategy : {Z_HUFFMAN_ONLY, Z_RLE}) {
      for (std::size_t n = 0; n <= whole.size(); ++n) {
        const std::span<const std::uint8_t> input(whole.data(), n);
        ASSERT_EQ(Difference(pkgtest::DeflateWithZlib(input, 6, strategy),
                             pkgtest::ReplayZlibStrategy(input, strategy)),
                  "")
            << n << " bytes of " << kind.name << (strategy == Z_RLE ? ", run-length" : "");
      }
    }
  }
}

}  // namespace
}  // namespace pkg::deflate
