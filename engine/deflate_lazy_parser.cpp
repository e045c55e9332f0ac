#include "deflate_lazy_parser.h"

#include <algorithm>
#include <bit>

namespace pkg::deflate {

namespace {

std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// How many bytes from a and b agree, counted from 2 (the first two are known
// equal, and the third follows from equal hashes), up to kMaxMatch.
std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b) {
  static_assert(std::endian::native == std::endian::little,
                "bytes are compared as little-endian words");
  std::uint32_t len = 2;
  for (;;) {
    const std::uint64_t diff = Load64(a + len) ^ Load64(b + len);
    if (diff != 0)
      return std::min(len + static_cast<std::uint32_t>(std::countr_zero(diff)) / 8, kMaxMatch);
    len += 8;
    if (len >= kMaxMatch) return kMaxMatch;
  }
}

}  // namespace

LazyParser::LazyParser()
    : head_(new std::uint32_t[kHashSize]), prev_(new std::uint16_t[kWindowSize]) {}

void LazyParser::Begin(const std::uint8_t* buffer, std::uint32_t from, std::uint32_t start,
                       const LazyState& state) {
  buffer_ = buffer;
  // prev_ needs no clearing: it is read only at positions entered since.
  if (!clean_) std::fill_n(head_.get(), kHashSize, 0u);
  clean_ = false;
  enteredFrom_ = from;
  entered_ = from;
  if (start > from) {
    hash_ = ((buffer[from] << kHashShift) ^ buffer[from + 1]) & kHashMask;
    for (std::uint32_t p = from; p < start; ++p) Insert(p);
  }
  pos_ = start;
  state_ = state;
}

void LazyParser::Rebase(const std::uint8_t* buffer, std::uint32_t shift) {
  buffer_ = buffer;
  auto move = [shift](std::uint32_t& p) { p = p > shift ? p - shift : 0; };
  std::for_each(head_.get(), head_.get() + kHashSize, move);
  // prev_ holds low bits of positions: they move with them.
  for (std::uint32_t i = 0; i < kWindowSize; ++i)
    prev_[i] = static_cast<std::uint16_t>(prev_[i] - shift);
  pos_ -= shift;
  state_.matchStart = state_.matchStart > shift ? state_.matchStart - shift : 0;
  enteredFrom_ = UINT32_MAX;
}

void LazyParser::Forget() {
  if (enteredFrom_ != UINT32_MAX && entered_ - enteredFrom_ <= kHashSize / 8) {
    for (std::uint32_t p = enteredFrom_; p < entered_; ++p) {
      const std::uint32_t hash =
          (buffer_[p] << 2 * kHashShift) ^ (buffer_[p + 1] << kHashShift) ^ buffer_[p + 2];
      head_[hash & kHashMask] = 0;
    }
  } else {
    std::fill_n(head_.get(), kHashSize, 0u);
  }
  clean_ = true;
}

std::uint32_t LazyParser::LongestMatch(std::uint32_t pos, std::uint32_t candidate,
                                       std::uint32_t prevLength, std::uint32_t lookahead,
                                       std::uint32_t& matchStart) {
  std::uint32_t chain = prevLength >= kGoodLength ? kMaxChain >> 2 : kMaxChain;
  const std::uint32_t nice = std::min(kNiceLength, lookahead);
  const std::uint32_t limit = pos > kMaxDistance ? pos - kMaxDistance : 0;
  const std::uint8_t* scan = buffer_ + pos;
  const std::uint16_t scanStart = Load16(scan);
  std::uint32_t best = prevLength;
  std::uint16_t scanEnd = Load16(scan + best - 1);
  std::uint32_t link = candidate;
  do {
    const std::uint8_t* match = buffer_ + candidate;
    // Only a candidate that agrees at the first two bytes and at the two
    // around the best length so far can do better.
    if (Load16(match + best - 1) == scanEnd && Load16(match) == scanStart) {
      const std::uint32_t len = CommonLength(scan, match);
      if (len > best) {
        matchStart = candidate;
        best = len;
        if (len >= nice) break;
        scanEnd = Load16(scan + best - 1);
      }
    }
    // The next candidate, unless there is none or it lies at or before the
    // limit (which also keeps it off positions moved out of the buffer).
    // link is candidate's low bits, kept apart so that the next load waits
    // for this one only.
    const std::uint32_t next = prev_[link & kWindowMask];
    const std::uint32_t back = (link - next) & 0xffff;
    if (back == 0 || candidate <= limit + back) break;
    candidate -= back;
    link = next;
  } while (--chain != 0);
  return std::min(best, lookahead);
}

}  // namespace pkg::deflate
