#include "zlib_strategy_replay.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "deflate_bits.h"
#include "deflate_block_coder.h"

namespace pkgtest {
namespace {

using pkg::deflate::Symbol;

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMaxMatch = 258;
// zlib keeps this much input ahead of the current position when it can.
constexpr std::size_t kMinLookahead = kMaxMatch + 3 + 1;
// zlib slides its 64 KiB buffer once the position is this far in.
constexpr std::size_t kSlideAt = kWindow + (kWindow - kMinLookahead);

// zlib's buffer of input: twice the window, slid down by a window when the position
// nears its end. Positions are in the buffer, as zlib's are, because whether a block
// can still be stored depends on where its start is after the slides.
class Replay {
 public:
  Replay(std::span<const std::uint8_t> data, bool apart, std::vector<std::uint8_t>& out)
      : data_(data), apart_(apart), writer_(out) {}

  void HuffmanOnly() {
    for (;;) {
      if (lookahead_ == 0) {
        Fill();
        if (lookahead_ == 0) break;
      }
      Tally(pkg::deflate::LiteralSymbol(At(0)), 1);
    }
    Close(true);
  }

  void RunLength() {
    for (;;) {
      if (lookahead_ <= kMaxMatch) {
        Fill();
        if (lookahead_ == 0) break;
      }
      std::size_t run = 0;
      if (lookahead_ >= 3 && start_ > 0) {
        const std::size_t limit = std::min(kMaxMatch, lookahead_);
        while (run < limit && At(run) == At(-1)) ++run;
      }
      if (run >= 3) {
        Tally(pkg::deflate::MatchSymbol(static_cast<unsigned>(run), 1), run);
      } else {
        Tally(pkg::deflate::LiteralSymbol(At(0)), 1);
      }
    }
    Close(true);
  }

  void Finish() { writer_.Flush(); }

 private:
  std::uint8_t At(std::ptrdiff_t offset) const {
    return data_[base_ + start_ + static_cast<std::size_t>(offset)];
  }

  // Reads input into the buffer until the lookahead is long enough or the input ends,
  // sliding first when the position is deep in the buffer.
  void Fill() {
    do {
      std::size_t room = 2 * kWindow - lookahead_ - start_;
      if (start_ >= kSlideAt) {
        base_ += kWindow;
        start_ -= kWindow;
        blockStart_ -= static_cast<std::ptrdiff_t>(kWindow);
        room += kWindow;
      }
      const std::size_t unread = data_.size() - (base_ + start_ + lookahead_);
      if (unread == 0) break;
      lookahead_ += std::min(unread, room);
    } while (lookahead_ < kMinLookahead && data_.size() > base_ + start_ + lookahead_);
  }

  void Tally(Symbol s, std::size_t length) {
    symbols_.push_back(s);
    start_ += length;
    lookahead_ -= length;
    if (symbols_.size() == pkg::deflate::kBlockSymbols) Close(false);
  }

  void Close(bool last) {
    const std::uint8_t* stored =
        blockStart_ >= 0 ? data_.data() + base_ + static_cast<std::size_t>(blockStart_) : nullptr;
    const auto storedLength =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start_) - blockStart_);
    if (!apart_) {
      pkg::deflate::CodeBlock(symbols_.data(), symbols_.size(), stored, storedLength, last,
                              writer_);
    } else {
      // As a parallel coder would: at the start of a writer of its own, then joined.
      block_.clear();
      pkg::deflate::BitWriter own(block_);
      pkg::deflate::CodeBlock(symbols_.data(), symbols_.size(), stored, storedLength, false, own);
      const std::uint64_t bits = own.BitCount();
      own.Flush();
      if (own.PendingBitCount() != 0) block_.push_back(own.PendingBits());
      pkg::deflate::AppendBlock(writer_, block_.data(), bits, last);
    }
    symbols_.clear();
    blockStart_ = static_cast<std::ptrdiff_t>(start_);
  }

  std::span<const std::uint8_t> data_;
  const bool apart_;
  pkg::deflate::BitWriter writer_;
  std::vector<std::uint8_t> block_;  // a block coded apart
  std::vector<Symbol> symbols_;
  std::size_t base_ = 0;           // where the buffer starts in data_
  std::size_t start_ = 0;          // the position in the buffer (zlib's strstart)
  std::size_t lookahead_ = 0;      // bytes read into the buffer after it
  std::ptrdiff_t blockStart_ = 0;  // where the open block started; negative once slid out
};

}  // namespace

std::vector<std::uint8_t> ReplayZlibStrategy(std::span<const std::uint8_t> data, int strategy,
                                             BlockWriting writing) {
  assert(strategy == Z_HUFFMAN_ONLY || strategy == Z_RLE);
  // These strategies put level 0 in the header's flags: 0x78 0x01.
  std::vector<std::uint8_t> out = {0x78, 0x01};
  Replay replay(data, writing == BlockWriting::kApart, out);
  if (strategy == Z_HUFFMAN_ONLY) {
    replay.HuffmanOnly();
  } else {
    replay.RunLength();
  }
  replay.Finish();
  const uLong check = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(check >> shift));
  return out;
}

}  // namespace pkgtest
