// The bit stream deflate writes: values are packed from the least significant bit of
// each byte up, and every code is put with its first bit lowest.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pkg::deflate {

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // The count low bits of bits; every bit above them must be zero. count < 64.
  void Put(std::uint64_t bits, unsigned count) {
    assert(count < 64 && (count == 0 || bits >> (count - 1) <= 1));
    buffer_ |= bits << pending_;
    if (pending_ + count < 64) {
      pending_ += count;
      return;
    }
    // Eight whole bytes are ready; what did not fit above them starts the next word
    // (pending_ > 0 here, since count < 64).
    EmitWord(buffer_);
    buffer_ = bits >> (64 - pending_);
    pending_ = pending_ + count - 64;
  }

  // Pads with zero bits to the next byte boundary.
  void AlignToByte() {
    pending_ = (pending_ + 7) & ~7u;
    if (pending_ == 64) {
      EmitWord(buffer_);
      buffer_ = 0;
      pending_ = 0;
    }
  }

  // Whole bytes; the stream must be at a byte boundary.
  void PutBytes(const std::uint8_t* data, std::size_t size);

  // bitCount bits written by another BitWriter, read from data LSB first.
  void AppendBits(const std::uint8_t* data, std::uint64_t bitCount);

  // Moves every whole byte into the output; fewer than 8 bits stay pending.
  void Flush();

  std::uint64_t BitCount() const { return written_ * 8 + pending_; }

  // After Flush: the bits not yet in the output, and how many there are (0..7).
  std::uint8_t PendingBits() const {
    assert(pending_ < 8);
    return static_cast<std::uint8_t>(buffer_);
  }
  unsigned PendingBitCount() const {
    assert(pending_ < 8);
    return pending_;
  }

 private:
  void EmitWord(std::uint64_t word) {
    const std::uint8_t bytes[8] = {
        static_cast<std::uint8_t>(word),       static_cast<std::uint8_t>(word >> 8),
        static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24),
        static_cast<std::uint8_t>(word >> 32), static_cast<std::uint8_t>(word >> 40),
        static_cast<std::uint8_t>(word >> 48), static_cast<std::uint8_t>(word >> 56)};
    out_.insert(out_.end(), bytes, bytes + 8);
    written_ += 8;
  }

  std::vector<std::uint8_t>& out_;
  std::uint64_t buffer_ = 0;   // pending_ bits, the oldest lowest; zero above them
  unsigned pending_ = 0;       // always < 64
  std::uint64_t written_ = 0;  // bytes this writer has moved into out_
};

}  // namespace pkg::deflate
