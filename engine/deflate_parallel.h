// The zlib level 6 stream of ZlibEncoder, made on several threads: the same
// bytes, whatever the number of threads.
//
// The input is cut into parts. Each part is parsed on a thread of its own,
// from the window before it and a guessed state, and its parse runs on past
// its end for a while. The parse of a part is right from where it meets the
// right parse of the part before in the same state at the same position:
// from there both make the same choices. Where they do not meet, the right
// parse is carried on from its known state until they do. The blocks are
// then formed from the joined parse, as zlib forms them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pkg::deflate {

class DeflateThreads;

class ParallelZlibEncoder {
 public:
  // Input bytes a part holds.
  static constexpr std::uint32_t kPartSize = 512 << 10;
  // Parts must be larger than zlib's window (64 KiB): the last part's end
  // then lies past zlib's first slide, where its window shows known bytes.
  static constexpr std::uint32_t kSmallestPart = 64 << 10;

  // Parts are parsed on threads' threads; an input shorter than about a part
  // is encoded on the calling thread. Smaller parts are for tests.
  explicit ParallelZlibEncoder(DeflateThreads& threads, std::uint32_t partSize = kPartSize);
  ~ParallelZlibEncoder();
  ParallelZlibEncoder(const ParallelZlibEncoder&) = delete;
  ParallelZlibEncoder& operator=(const ParallelZlibEncoder&) = delete;

  void Write(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
  void Finish(std::vector<std::uint8_t>& out);
  void Reset();
  // As ZlibEncoder::Coded: input bytes whose compressed bytes were given out.
  std::uint64_t Coded() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace pkg::deflate
