// A decoder of zlib streams (a 2-byte header, deflate blocks, an Adler-32
// trailer), fed in pieces. It accepts exactly the streams zlib's inflate
// accepts with its default window and gives exactly the same bytes; it is
// faster, because a repack compares every reused stream with its file.
//
// Memory stays bounded whatever the stream's size: it keeps the last 32 KiB
// of output as history, plus an output area the caller empties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pkg {

class DeflateDecoder {
 public:
  enum class Result {
    kNeedInput,   // every byte given was taken; the stream goes on
    kOutputFull,  // Output() must be consumed before more can be decoded
    kEnded,       // the trailer was read and matches
    kFailed,      // the stream is not valid; Error() says why
  };

  // outputRoom: how much decoded output can wait for the caller.
  explicit DeflateDecoder(std::size_t outputRoom = std::size_t{256} << 10);

  // Starts a new stream.
  void Reset();

  // Decodes from input, and moves input past the bytes taken. Once the
  // stream has ended, bytes after it are left in input (or counted out of
  // StreamSize() when taken before the end was known).
  Result Decode(std::span<const std::uint8_t>& input);

  // The decoded bytes not consumed yet.
  std::span<const std::uint8_t> Output() const { return {buf_.data() + read_, pos_ - read_}; }
  void Consume(std::size_t n);

  bool Ended() const { return mode_ == Mode::kDone; }
  bool Failed() const { return mode_ == Mode::kBad; }
  // Why the stream failed, in zlib's words; empty while it has not.
  const char* Error() const { return error_; }
  // The length of the stream, trailer included, once it has ended.
  std::uint64_t StreamSize() const { return taken_; }

  // Decoding tables: 32-bit entries, sized for the largest complete code.
  static constexpr unsigned kLitRoot = 11, kDistRoot = 8;
  static constexpr std::size_t kLitTable = (1u << kLitRoot) + 286 * 16;
  static constexpr std::size_t kDistTable = (1u << kDistRoot) + 30 * 128;

 private:
  enum class Mode {
    kHeader,
    kBlock,
    kStoredLength,
    kStored,
    kTableSizes,
    kCodeLengthLengths,
    kCodeLengths,
    kCodes,
    kTrailer,
    kDone,
    kBad,
  };

  Result Run();
  Result RunCodes();
  bool FastCodes();
  int SlowSymbol();
  bool Pull(unsigned want);
  void Drop(unsigned n) {
    bits_ >>= n;
    nbits_ -= n;
  }
  Result Fail(const char* why);
  bool MakeRoom(std::size_t want);
  void TakeAdler();

  std::vector<std::uint8_t> buf_;  // history, then output not consumed, then room
  std::size_t limit_ = 0;          // the end of the room
  std::size_t pos_ = 0, read_ = 0, adlerPos_ = 0;
  std::uint32_t adler_ = 1;

  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* inEnd_ = nullptr;
  std::uint64_t bits_ = 0;  // bits taken from the input, not used yet
  unsigned nbits_ = 0;
  std::uint64_t taken_ = 0;  // bytes taken from the input

  Mode mode_ = Mode::kHeader;
  const char* error_ = "";
  bool last_ = false;  // the current block is the last
  std::uint32_t stored_ = 0;
  unsigned nlen_ = 0, ndist_ = 0, ncode_ = 0, have_ = 0;
  std::uint8_t lens_[286 + 30];
  std::uint8_t codeLens_[19];

  const std::uint32_t* lit_ = nullptr;
  const std::uint32_t* dist_ = nullptr;
  std::uint32_t codeTable_[128];
  std::vector<std::uint32_t> litTable_, distTable_;
};

}  // namespace pkg
