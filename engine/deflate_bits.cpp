/*
 * Empties the bit buffer and appends bulk data, copied whole on a byte boundary, otherwise shifted
 * in through Put.
 */
#include "deflate_bits.h"

namespace pkg::deflate {

void BitWriter::Flush() {
  while (pending_ >= 8) {
    out_.push_back(static_cast<std::uint8_t>(buffer_));
    buffer_ >>= 8;
    pending_ -= 8;
    ++written_;
  }
}

void BitWriter::PutBytes(const std::uint8_t* data, std::size_t size) {
  assert(pending_ % 8 == 0);
  // Pending bytes precede data in the stream, so they go out first.
  Flush();
  out_.insert(out_.end(), data, data + size);
  written_ += size;
}

void BitWriter::AppendBits(const std::uint8_t* data, std::uint64_t bitCount) {
  if (pending_ % 8 == 0) {
    // On a byte boundary the whole bytes are copied as they are.
    const std::uint64_t whole = bitCount / 8;
    PutBytes(data, static_cast<std::size_t>(whole));
    data += whole;
    bitCount -= whole * 8;
  }
  for (; bitCount >= 64; bitCount -= 64, data += 8) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = word << 8 | data[i];
    // Sent as two halves, since Put takes fewer than 64 bits.
    Put(word & 0xffffffffu, 32);
    Put(word >> 32, 32);
  }
  for (; bitCount >= 8; bitCount -= 8) Put(*data++, 8);
  // Put needs zeros above the count: with 3 bits left the mask is 7.
  if (bitCount != 0) Put(*data & ((1u << bitCount) - 1), static_cast<unsigned>(bitCount));
}

}  // namespace pkg::deflate
