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

LazyParser::LazyParser() : head_(new std::uint32_t[kHashSize]), links_(new LinkWord[kWindowSize]) {}

void LazyParser::Begin(const std::uint8_t* buffer, std::uint32_t from, std::uint32_t start,
                       const LazyState& state) {
  buffer_ = buffer;
  // links_ needs no clearing: it is read only at positions entered since.
  if (!clean_) std::fill_n(head_.get(), kHashSize, 0u);
  clean_ = false;
  enteredFrom_ = from;
  entered_ = from;
  if (start > from) {
    for (std::uint32_t p = from; p < start; ++p) Insert(p);
    entered_ = start;
  }
  pos_ = start;
  state_ = state;
}

void LazyParser::Rebase(const std::uint8_t* buffer, std::uint32_t shift) {
  buffer_ = buffer;
  auto move = [shift](std::uint32_t& p) { p = p > shift ? p - shift : 0; };
  std::for_each(head_.get(), head_.get() + kHashSize, move);
  // links_ holds low bits of positions: they move with them.
  for (std::uint32_t i = 0; i < kWindowSize; ++i) {
    LinkWord moved = 0;
    for (std::uint32_t step = 0; step < kLinkSteps; ++step) {
      const auto low = static_cast<std::uint16_t>((links_[i] >> 16 * step) - shift);
      moved |= LinkWord{low} << 16 * step;
    }
    links_[i] = moved;
  }
  pos_ -= shift;
  state_.matchStart = state_.matchStart > shift ? state_.matchStart - shift : 0;
  enteredFrom_ = UINT32_MAX;
}

void LazyParser::Forget() {
  if (enteredFrom_ != UINT32_MAX && entered_ - enteredFrom_ <= kHashSize / 8) {
    for (std::uint32_t p = enteredFrom_; p < entered_; ++p) head_[HashAt(p)] = 0;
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
  // Weighs the candidate at `at`; false once a match long enough to end the
  // walk is found.
  const auto keepWalking = [&](std::uint32_t at) {
    const std::uint8_t* match = buffer_ + at;
    // Only a candidate that agrees at the first two bytes and at the two
    // around the best length so far can do better.
    if (Load16(match + best - 1) != scanEnd || Load16(match) != scanStart) return true;
    const std::uint32_t len = CommonLength(scan, match);
    if (len > best) {
      matchStart = at;
      best = len;
      if (len >= nice) return false;
      scanEnd = Load16(scan + best - 1);
    }
    return true;
  };
  // The next candidate lies back from this one (low bits link) by its
  // entry's distance, unless there is none or it lies at or before the limit
  // (which also keeps it off positions moved out of the buffer). One load
  // gives the next kLinkSteps steps.
  std::uint32_t link = candidate;
  for (;;) {
    LinkWord entry = links_[link & kWindowMask];
    for (std::uint32_t step = 0; step < kLinkSteps; ++step) {
      if (!keepWalking(candidate)) return std::min(best, lookahead);
      const std::uint32_t next = static_cast<std::uint16_t>(entry);
      const std::uint32_t back = (link - next) & 0xffff;
      if (back == 0 || candidate <= limit + back || --chain == 0) return std::min(best, lookahead);
      candidate -= back;
      link = next;
      entry >>= 16;
    }
  }
}

}  // namespace pkg::deflate
