#include "deflate_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "../support/decode_in_pieces.h"
#include "../support/sample_data.h"
#include "../support/zlib_reference.h"

namespace pkg {
namespace {

using Bytes = std::vector<std::uint8_t>;
using pkgtest::BinaryLike;
using pkgtest::Decoded;
using pkgtest::DecodeInPieces;
using pkgtest::DeflateWithZlib;
using pkgtest::InflateWithZlib;
using pkgtest::TextLike;
using pkgtest::ZlibInflation;

// Feeds data in pieces of `piece` bytes and consumes the output `chunk`
// bytes at a time, as a caller reading a stored stream would.
Decoded Decode(DeflateDecoder& d, const Bytes& data, std::size_t piece, std::size_t chunk,
               std::size_t room = std::size_t{256} << 10) {
  const Decoded r = DecodeInPieces(d, data, std::span<const std::size_t>(&piece, 1), chunk);
  EXPECT_LE(r.mostHeld, room + 32768);
  EXPECT_TRUE(r.endedAsSaid);
  return r;
}

// --- Streams written bit by bit ---

class BitWriter {
 public:
  // A zlib header with a valid check, from the method-and-window byte and flags.
  explicit BitWriter(std::uint8_t cmf = 0x78, std::uint8_t flags = 0) {
    unsigned flg = flags & 0xE0u;
    flg += 31 - (cmf * 256u + flg) % 31;
    if (flg == (flags & 0xE0u) + 31) flg -= 31;
    bytes_ = {cmf, static_cast<std::uint8_t>(flg)};
  }
  BitWriter& Bits(std::uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit((v >> i) & 1);
    return *this;
  }
  // A Huffman code: its first bit is its most significant.
  BitWriter& Code(std::uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) Bit((code >> i) & 1);
    return *this;
  }
  BitWriter& Align() {
    used_ = 0;
    return *this;
  }
  BitWriter& Byte(std::uint8_t b) {
    Align();
    bytes_.push_back(b);
    return *this;
  }
  // Ends the stream with the Adler-32 of what it decodes to.
  Bytes Finish(const Bytes& decoded) {
    const auto a =
        static_cast<std::uint32_t>(adler32(1, decoded.data(), static_cast<uInt>(decoded.size())));
    Align();
    for (int s = 24; s >= 0; s -= 8) bytes_.push_back(static_cast<std::uint8_t>(a >> s));
    return bytes_;
  }
  Bytes Raw() const { return bytes_; }

 private:
  void Bit(unsigned b) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<std::uint8_t>(b << used_);
    used_ = (used_ + 1) & 7;
  }
  Bytes bytes_;
  unsigned used_ = 0;
};

// Canonical codes from code lengths.
std::vector<std::uint32_t> Canonical(const std::vector<unsigned>& lens) {
  std::vector<std::uint32_t> codes(lens.size());
  std::uint32_t code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    for (std::size_t s = 0; s < lens.size(); ++s)
      if (lens[s] == len) codes[s] = code++;
    code <<= 1;
  }
  return codes;
}

// Fixed-code symbols.
void FixedLiteral(BitWriter& w, unsigned sym) {
  if (sym < 144)
    w.Code(0x30 + sym, 8);
  else if (sym < 256)
    w.Code(0x190 + sym - 144, 9);
  else if (sym < 280)
    w.Code(sym - 256, 7);
  else
    w.Code(0xC0 + sym - 280, 8);
}

// A dynamic block header: the code-length code gives 4 bits to each of
// 0..12 and 16..18, then the lengths are written with it. Lengths are given
// as code-length symbols with their extra bits.
struct LengthSymbol {
  unsigned sym, extra = 0;
};

void DynamicHeader(BitWriter& w, bool last, unsigned nlen, unsigned ndist,
                   const std::vector<LengthSymbol>& symbols, std::vector<unsigned> codeLens = {}) {
  static const unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
  if (codeLens.empty()) {
    codeLens.assign(19, 4);
    codeLens[13] = codeLens[14] = codeLens[15] = 0;
  }
  w.Bits(last, 1).Bits(2, 2).Bits(nlen - 257, 5).Bits(ndist - 1, 5).Bits(19 - 4, 4);
  for (unsigned i = 0; i < 19; ++i) w.Bits(codeLens[kOrder[i]], 3);
  const auto codes = Canonical(codeLens);
  for (const LengthSymbol& s : symbols) {
    w.Code(codes[s.sym], codeLens[s.sym]);
    if (s.sym == 16) w.Bits(s.extra, 2);
    if (s.sym == 17) w.Bits(s.extra, 3);
    if (s.sym == 18) w.Bits(s.extra, 7);
  }
}

// Lengths as code-length symbols, one each.
std::vector<LengthSymbol> Each(const std::vector<unsigned>& lens) {
  std::vector<LengthSymbol> v;
  for (unsigned l : lens) v.push_back({l});
  return v;
}

// Literal/length lengths for 'a', 'b', end of block and length 3, two bits
// each, and `dist` for the distance code.
std::vector<unsigned> SmallLengths(std::vector<unsigned> dist, unsigned nlen = 258) {
  std::vector<unsigned> lens(nlen, 0);
  lens['a'] = lens['b'] = lens[256] = lens[257] = 2;
  lens.insert(lens.end(), dist.begin(), dist.end());
  return lens;
}

// A dynamic block with SmallLengths, then the symbols given by name.
Bytes SmallDynamic(const std::vector<unsigned>& dist, const std::string& symbols, Bytes decoded) {
  BitWriter w;
  const auto lens = SmallLengths(dist);
  DynamicHeader(w, true, 258, static_cast<unsigned>(dist.size()), Each(lens));
  std::vector<unsigned> lit(lens.begin(), lens.begin() + 258);
  std::vector<unsigned> dis(lens.begin() + 258, lens.end());
  const auto lc = Canonical(lit), dc = Canonical(dis);
  for (char c : symbols) {
    if (c == 'a' || c == 'b') w.Code(lc[static_cast<unsigned char>(c)], 2);
    if (c == '.') w.Code(lc[256], 2);
    if (c >= '0' && c <= '9') {  // a match of length 3 at distance code c
      w.Code(lc[257], 2);
      const unsigned d = static_cast<unsigned>(c - '0');
      w.Code(dc[d], dis[d]);
    }
    if (c == '!') w.Code(lc[257], 2).Bits(1, 1);  // a match with a distance code no symbol has
  }
  return w.Finish(decoded);
}

Bytes FixedBlock(const std::vector<unsigned>& syms, const Bytes& decoded) {
  BitWriter w;
  w.Bits(1, 1).Bits(1, 2);
  for (unsigned s : syms) FixedLiteral(w, s);
  return w.Finish(decoded);
}

// A fixed block: 'a', then a match of length 3 at distance code d.
Bytes FixedMatch(unsigned d) {
  BitWriter w;
  w.Bits(1, 1).Bits(1, 2);
  FixedLiteral(w, 'a');
  FixedLiteral(w, 257);
  w.Code(d, 5);
  FixedLiteral(w, 256);
  return w.Finish({'a', 'a', 'a', 'a'});
}

// A last stored block of `data`, its length and complement as given.
Bytes Stored(std::uint16_t len, std::uint16_t complement, const Bytes& data) {
  BitWriter w;
  w.Bits(1, 1).Bits(0, 2).Byte(len & 0xFF).Byte(len >> 8);
  w.Byte(complement & 0xFF).Byte(complement >> 8);
  for (std::uint8_t b : data) w.Byte(b);
  return w.Finish(data);
}

Bytes StoredEmptyThenFixedEmpty() {
  BitWriter w;
  w.Bits(0, 3).Byte(0).Byte(0).Byte(0xFF).Byte(0xFF);
  w.Bits(1, 1).Bits(1, 2).Bits(0, 7);
  return w.Finish({});
}

// A last dynamic block that holds only its header; then `bits` (n of them).
Bytes Dynamic(unsigned nlen, unsigned ndist, const std::vector<LengthSymbol>& symbols,
              const std::vector<unsigned>& codeLens = {}, std::uint32_t bits = 0, unsigned n = 0) {
  BitWriter w;
  DynamicHeader(w, true, nlen, ndist, symbols, codeLens);
  return w.Bits(bits, n).Finish({});
}

// A dynamic block header with SmallLengths after changes {symbol, length}.
Bytes DynamicOfSmall(const std::vector<unsigned>& dist,
                     const std::vector<std::pair<unsigned, unsigned>>& changes) {
  auto l = SmallLengths(dist);
  for (auto [sym, len] : changes) l[sym] = len;
  return Dynamic(258, static_cast<unsigned>(dist.size()), Each(l));
}

Bytes Header(std::uint8_t cmf, std::uint8_t flags = 0) {
  return BitWriter(cmf, flags).Bits(3, 3).Finish({});
}

Bytes Cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}
Bytes Append(Bytes b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
  return b;
}
Bytes Flip(Bytes b, std::size_t at) {
  b[at] ^= 0x01;
  return b;
}

struct StreamCase {
  const char* what;
  Bytes stream;
  const char* error;  // "" when it decodes: to `decoded`; nullptr when cut short
  Bytes decoded = {};
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.what;
}

const Bytes kAb = {'a', 'b'};
// 256 zero lengths, one bit for end of block, no distance code.
const std::vector<LengthSymbol> kEndOfBlockAlone = {{18, 127}, {18, 107}, {1}, {0}};
const Bytes kValid = DeflateWithZlib(TextLike(5000, 1), 6);

std::vector<StreamCase> StreamCases() {
  const Bytes abbbb = {'a', 'b', 'b', 'b', 'b'}, aaaa = {'a', 'a', 'a', 'a'};
  std::vector<unsigned> over(19, 4), under(19, 4), none(19, 0);  // 19 and 15 codes of 4 bits
  under[12] = under[13] = under[14] = under[15] = 0;
  const std::vector<LengthSymbol> zerosPast = {{18, 127}, {18, 127}, {18, 0}};
  // clang-format off
  return {
      {"valid, zlib level 6", kValid, "", TextLike(5000, 1)},
      {"header check wrong", Flip(kValid, 1), "incorrect header check"},
      {"method 7", Header(0x77), "unknown compression method"},
      {"window of 64 KiB", Header(0x88), "invalid window size"},
      {"preset dictionary", Header(0x78, 0x20), "need dictionary"},
      {"block type 3", BitWriter().Bits(1, 1).Bits(3, 2).Finish({}), "invalid block type"},
      {"stored, length and complement disagree", Stored(2, 0xFEFD, kAb), "invalid stored block lengths"},
      {"stored, two bytes", Stored(2, 0xFFFD, kAb), "", kAb},
      {"stored, empty, then fixed, empty", StoredEmptyThenFixedEmpty(), "", {}},
      {"287 literal/length codes", BitWriter().Bits(5, 3).Bits(30, 5).Finish({}), "too many length or distance symbols"},
      {"31 distance codes", BitWriter().Bits(5, 3).Bits(0, 5).Bits(30, 5).Finish({}), "too many length or distance symbols"},
      {"code-length code over-subscribed", Dynamic(257, 1, {}, over), "invalid code lengths set"},
      {"code-length code incomplete", Dynamic(257, 1, {}, under), "invalid code lengths set"},
      {"code-length code empty (zlib fails later)", Dynamic(257, 1, {}, none), "invalid code lengths set"},
      {"repeat of the previous length first", Dynamic(257, 1, {{16, 0}}), "invalid bit length repeat"},
      {"zeros repeated past the last length", Dynamic(257, 1, zerosPast), "invalid bit length repeat"},
      {"no code for end of block", DynamicOfSmall({1, 1}, {{256, 0}}), "invalid code -- missing end-of-block"},
      {"literal/length code over-subscribed", DynamicOfSmall({1, 1}, {{99, 2}}), "invalid literal/lengths set"},
      {"literal/length code incomplete", DynamicOfSmall({1, 1}, {{257, 0}}), "invalid literal/lengths set"},
      {"distance code over-subscribed", DynamicOfSmall({1, 1, 1}, {}), "invalid distances set"},
      {"distance code incomplete beyond one code", DynamicOfSmall({1, 2}, {}), "invalid distances set"},
      {"end of block alone, one bit", Dynamic(257, 1, kEndOfBlockAlone, {}, 0, 1), "", {}},
      {"end of block alone, its unused code", Dynamic(257, 1, kEndOfBlockAlone, {}, 1, 1), "invalid literal/length code"},
      {"one distance code of one bit, used", SmallDynamic({1}, "ab0.", abbbb), "", abbbb},
      {"one distance code of one bit, the other used", SmallDynamic({1}, "ab!.", abbbb), "invalid distance code"},
      {"no distance code, no match", SmallDynamic({0}, "ab.", kAb), "", kAb},
      {"no distance code, a match", SmallDynamic({0}, "ab0.", abbbb), "invalid distance code"},
      {"distance beyond the output", SmallDynamic({0, 1, 1}, "a2.", aaaa), "invalid distance too far back"},
      {"fixed, literal/length code 286", FixedBlock({'a', 286, 256}, {'a'}), "invalid literal/length code"},
      {"fixed, literal/length code 287", FixedBlock({'a', 287, 256}, {'a'}), "invalid literal/length code"},
      {"fixed, distance code 30", FixedMatch(30), "invalid distance code"},
      {"fixed, distance code 31", FixedMatch(31), "invalid distance code"},
      {"fixed, distance 1 after one byte", FixedMatch(0), "", aaaa},
      {"fixed, distance 2 after one byte", FixedMatch(1), "invalid distance too far back"},
      {"Adler-32 wrong", Flip(kValid, kValid.size() - 1), "incorrect data check"},
      {"ends after a block that is not the last", BitWriter().Bits(2, 3).Bits(0, 7).Raw(), nullptr},
      {"cut after the header", Cut(kValid, 2), nullptr},
      {"cut after 3 bytes", Cut(kValid, 3), nullptr},
      {"cut halfway", Cut(kValid, kValid.size() / 2), nullptr},
      {"cut in the trailer", Cut(kValid, kValid.size() - 1), nullptr},
      {"cut before the trailer", Cut(kValid, kValid.size() - 4), nullptr},
      {"empty", {}, nullptr},
  };
  // clang-format on
}

class StreamCaseTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamCaseTest, DecodesAsZlibDoes) {
  const StreamCase& c = GetParam();
  const ZlibInflation z = InflateWithZlib(c.stream);
  ASSERT_EQ(z.ended, c.error && !*c.error) << "the case disagrees with zlib";
  // Whole, and a byte at a time: every stop between symbols is taken.
  for (std::size_t piece : {c.stream.size() + 1, std::size_t{1}}) {
    DeflateDecoder d;
    const Decoded r = Decode(d, c.stream, piece, 1);
    EXPECT_EQ(r.ended, z.ended) << "piece " << piece;
    EXPECT_EQ(r.error, c.error ? c.error : "") << "piece " << piece;
    if (c.error && !*c.error) {
      EXPECT_EQ(r.out, c.decoded);
    }
    // Whatever fails, what was decoded before is what zlib gave.
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + std::min(r.out.size(), z.out.size()),
                           z.out.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, StreamCaseTest, ::testing::ValuesIn(StreamCases()));

TEST(DeflateDecoder, StopsAtTheStreamsEndWithTrailingBytesLeft) {
  const Bytes stream = Append(kValid, {0x00, 0x78, 0x01});
  for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}}) {
    DeflateDecoder d;
    const Decoded r = Decode(d, stream, piece, SIZE_MAX);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.streamSize, kValid.size());
    EXPECT_EQ(r.out, TextLike(5000, 1));
  }
}

TEST(DeflateDecoder, IsReusedAfterAFailure) {
  DeflateDecoder d;
  EXPECT_FALSE(Decode(d, Flip(kValid, 100), SIZE_MAX, SIZE_MAX).ended);
  EXPECT_TRUE(d.Failed());
  const Decoded r = Decode(d, kValid, SIZE_MAX, SIZE_MAX);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.out, TextLike(5000, 1));
}

struct Compression {
  const char* what;
  int level, strategy;
};

const Compression kCompressions[] = {
    {"level 0", 0, Z_DEFAULT_STRATEGY},
    {"level 1", 1, Z_DEFAULT_STRATEGY},
    {"level 6", 6, Z_DEFAULT_STRATEGY},
    {"level 9", 9, Z_DEFAULT_STRATEGY},
    {"fixed codes", 6, Z_FIXED},
    {"Huffman only", 6, Z_HUFFMAN_ONLY},
    {"runs only", 6, Z_RLE},
};

// Larger than the window and the output room, so matches reach across a move of the history.
TEST(DeflateDecoder, DecodesZlibsStreamsInAnyPieces) {
  const Bytes inputs[] = {TextLike(700000, 2), BinaryLike(700000, 3)};
  for (const Bytes& input : inputs) {
    for (const Compression& c : kCompressions) {
      const Bytes stream = DeflateWithZlib(input, c.level, c.strategy);
      for (std::size_t piece :
           {std::size_t{1}, std::size_t{13}, std::size_t{4099}, std::size_t{256} << 10}) {
        for (std::size_t chunk : {std::size_t{777}, SIZE_MAX}) {
          DeflateDecoder d;
          const Decoded r = Decode(d, stream, piece, chunk);
          ASSERT_TRUE(r.ended) << c.what << ", piece " << piece << ": " << r.error;
          EXPECT_EQ(r.streamSize, stream.size());
          ASSERT_TRUE(r.out == input) << c.what << ", piece " << piece << ", chunk " << chunk;
        }
      }
    }
  }
}

// A small output room: the history moves often, and the output waits for the caller.
TEST(DeflateDecoder, DecodesWithASmallOutputRoom) {
  const Bytes input = BinaryLike(300000, 4);
  const Bytes stream = DeflateWithZlib(input, 9);
  DeflateDecoder d(1500);
  const Decoded r = Decode(d, stream, 4096, 100, 1500);
  EXPECT_TRUE(r.ended) << r.error;
  EXPECT_TRUE(r.out == input);
}

}  // namespace
}  // namespace pkg
