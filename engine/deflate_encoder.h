// A zlib stream (RFC 1950) at level 6, byte for byte the one zlib 1.2.13
// writes with deflateInit(level 6), made by our own match finder and block
// coder on the calling thread. Input may come in any pieces: the bytes never
// depend on how it was cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pkg::deflate {

class ZlibEncoder {
 public:
  ZlibEncoder();
  ~ZlibEncoder();
  ZlibEncoder(const ZlibEncoder&) = delete;
  ZlibEncoder& operator=(const ZlibEncoder&) = delete;

  // Takes size bytes; the compressed bytes made so far are appended to out.
  void Write(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
  // Ends the stream: the last block and the Adler-32 trailer go to out.
  void Finish(std::vector<std::uint8_t>& out);
  // Begins a new stream, keeping the memory.
  void Reset();
  // Input bytes whose compressed bytes have all been given out: the start
  // of the block still being gathered, or the whole input once finished.
  std::uint64_t Coded() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace pkg::deflate
