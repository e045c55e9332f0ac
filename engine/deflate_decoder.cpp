#include "deflate_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "adler32.h"

namespace pkg {
namespace {

// A table entry: bits 0-7 the bits it uses, 8-11 the extra bits that follow
// (or the index bits of its sub-table), 12-15 its kind, 16-31 its value (a
// literal, a base length or distance, or where the sub-table starts).
// An entry of no kind is a code no valid stream holds.
constexpr std::uint32_t kLiteral = 0x8000, kBase = 0x4000, kEndOfBlock = 0x2000, kSubTable = 0x1000;
// Unused codes of an incomplete code: 15 bits decide it, whatever the code.
constexpr std::uint32_t kInvalid = 15;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the lengths of the code-length code.
constexpr std::uint8_t kCodeOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr std::size_t kWindow = 32768;
// Output room the fast loop keeps: a 258-byte match written 8 bytes at a time.
constexpr std::size_t kFastRoom = 320;
constexpr std::size_t kLongestMatch = 258;
// Input the fast loop keeps: one 8-byte load per symbol.
constexpr std::ptrdiff_t kFastInput = 8;

enum class Alphabet { kCodeLengths, kLiterals, kDistances };

std::uint32_t Payload(Alphabet a, unsigned sym) {
  switch (a) {
    case Alphabet::kCodeLengths:
      return kLiteral | sym << 16;
    case Alphabet::kLiterals:
      if (sym < 256) return kLiteral | sym << 16;
      if (sym == 256) return kEndOfBlock;
      if (sym < 286)
        return kBase | std::uint32_t{kLengthExtra[sym - 257]} << 8 |
               std::uint32_t{kLengthBase[sym - 257]} << 16;
      return 0;  // 286 and 287 exist only in the fixed code, and are invalid
    case Alphabet::kDistances:
      if (sym < 30)
        return kBase | std::uint32_t{kDistExtra[sym]} << 8 | std::uint32_t{kDistBase[sym]} << 16;
      return 0;  // 30 and 31 likewise
  }
  return 0;
}

unsigned Reversed(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i, code >>= 1) r = r << 1 | (code & 1);
  return r;
}

// Builds the table of the canonical code with these lengths, a first level
// of root bits and sub-tables for longer codes. False when zlib refuses the
// code: over-subscribed, or incomplete, except that a literal or distance
// code may be a single code of one bit, and a distance code may be empty.
bool BuildTable(const std::uint8_t* lens, unsigned n, unsigned root, Alphabet a,
                std::uint32_t* table) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  int left = 1;
  unsigned max = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    left = left * 2 - static_cast<int>(count[len]);
    if (left < 0) return false;
    if (count[len] != 0) max = len;
  }
  if (left > 0 && (a == Alphabet::kCodeLengths || max > 1)) return false;

  const unsigned size = 1u << root;
  if (left > 0) std::fill(table, table + size, kInvalid);
  unsigned offset[16];
  offset[1] = 0;
  for (unsigned len = 1; len < 15; ++len) offset[len + 1] = offset[len] + count[len];
  std::uint16_t sorted[288];
  for (unsigned s = 0; s < n; ++s)
    if (lens[s] != 0) sorted[offset[lens[s]]++] = static_cast<std::uint16_t>(s);
  const unsigned coded = n - count[0];

  // Codes longer than root: the longest one under each first-level entry
  // sizes that entry's sub-table.
  std::uint8_t longest[1u << DeflateDecoder::kLitRoot];
  if (max > root) std::memset(longest, 0, size);
  unsigned code = 0, prev = coded ? lens[sorted[0]] : 0;
  for (unsigned i = 0; i < coded; ++i, ++code) {
    const unsigned s = sorted[i], len = lens[s];
    code <<= len - prev;
    prev = len;
    const unsigned rev = Reversed(code, len);
    if (len <= root) {
      const std::uint32_t e = Payload(a, s) | len;
      for (unsigned j = rev; j < size; j += 1u << len) table[j] = e;
    } else {
      longest[rev & (size - 1)] = static_cast<std::uint8_t>(len);
    }
  }
  if (max <= root) return true;
  unsigned next = size;
  for (unsigned p = 0; p < size; ++p) {
    if (longest[p] == 0) continue;
    const unsigned bits = longest[p] - root;
    table[p] = kSubTable | bits << 8 | next << 16 | root;
    next += 1u << bits;
  }
  code = 0;
  prev = lens[sorted[0]];
  for (unsigned i = 0; i < coded; ++i, ++code) {
    const unsigned s = sorted[i], len = lens[s];
    code <<= len - prev;
    prev = len;
    if (len <= root) continue;
    const unsigned rev = Reversed(code, len);
    const std::uint32_t sub = table[rev & (size - 1)];
    const unsigned start = sub >> 16, bits = (sub >> 8) & 15;
    const std::uint32_t e = Payload(a, s) | (len - root);
    for (unsigned j = rev >> root; j < (1u << bits); j += 1u << (len - root)) table[start + j] = e;
  }
  return true;
}

struct FixedTables {
  std::uint32_t lit[DeflateDecoder::kLitTable];
  std::uint32_t dist[DeflateDecoder::kDistTable];
  FixedTables() {
    std::uint8_t lens[288];
    std::fill(lens, lens + 144, 8);
    std::fill(lens + 144, lens + 256, 9);
    std::fill(lens + 256, lens + 280, 7);
    std::fill(lens + 280, lens + 288, 8);
    BuildTable(lens, 288, DeflateDecoder::kLitRoot, Alphabet::kLiterals, lit);
    std::fill(lens, lens + 32, 5);
    BuildTable(lens, 32, DeflateDecoder::kDistRoot, Alphabet::kDistances, dist);
  }
};

const FixedTables& Fixed() {
  static const FixedTables tables;
  return tables;
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

void Copy8(std::uint8_t* to, const std::uint8_t* from) {
  std::uint64_t v;
  std::memcpy(&v, from, 8);
  std::memcpy(to, &v, 8);
}

constexpr std::uint64_t Mask(unsigned n) {
  return (std::uint64_t{1} << n) - 1;
}

}  // namespace

DeflateDecoder::DeflateDecoder(std::size_t outputRoom)
    : buf_(kWindow + std::max<std::size_t>(outputRoom, 4 * kFastRoom)),
      limit_(buf_.size()),
      litTable_(kLitTable),
      distTable_(kDistTable) {}

void DeflateDecoder::Reset() {
  pos_ = read_ = adlerPos_ = 0;
  adler_ = deflate::kAdler32Start;
  bits_ = 0;
  nbits_ = 0;
  taken_ = 0;
  mode_ = Mode::kHeader;
  error_ = "";
  last_ = false;
}

void DeflateDecoder::Consume(std::size_t n) {
  assert(n <= pos_ - read_);
  read_ += n;
}

DeflateDecoder::Result DeflateDecoder::Decode(std::span<const std::uint8_t>& input) {
  in_ = input.data();
  inEnd_ = in_ + input.size();
  const Result r = Run();
  const auto used = static_cast<std::size_t>(in_ - input.data());
  taken_ += used;
  input = input.subspan(used);
  if (r == Result::kEnded && mode_ == Mode::kDone && nbits_ != 0) {
    // Bytes after the trailer that the bit buffer took belong to no stream.
    taken_ -= nbits_ / 8;
    bits_ = 0;
    nbits_ = 0;
  }
  in_ = inEnd_ = nullptr;
  return r;
}

DeflateDecoder::Result DeflateDecoder::Fail(const char* why) {
  mode_ = Mode::kBad;
  error_ = why;
  return Result::kFailed;
}

// Takes whole bytes until want bits are held; false when the input runs out first.
bool DeflateDecoder::Pull(unsigned want) {
  while (nbits_ < want) {
    if (in_ == inEnd_) return false;
    bits_ |= std::uint64_t{*in_++} << nbits_;
    nbits_ += 8;
  }
  return true;
}

void DeflateDecoder::TakeAdler() {
  if (pos_ > adlerPos_)
    adler_ = deflate::Adler32(adler_, buf_.data() + adlerPos_, pos_ - adlerPos_);
  adlerPos_ = pos_;
}

// Ensures want bytes of room after the output, moving the history and the
// output not consumed yet to the buffer's start when that frees some.
bool DeflateDecoder::MakeRoom(std::size_t want) {
  if (limit_ - pos_ >= want) return true;
  const std::size_t keep = std::min(read_, pos_ > kWindow ? pos_ - kWindow : 0);
  if (keep == 0) return false;
  TakeAdler();
  std::memmove(buf_.data(), buf_.data() + keep, pos_ - keep);
  pos_ -= keep;
  read_ -= keep;
  adlerPos_ -= keep;
  return limit_ - pos_ >= want;
}

DeflateDecoder::Result DeflateDecoder::Run() {
  for (;;) {
    switch (mode_) {
      case Mode::kHeader: {
        if (!Pull(16)) return Result::kNeedInput;
        const unsigned cmf = bits_ & 0xFF, flg = (bits_ >> 8) & 0xFF;
        if ((cmf << 8 | flg) % 31 != 0) return Fail("incorrect header check");
        if ((cmf & 15) != Z_DEFLATED) return Fail("unknown compression method");
        if ((cmf >> 4) + 8 > 15) return Fail("invalid window size");
        // zlib stops to ask for a preset dictionary, which no stored file has.
        if (flg & 0x20) return Fail("need dictionary");
        Drop(16);
        mode_ = Mode::kBlock;
        break;
      }
      case Mode::kBlock: {
        if (!Pull(3)) return Result::kNeedInput;
        last_ = bits_ & 1;
        const unsigned type = (bits_ >> 1) & 3;
        Drop(3);
        if (type == 0) {
          Drop(nbits_ & 7);
          mode_ = Mode::kStoredLength;
        } else if (type == 1) {
          lit_ = Fixed().lit;
          dist_ = Fixed().dist;
          mode_ = Mode::kCodes;
        } else if (type == 2) {
          mode_ = Mode::kTableSizes;
        } else {
          return Fail("invalid block type");
        }
        break;
      }
      case Mode::kStoredLength: {
        if (!Pull(32)) return Result::kNeedInput;
        const auto len = static_cast<std::uint32_t>(bits_ & 0xFFFF);
        if (len != (((bits_ >> 16) & 0xFFFF) ^ 0xFFFF)) return Fail("invalid stored block lengths");
        Drop(32);
        stored_ = len;
        mode_ = Mode::kStored;
        break;
      }
      case Mode::kStored: {
        while (stored_ != 0) {
          if (!MakeRoom(1)) return Result::kOutputFull;
          if (nbits_ != 0) {  // whole bytes, as the block starts on a byte
            buf_[pos_++] = static_cast<std::uint8_t>(bits_);
            Drop(8);
            --stored_;
            continue;
          }
          if (in_ == inEnd_) return Result::kNeedInput;
          const std::size_t n = std::min<std::size_t>(
              {stored_, limit_ - pos_, static_cast<std::size_t>(inEnd_ - in_)});
          std::memcpy(buf_.data() + pos_, in_, n);
          pos_ += n;
          in_ += n;
          stored_ -= static_cast<std::uint32_t>(n);
        }
        mode_ = last_ ? Mode::kTrailer : Mode::kBlock;
        break;
      }
      case Mode::kTableSizes: {
        if (!Pull(14)) return Result::kNeedInput;
        nlen_ = 257 + (bits_ & 31);
        ndist_ = 1 + ((bits_ >> 5) & 31);
        ncode_ = 4 + ((bits_ >> 10) & 15);
        Drop(14);
        if (nlen_ > 286 || ndist_ > 30) return Fail("too many length or distance symbols");
        have_ = 0;
        mode_ = Mode::kCodeLengthLengths;
        break;
      }
      case Mode::kCodeLengthLengths: {
        for (; have_ < ncode_; ++have_) {
          if (!Pull(3)) return Result::kNeedInput;
          codeLens_[kCodeOrder[have_]] = bits_ & 7;
          Drop(3);
        }
        for (; have_ < 19; ++have_) codeLens_[kCodeOrder[have_]] = 0;
        if (!BuildTable(codeLens_, 19, 7, Alphabet::kCodeLengths, codeTable_))
          return Fail("invalid code lengths set");
        have_ = 0;
        mode_ = Mode::kCodeLengths;
        break;
      }
      case Mode::kCodeLengths: {
        const unsigned total = nlen_ + ndist_;
        while (have_ < total) {
          Pull(14);  // a code of at most 7 bits and at most 7 extra bits
          const std::uint32_t e = codeTable_[bits_ & 127];
          const unsigned len = e & 0xFF, sym = e >> 16;
          if (len > nbits_) return Result::kNeedInput;
          if (sym < 16) {
            Drop(len);
            lens_[have_++] = static_cast<std::uint8_t>(sym);
            continue;
          }
          const unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
          if (len + extra > nbits_) return Result::kNeedInput;
          const unsigned more = static_cast<unsigned>((bits_ >> len) & Mask(extra));
          Drop(len + extra);
          std::uint8_t value = 0;
          unsigned copies;
          if (sym == 16) {
            if (have_ == 0) return Fail("invalid bit length repeat");
            value = lens_[have_ - 1];
            copies = 3 + more;
          } else {
            copies = (sym == 17 ? 3 : 11) + more;
          }
          if (have_ + copies > total) return Fail("invalid bit length repeat");
          std::memset(lens_ + have_, value, copies);
          have_ += copies;
        }
        if (lens_[256] == 0) return Fail("invalid code -- missing end-of-block");
        if (!BuildTable(lens_, nlen_, kLitRoot, Alphabet::kLiterals, litTable_.data()))
          return Fail("invalid literal/lengths set");
        if (!BuildTable(lens_ + nlen_, ndist_, kDistRoot, Alphabet::kDistances, distTable_.data()))
          return Fail("invalid distances set");
        lit_ = litTable_.data();
        dist_ = distTable_.data();
        mode_ = Mode::kCodes;
        break;
      }
      case Mode::kCodes: {
        const Result r = RunCodes();
        if (mode_ == Mode::kCodes || mode_ == Mode::kBad) return r;
        break;
      }
      case Mode::kTrailer: {
        Drop(nbits_ & 7);
        if (!Pull(32)) return Result::kNeedInput;
        const auto b = static_cast<std::uint32_t>(bits_);
        const std::uint32_t stored =
            (b & 0xFF) << 24 | (b & 0xFF00) << 8 | (b >> 8 & 0xFF00) | b >> 24;
        Drop(32);
        TakeAdler();
        if (stored != adler_) return Fail("incorrect data check");
        mode_ = Mode::kDone;
        return Result::kEnded;
      }
      case Mode::kDone:
        return Result::kEnded;
      case Mode::kBad:
        return Result::kFailed;
    }
  }
}

// Decodes the symbols of a block until it ends, the input runs out or the
// room does. The mode changes when the block ends or fails.
DeflateDecoder::Result DeflateDecoder::RunCodes() {
  for (;;) {
    if (inEnd_ - in_ >= kFastInput && MakeRoom(kFastRoom)) {
      if (!FastCodes()) return Result::kFailed;
      if (mode_ != Mode::kCodes) return Result::kNeedInput;  // the caller goes on
      if (inEnd_ - in_ >= kFastInput && limit_ - pos_ >= kFastRoom) continue;
    }
    if (!MakeRoom(kLongestMatch)) return Result::kOutputFull;
    const int r = SlowSymbol();
    if (r < 0) return Result::kFailed;
    if (r == 0) return Result::kNeedInput;
    if (mode_ != Mode::kCodes) return Result::kNeedInput;
  }
}

// The fast loop: runs while a whole symbol's input and a longest match's
// room are there, without checking for either inside. The bit buffer is
// refilled 8 bytes at a time; bits above nbits are the input's next bits
// or zero, so a refill ORs them over themselves.
bool DeflateDecoder::FastCodes() {
  std::uint64_t bits = bits_;
  unsigned nbits = nbits_;
  const std::uint8_t* in = in_;
  const std::uint8_t* const inLast = inEnd_ - kFastInput;
  std::uint8_t* const base = buf_.data();
  std::uint8_t* out = base + pos_;
  std::uint8_t* const outLast = base + limit_ - kFastRoom;
  const std::uint32_t* const lit = lit_;
  const std::uint32_t* const dist = dist_;
  const char* error = nullptr;

  while (in <= inLast && out <= outLast) {
    bits |= Load64(in) << nbits;
    in += (63 - nbits) >> 3;
    nbits |= 56;

    std::uint32_t e = lit[bits & Mask(kLitRoot)];
    if (e & kSubTable) {
      bits >>= kLitRoot;
      nbits -= kLitRoot;
      e = lit[(e >> 16) + (bits & Mask((e >> 8) & 15))];
    }
    if (e & kLiteral) {
      bits >>= e & 0xFF;
      nbits -= e & 0xFF;
      *out++ = static_cast<std::uint8_t>(e >> 16);
      // At least 41 bits remain: room for two more first-level literals.
      e = lit[bits & Mask(kLitRoot)];
      if (!(e & kLiteral)) continue;
      bits >>= e & 0xFF;
      nbits -= e & 0xFF;
      *out++ = static_cast<std::uint8_t>(e >> 16);
      e = lit[bits & Mask(kLitRoot)];
      if (!(e & kLiteral)) continue;
      bits >>= e & 0xFF;
      nbits -= e & 0xFF;
      *out++ = static_cast<std::uint8_t>(e >> 16);
      continue;
    }
    if (!(e & kBase)) {
      if (e & kEndOfBlock) {
        bits >>= e & 0xFF;
        nbits -= e & 0xFF;
        mode_ = last_ ? Mode::kTrailer : Mode::kBlock;
      } else {
        error = "invalid literal/length code";
      }
      break;
    }
    // A length and a distance use at most 48 bits: no refill between them.
    bits >>= e & 0xFF;
    nbits -= e & 0xFF;
    unsigned extra = (e >> 8) & 15;
    const std::size_t length = (e >> 16) + (bits & Mask(extra));
    bits >>= extra;
    nbits -= extra;
    e = dist[bits & Mask(kDistRoot)];
    if (e & kSubTable) {
      bits >>= kDistRoot;
      nbits -= kDistRoot;
      e = dist[(e >> 16) + (bits & Mask((e >> 8) & 15))];
    }
    if (!(e & kBase)) {
      error = "invalid distance code";
      break;
    }
    bits >>= e & 0xFF;
    nbits -= e & 0xFF;
    extra = (e >> 8) & 15;
    const std::size_t distance = (e >> 16) + (bits & Mask(extra));
    bits >>= extra;
    nbits -= extra;
    if (distance > static_cast<std::size_t>(out - base)) {
      error = "invalid distance too far back";
      break;
    }

    std::uint8_t* to = out;
    const std::uint8_t* from = out - distance;
    out += length;
    if (distance >= 8) {
      // Most matches are short: five moves without a test cover 40 bytes.
      Copy8(to, from);
      Copy8(to + 8, from + 8);
      Copy8(to + 16, from + 16);
      Copy8(to + 24, from + 24);
      Copy8(to + 32, from + 32);
      to += 40;
      from += 40;
      while (to < out) {
        Copy8(to, from);
        to += 8;
        from += 8;
      }
    } else if (distance == 1) {
      std::uint64_t run = from[0] * 0x0101010101010101ull;
      do {
        std::memcpy(to, &run, 8);
        to += 8;
      } while (to < out);
    } else {
      while (to < out) *to++ = *from++;
    }
  }

  in_ = in;
  pos_ = static_cast<std::size_t>(out - base);
  bits_ = bits & Mask(nbits);
  nbits_ = nbits;
  if (error) {
    Fail(error);
    return false;
  }
  return true;
}

// One symbol, checking for input and room at each step: near the end of
// the input or of the room. Returns 1 when a symbol was decoded, 0 when the
// input ran out first (nothing is used then), -1 when the stream fails.
int DeflateDecoder::SlowSymbol() {
  Pull(56);
  std::uint64_t bits = bits_;
  unsigned used = 0;
  std::uint32_t e = lit_[bits & Mask(kLitRoot)];
  if (e & kSubTable) {
    if (nbits_ < kLitRoot) return 0;
    bits >>= kLitRoot;
    used = kLitRoot;
    e = lit_[(e >> 16) + (bits & Mask((e >> 8) & 15))];
  }
  used += e & 0xFF;
  if (used > nbits_) return 0;
  bits >>= e & 0xFF;
  if (e & kLiteral) {
    Drop(used);
    buf_[pos_++] = static_cast<std::uint8_t>(e >> 16);
    return 1;
  }
  if (e & kEndOfBlock) {
    Drop(used);
    mode_ = last_ ? Mode::kTrailer : Mode::kBlock;
    return 1;
  }
  if (!(e & kBase)) return Fail("invalid literal/length code"), -1;
  unsigned extra = (e >> 8) & 15;
  if (used + extra > nbits_) return 0;
  const std::size_t length = (e >> 16) + (bits & Mask(extra));
  bits >>= extra;
  used += extra;
  e = dist_[bits & Mask(kDistRoot)];
  if (e & kSubTable) {
    if (used + kDistRoot > nbits_) return 0;
    bits >>= kDistRoot;
    used += kDistRoot;
    e = dist_[(e >> 16) + (bits & Mask((e >> 8) & 15))];
  }
  if (used + (e & 0xFF) > nbits_) return 0;
  if (!(e & kBase)) return Fail("invalid distance code"), -1;
  used += e & 0xFF;
  bits >>= e & 0xFF;
  extra = (e >> 8) & 15;
  if (used + extra > nbits_) return 0;
  const std::size_t distance = (e >> 16) + (bits & Mask(extra));
  used += extra;
  if (distance > pos_) return Fail("invalid distance too far back"), -1;
  Drop(used);
  std::uint8_t* to = buf_.data() + pos_;
  const std::uint8_t* from = to - distance;
  for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
  pos_ += length;
  return 1;
}

}  // namespace pkg
