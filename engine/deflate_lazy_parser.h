// The match finder of zlib's level 6 ("lazy" matching), making exactly the
// choices zlib 1.2.13 makes: the same hash, the same chains walked as far,
// the same candidates preferred, the same lazy evaluation of a match against
// the one at the next byte. Fed the same bytes, it emits the literals and
// matches zlib emits, in the same order.
//
// It works over one flat buffer of input whose positions are offsets into
// it. Its choices at a position depend only on the 32 KiB before it, the
// bytes ahead and a small state, so a parse may also start in the middle of
// an input: from the state the parse has there, or from a guess that another
// parse later joins. zlib's window and its sliding are kept as a schedule
// (WindowSlides), because two things zlib decides still depend on where its
// window stands: whether a block may be stored, and which stale bytes a
// match is compared with past the end of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "deflate_tables.h"

namespace pkg::deflate {

inline constexpr std::uint32_t kWindowSize = 32768;
inline constexpr std::uint32_t kWindowMask = kWindowSize - 1;
// zlib keeps this much input ahead of the position it looks at.
inline constexpr std::uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;
// The farthest a match may reach back.
inline constexpr std::uint32_t kMaxDistance = kWindowSize - kMinLookahead;
inline constexpr std::uint32_t kHashBits = 15;  // memLevel 8
inline constexpr std::uint32_t kHashSize = 1u << kHashBits;
inline constexpr std::uint32_t kHashMask = kHashSize - 1;
inline constexpr std::uint32_t kHashShift = (kHashBits + kMinMatch - 1) / kMinMatch;
// Level 6.
inline constexpr std::uint32_t kGoodLength = 8;
inline constexpr std::uint32_t kMaxLazy = 16;
inline constexpr std::uint32_t kNiceLength = 128;
inline constexpr std::uint32_t kMaxChain = 128;
// A match of three bytes farther than this is dropped.
inline constexpr std::uint32_t kTooFar = 4096;
// Bytes a buffer must hold beyond the last one a parse may compare: matches
// are compared eight bytes at a time.
inline constexpr std::uint32_t kComparePadding = 8;

// What the parse carries from one step to the next, at the top of a step:
// whether the byte before is held back (it may still start a match), and the
// match found there.
struct LazyState {
  std::uint32_t pending = 0;
  std::uint32_t matchLength = kMinMatch - 1;
  std::uint32_t matchStart = 0;  // meaningful when matchLength >= kMinMatch

  bool operator==(const LazyState&) const = default;
};

// Where zlib's 64 KiB window starts, in input positions (a multiple of 32
// KiB). zlib moves it on by 32 KiB at the top of a step once the step's
// position is near the window's end and the window holds less than a full
// lookahead after it.
class WindowSlides {
 public:
  std::uint64_t Base() const { return base_; }
  bool Slid() const { return slid_; }
  // A step begins at position pos; inputEnd is the end of the input if it is
  // known to be that near.
  void AtStep(std::uint64_t pos, bool inputEndKnown, std::uint64_t inputEnd) {
    const std::uint64_t into = pos - base_;
    if (into >= 2 * kWindowSize - kMinLookahead + 1 ||
        (into == 2 * kWindowSize - kMinLookahead && inputEndKnown &&
         inputEnd - pos < kMinLookahead)) {
      base_ += kWindowSize;
      slid_ = true;
    }
  }

 private:
  std::uint64_t base_ = 0;
  bool slid_ = false;
};

class LazyParser {
 public:
  LazyParser();

  // Starts a parse of buffer at position start with the given state, every
  // position from `from` to start - 1 already in the hash chains as zlib
  // would have them. Positions at or below `from` are never matched (`from`
  // is 0, the start of the input, or at least a window before start).
  void Begin(const std::uint8_t* buffer, std::uint32_t from, std::uint32_t start,
             const LazyState& state);

  // The buffer moved: position p is now at p - shift, and its start at
  // buffer. Positions before the new start leave the chains.
  void Rebase(const std::uint8_t* buffer, std::uint32_t shift);

  // Empties the chains for the next Begin while the buffer still holds what
  // went in: entry by entry after a short input, which is far cheaper than
  // clearing the whole table for every small file.
  void Forget();

  std::uint32_t Position() const { return pos_; }
  const LazyState& State() const { return state_; }

  // Parses on from Position() while input is known far enough ahead: up to
  // end, the end of the bytes in the buffer. With final, end is the end of
  // the input; the parse then goes to it and emits the byte held back (bytes
  // from end on must then be those zlib's window holds there). Without final
  // it stops where zlib would wait for more input. It also stops at the
  // first step at or past stopAt.
  //
  // The sink sees:
  //   Step(pos, state)        the top of every step, before anything is done;
  //                           false stops the parse there
  //   Literal(pos, byte)      a literal at pos
  //   Match(pos, length, distance)
  //   FinalLiteral(pos, byte) the byte held back at the very end
  template <class Sink>
  void Run(std::uint32_t end, bool final, std::uint32_t stopAt, Sink& sink);

 private:
  // The hash of the three bytes at pos: zlib's rolling hash, whose older
  // bytes' bits have been shifted out by then. Made from the bytes alone,
  // it does not wait for the position before's.
  std::uint32_t HashAt(std::uint32_t pos) const {
    return ((buffer_[pos] << 2 * kHashShift) ^ (buffer_[pos + 1] << kHashShift) ^
            buffer_[pos + 2]) &
           kHashMask;
  }
  // Enters pos in the chains and returns the head it replaced.
  std::uint32_t Insert(std::uint32_t pos) {
    const std::uint32_t hash = HashAt(pos);
    const std::uint32_t head = head_[hash];
    // Read before pos's own entry is written: at a window's distance it is
    // head's.
    links_[pos & kWindowMask] = head != 0 && pos - head <= kWindowSize
                                    ? links_[head & kWindowMask] << 16 | (head & 0xffff)
                                    : (pos & 0xffff) * kEveryStep;
    head_[hash] = pos;
    return head;
  }
  // The longest match at pos found along the chain from candidate, or
  // prevLength if none is longer; sets matchStart only on a longer one.
  std::uint32_t LongestMatch(std::uint32_t pos, std::uint32_t candidate, std::uint32_t prevLength,
                             std::uint32_t lookahead, std::uint32_t& matchStart);

  const std::uint8_t* buffer_ = nullptr;
  std::unique_ptr<std::uint32_t[]> head_;  // the latest position of each hash; 0: none
  // For each position in the window, the one before it with the same hash, by
  // its low 16 bits (the distance back follows, as it is at most 32 KiB), and
  // in the next 16 bits up the one before that, and so on: the entry of the
  // position before, as it stood when this one entered, moved up a step,
  // which is as the walk finds it while that position is near enough to be
  // matched. The position itself: none, or farther than any match may reach.
  // Like zlib's walk, each step finds the next entry from this one alone, and
  // one load gives kLinkSteps steps.
  using LinkWord = std::uint64_t;
  static constexpr std::uint32_t kLinkSteps = sizeof(LinkWord) / 2;
  static constexpr LinkWord kEveryStep = ~LinkWord{0} / 0xffff;  // 1 in each step's bits
  std::unique_ptr<LinkWord[]> links_;
  // Positions from enteredFrom_ to entered_ - 1 are in the chains; UINT32_MAX:
  // too many to forget one by one, or unknown.
  std::uint32_t enteredFrom_ = UINT32_MAX;
  std::uint32_t entered_ = 0;
  bool clean_ = false;  // head_ holds no position
  std::uint32_t pos_ = 0;
  LazyState state_;
};

template <class Sink>
void LazyParser::Run(std::uint32_t end, bool final, std::uint32_t stopAt, Sink& sink) {
  std::uint32_t pos = pos_;
  LazyState s = state_;
  std::uint32_t entered = entered_;
  for (;;) {
    const std::uint32_t lookahead = end - pos;
    if (lookahead < kMinLookahead && (!final || lookahead == 0)) break;
    if (pos >= stopAt || !sink.Step(pos, s)) break;

    std::uint32_t head = 0;
    if (lookahead >= kMinMatch) {
      head = Insert(pos);
      entered = pos + 1;
      // The next step's insert and first candidate wait on two loads in a
      // row, head_ then links_; fetching them now overlaps that with this
      // step's walk. Only a hint: the next step loads them as they are then.
      if (lookahead > kMinMatch) {
        const std::uint32_t next = head_[HashAt(pos + 1)];
        __builtin_prefetch(&links_[next & kWindowMask]);
        __builtin_prefetch(buffer_ + next);
      }
    }
    const std::uint32_t prevLength = s.matchLength;
    const std::uint32_t prevMatch = s.matchStart;
    s.matchLength = kMinMatch - 1;
    if (head != 0 && prevLength < kMaxLazy && pos - head <= kMaxDistance) {
      s.matchLength = LongestMatch(pos, head, prevLength, lookahead, s.matchStart);
      // With no longer match found, matchStart still names an older one, as
      // in zlib: the distance test then looks at that one.
      if (s.matchLength == kMinMatch && pos - s.matchStart > kTooFar) {
        s.matchLength = kMinMatch - 1;
      }
    }

    if (prevLength >= kMinMatch && s.matchLength <= prevLength) {
      const std::uint32_t maxInsert = pos + lookahead - kMinMatch;
      sink.Match(pos - 1, prevLength, pos - 1 - prevMatch);
      const std::uint32_t matchEnd = pos - 1 + prevLength;
      // Every position inside the match enters the chains, but those too
      // near the end of the input to have three bytes.
      const std::uint32_t insertEnd = matchEnd < maxInsert + 1 ? matchEnd : maxInsert + 1;
      for (std::uint32_t p = pos + 1; p < insertEnd; ++p) Insert(p);
      if (insertEnd > pos + 1) entered = insertEnd;
      s.pending = 0;
      s.matchLength = kMinMatch - 1;
      pos = matchEnd;
    } else if (s.pending) {
      sink.Literal(pos - 1, buffer_[pos - 1]);
      ++pos;
    } else {
      s.pending = 1;
      ++pos;
    }
  }
  if (final && pos == end && s.pending) {
    sink.FinalLiteral(pos - 1, buffer_[pos - 1]);
    s.pending = 0;
  }
  pos_ = pos;
  state_ = s;
  entered_ = entered;
}

}  // namespace pkg::deflate
