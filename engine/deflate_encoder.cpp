#include "deflate_encoder.h"

#include <algorithm>
#include <cstring>

#include "adler32.h"
#include "deflate_bits.h"
#include "deflate_block_coder.h"
#include "deflate_lazy_parser.h"
#include "deflate_stream_format.h"

namespace pkg::deflate {

namespace {

// Input held at once. The parse keeps zlib's window (64 KiB) behind it, so
// most of the buffer is new input between two moves.
constexpr std::uint32_t kBufferSize = 1u << 20;
// Past the end of the input, a match is compared with the bytes zlib's
// window holds there, as far as kMaxMatch and a word beyond.
constexpr std::uint32_t kTail = kMaxMatch + kComparePadding;

}  // namespace

struct ZlibEncoder::State {
  std::unique_ptr<std::uint8_t[]> buffer{new std::uint8_t[kBufferSize + kTail]};
  std::uint64_t origin = 0;  // input position of buffer[0]
  std::uint32_t end = 0;     // bytes in the buffer
  LazyParser parser;
  WindowSlides slides;
  bool finishing = false;
  std::uint64_t inputEnd = 0;  // once finishing

  Symbol symbols[kBlockSymbols + 1];
  std::size_t count = 0;
  BlockFrequencies frequencies;
  std::uint64_t blockStart = 0;

  std::vector<std::uint8_t> bytes;
  std::unique_ptr<BitWriter> bits;
  std::uint32_t adler = 1;
  bool headerDone = false;

  State() { Start(); }

  void Start() {
    parser.Forget();
    origin = 0;
    end = 0;
    parser.Begin(buffer.get(), 0, 0, LazyState{});
    slides = WindowSlides{};
    finishing = false;
    inputEnd = 0;
    count = 0;
    frequencies.Clear();
    blockStart = 0;
    bytes.clear();
    bits = std::make_unique<BitWriter>(bytes);
    adler = kAdler32Start;
    headerDone = false;
  }

  void CloseBlock(std::uint64_t blockEnd, bool last) {
    const std::uint8_t* stored =
        blockStart >= slides.Base() ? buffer.get() + (blockStart - origin) : nullptr;
    CodeBlock(symbols, count, frequencies, stored, static_cast<std::size_t>(blockEnd - blockStart),
              last, *bits);
    frequencies.Clear();
    count = 0;
    blockStart = blockEnd;
  }

  // Past the input's end zlib's window holds zeros until it first slides,
  // and the bytes a window before once it has.
  void WriteTail() {
    std::uint8_t* tail = buffer.get() + end;
    if (slides.Slid()) {
      for (std::uint32_t i = 0; i < kTail; ++i)
        tail[i] = tail[static_cast<std::ptrdiff_t>(i) - kWindowSize];
    } else {
      std::fill_n(tail, kTail, std::uint8_t{0});
    }
  }

  // The parse's sink.
  bool Step(std::uint32_t pos, const LazyState&) {
    const bool slid = slides.Slid();
    slides.AtStep(origin + pos, finishing, inputEnd);
    if (finishing && !slid && slides.Slid()) WriteTail();
    return true;
  }
  void Literal(std::uint32_t pos, std::uint8_t byte) {
    symbols[count++] = LiteralSymbol(byte);
    frequencies.Literal(byte);
    if (count == kBlockSymbols) CloseBlock(origin + pos + 1, false);
  }
  void Match(std::uint32_t pos, std::uint32_t length, std::uint32_t distance) {
    symbols[count++] = MatchSymbol(length, distance);
    frequencies.Match(length, distance);
    if (count == kBlockSymbols) CloseBlock(origin + pos + length, false);
  }
  void FinalLiteral(std::uint32_t, std::uint8_t byte) {
    symbols[count++] = LiteralSymbol(byte);
    frequencies.Literal(byte);
  }

  // Drops the input that nothing reads again: what lies more than a window
  // before zlib's window, whose bytes the end of the input may still show.
  void MoveDown() {
    const std::uint64_t keep = slides.Base() > kWindowSize ? slides.Base() - kWindowSize : 0;
    const std::uint32_t shift = static_cast<std::uint32_t>(keep - origin);
    if (shift == 0) return;
    std::memmove(buffer.get(), buffer.get() + shift, end - shift);
    end -= shift;
    origin += shift;
    parser.Rebase(buffer.get(), shift);
  }

  void Drain(std::vector<std::uint8_t>& out) {
    bits->Flush();
    out.insert(out.end(), bytes.begin(), bytes.end());
    bytes.clear();
  }

  void Header(std::vector<std::uint8_t>& out) {
    if (headerDone) return;
    out.push_back(kZlibHeader[0]);
    out.push_back(kZlibHeader[1]);
    headerDone = true;
  }
};

ZlibEncoder::ZlibEncoder() : s_(new State) {}
ZlibEncoder::~ZlibEncoder() = default;

void ZlibEncoder::Reset() {
  s_->Start();
}

std::uint64_t ZlibEncoder::Coded() const {
  return s_->blockStart;
}

void ZlibEncoder::Write(const std::uint8_t* data, std::size_t size,
                        std::vector<std::uint8_t>& out) {
  State& s = *s_;
  s.Header(out);
  while (size > 0) {
    if (s.end == kBufferSize) s.MoveDown();
    const std::size_t n = std::min<std::size_t>(size, kBufferSize - s.end);
    std::memcpy(s.buffer.get() + s.end, data, n);
    s.adler = Adler32(s.adler, data, n);
    s.end += static_cast<std::uint32_t>(n);
    data += n;
    size -= n;
    s.parser.Run(s.end, false, UINT32_MAX, s);
  }
  s.Drain(out);
}

void ZlibEncoder::Finish(std::vector<std::uint8_t>& out) {
  State& s = *s_;
  s.Header(out);
  s.finishing = true;
  s.inputEnd = s.origin + s.end;
  s.WriteTail();
  s.parser.Run(s.end, true, UINT32_MAX, s);
  s.CloseBlock(s.inputEnd, true);
  s.Drain(out);
  PutAdler32(s.adler, out);
}

}  // namespace pkg::deflate
