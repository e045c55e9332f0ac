#include "deflate_parallel.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "adler32.h"
#include "deflate_bits.h"
#include "deflate_block_coder.h"
#include "deflate_encoder.h"
#include "deflate_lazy_parser.h"
#include "deflate_stream_format.h"
#include "deflate_threads.h"

namespace pkg::deflate {

namespace {

// How far a part's parse runs on past the part's end to meet the next one.
constexpr std::uint32_t kOverrun = 4 << 10;
// Input a part's parse needs past its end: the overrun, a match begun at its
// end and zlib's lookahead after that.
constexpr std::uint32_t kAhead = kOverrun + kMaxMatch + kMinLookahead + kComparePadding;
// Past the end of the input, the bytes zlib's window holds there.
constexpr std::uint32_t kTail = kMaxMatch + kComparePadding;
// Steps of a part's own parse kept for the parse before to meet: it meets
// within a few bytes, or else far later or never (runs, long repeats).
constexpr std::uint64_t kStepsKept = 64 << 10;
// Input kept before the oldest position still needed is dropped in steps of this.
constexpr std::uint64_t kTrimStep = 4 << 20;

std::uint32_t SymbolLength(Symbol s) {
  return (s >> 16) != 0 ? (s & 0xffff) + kMinMatch : 1;
}

// A parse's state at the top of a step at pos, as one word that two parses
// compare: nonzero, the byte held back, and the match found before.
std::uint32_t StepCode(std::uint32_t pos, const LazyState& s) {
  std::uint32_t code = 1 | s.pending << 1 | s.matchLength << 2;
  if (s.matchLength >= kMinMatch) code |= (pos - s.matchStart) << 11;
  return code;
}

struct TailStep {
  std::uint64_t pos;
  std::uint32_t code;
  LazyState state;  // matchStart as a distance back from pos
};

struct Part {
  std::uint64_t start = 0;  // the input positions the part owns: [start, end)
  std::uint64_t end = 0;
  bool last = false;
  std::uint64_t from = 0;  // input position of input[0]
  std::uint64_t inputEnd = 0;
  std::vector<std::uint8_t> input;

  std::uint64_t symbolsStart = 0;  // where symbols[0] begins
  std::vector<Symbol> symbols;
  bool finalLiteral = false;         // the last symbol is the byte held back at the input's end
  std::vector<std::uint32_t> steps;  // StepCode per position in [start, end); 0: no step there
  std::vector<TailStep> tail;        // steps from end on; the last is where the parse stopped
  std::uint32_t adler = 1;           // of [start, end)

  // Set by the thread that parsed it.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr failure;
  // The place in memory it was given, handed back when the last one lets go of it.
  DeflateThreads* slotOf = nullptr;

  Part() = default;
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  ~Part() {
    if (slotOf) slotOf->Give();
  }

  std::uint32_t Offset(std::uint64_t pos) const { return static_cast<std::uint32_t>(pos - from); }
  std::uint32_t StopAt() const { return last ? UINT32_MAX : Offset(end + kOverrun); }
};

// Records a parse of part into it; with meet, stops at the first step where
// the parse is in the state part's own guessed parse was in.
struct PartSink {
  Part& part;
  std::vector<Symbol>& symbols;
  std::vector<TailStep>& tail;
  bool meet = false;
  bool& finalLiteral;
  std::uint64_t met = UINT64_MAX;

  bool Step(std::uint32_t pos, const LazyState& s) {
    const std::uint64_t at = part.from + pos;
    const std::uint32_t code = StepCode(pos, s);
    if (at < part.end) {
      const std::uint64_t i = at - part.start;
      if (i < part.steps.size()) {
        if (!meet) {
          part.steps[i] = code;
        } else if (part.steps[i] == code) {
          met = at;
          return false;
        }
      }
    } else {
      tail.push_back(TailStep{at, code, LazyState{s.pending, s.matchLength, pos - s.matchStart}});
    }
    return true;
  }
  void Literal(std::uint32_t, std::uint8_t byte) { symbols.push_back(LiteralSymbol(byte)); }
  void Match(std::uint32_t, std::uint32_t length, std::uint32_t distance) {
    symbols.push_back(MatchSymbol(length, distance));
  }
  void FinalLiteral(std::uint32_t, std::uint8_t byte) {
    symbols.push_back(LiteralSymbol(byte));
    finalLiteral = true;
  }
};

// Parses from the step at `at` in state (matchStart a distance), into sink.
void ParseFrom(LazyParser& parser, Part& part, std::uint64_t at, LazyState state, PartSink& sink) {
  const std::uint32_t start = part.Offset(at);
  const std::uint32_t from = at >= kWindowSize ? part.Offset(at - kWindowSize) : 0;
  if (state.matchLength >= kMinMatch) state.matchStart = start - state.matchStart;
  parser.Begin(part.input.data(), from, start, state);
  parser.Run(part.Offset(part.inputEnd), part.last, part.StopAt(), sink);
  if (!part.last && sink.met == UINT64_MAX) {
    const LazyState& s = parser.State();
    const std::uint32_t pos = parser.Position();
    sink.tail.push_back(TailStep{part.from + pos, StepCode(pos, s),
                                 LazyState{s.pending, s.matchLength, pos - s.matchStart}});
  }
}

void ParsePart(Part& part) {
  LazyParser parser;
  part.symbols.reserve((part.end - part.start) / 4);
  part.symbolsStart = part.start;
  PartSink sink{part, part.symbols, part.tail, false, part.finalLiteral};
  ParseFrom(parser, part, part.start, LazyState{}, sink);
  const std::uint8_t* own = part.input.data() + part.Offset(part.start);
  part.adler = Adler32(kAdler32Start, own, part.end - part.start);
}

}  // namespace

struct ParallelZlibEncoder::State {
  State(DeflateThreads& threads, std::uint32_t partSize)
      : threads(threads), partSize(std::max(partSize, ParallelZlibEncoder::kSmallestPart)) {}

  DeflateThreads& threads;
  const std::uint32_t partSize;

  std::vector<std::uint8_t> history;  // input from historyOrigin on
  std::uint64_t historyOrigin = 0;
  std::uint64_t nextStart = 0;  // where the next part begins
  std::deque<std::shared_ptr<Part>> inFlight;
  bool started = false;
  bool lastSubmitted = false;
  bool finishing = false;
  std::uint64_t inputEnd = 0;

  // The joined parse: the part whose symbols are right from `at` on.
  std::shared_ptr<Part> owner;
  std::size_t ownerIndex = 0;
  std::uint64_t at = 0;
  LazyParser carryOn;  // the right parse carried on where parts did not meet

  // Blocks, as zlib closes them.
  WindowSlides slides;
  Symbol block[kBlockSymbols + 1];
  std::size_t count = 0;
  std::uint64_t blockStart = 0;
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<BitWriter> bits = std::make_unique<BitWriter>(bytes);
  std::uint32_t adler = 1;

  std::uint64_t HistoryEnd() const { return historyOrigin + history.size(); }
  const std::uint8_t* HistoryAt(std::uint64_t pos) const {
    return history.data() + (pos - historyOrigin);
  }

  void Submit(bool last) {
    if (inFlight.size() >= threads.Places()) ConsumeOldest();
    bool slot = threads.TryTake();
    while (!slot && !inFlight.empty()) {
      ConsumeOldest();
      slot = threads.TryTake();
    }
    auto part = std::make_shared<Part>();
    // Without a place, this part is parsed here and now: waiting for one
    // could wait for a file that waits for this one.
    if (slot) part->slotOf = &threads;
    part->start = nextStart;
    part->last = last;
    part->end = last ? HistoryEnd() : nextStart + partSize;
    part->from = part->start >= kWindowSize ? part->start - kWindowSize : 0;
    part->inputEnd = last ? HistoryEnd() : part->end + kAhead;
    const std::size_t size = part->inputEnd - part->from;
    part->input.resize(size + kTail);
    std::memcpy(part->input.data(), HistoryAt(part->from), size);
    if (last) {
      // The input's end is far past zlib's first slide: its window holds
      // there the bytes a window before.
      std::uint8_t* tail = part->input.data() + size;
      for (std::uint32_t i = 0; i < kTail; ++i)
        tail[i] = tail[static_cast<std::ptrdiff_t>(i) - kWindowSize];
    }
    if (part->start > 0)
      part->steps.assign(std::min<std::uint64_t>(part->end - part->start, kStepsKept), 0);
    nextStart = part->end;
    lastSubmitted = last;
    if (!started) {
      started = true;
      bytes.push_back(kZlibHeader[0]);
      bytes.push_back(kZlibHeader[1]);
    }
    inFlight.push_back(part);
    auto job = [part] {
      std::exception_ptr failure;
      try {
        ParsePart(*part);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(part->m);
        part->failure = failure;
        part->done = true;
      }
      part->cv.notify_all();
    };
    if (slot && threads.Count() > 0) {
      threads.Post(std::move(job));
    } else {
      job();
    }
  }

  void ConsumeOldest() {
    std::shared_ptr<Part> part = std::move(inFlight.front());
    inFlight.pop_front();
    {
      std::unique_lock<std::mutex> lock(part->m);
      part->cv.wait(lock, [&] { return part->done; });
    }
    if (part->failure) std::rethrow_exception(part->failure);
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, part->adler, static_cast<z_off_t>(part->end - part->start)));
    Join(std::move(part));
    std::vector<std::uint8_t>().swap(owner->input);  // no parse reads it again
    Trim();
  }

  // Hands the owner's symbols on up to position upTo.
  void Deliver(std::uint64_t upTo) {
    const std::vector<Symbol>& symbols = owner->symbols;
    while (at < upTo) {
      const Symbol symbol = symbols[ownerIndex];
      const bool finalLiteral = owner->finalLiteral && ownerIndex + 1 == symbols.size();
      Add(symbol, at, finalLiteral);
      at += SymbolLength(symbol);
      ++ownerIndex;
    }
  }

  void Join(std::shared_ptr<Part> next) {
    if (!owner) {
      owner = std::move(next);
      ownerIndex = 0;
      at = 0;
      return;
    }
    std::uint64_t met = UINT64_MAX;
    std::uint32_t pending = 0;
    for (const TailStep& step : owner->tail) {
      if (step.pos - next->start < next->steps.size() &&
          next->steps[step.pos - next->start] == step.code) {
        met = step.pos;
        pending = step.state.pending;
        break;
      }
    }
    if (met == UINT64_MAX) {
      // No meeting within the overrun: carry the right parse on from where
      // the owner's stopped, until it meets next's or passes next's end.
      const TailStep stop = owner->tail.back();
      Deliver(stop.pos - stop.state.pending);
      std::vector<Symbol> symbols;
      std::vector<TailStep> tail;
      bool finalLiteral = false;
      PartSink sink{*next, symbols, tail, true, finalLiteral};
      ParseFrom(carryOn, *next, stop.pos, stop.state, sink);
      if (sink.met == UINT64_MAX) {
        // The carried parse is the right one through next and on: it
        // takes the place of next's own.
        next->symbols = std::move(symbols);
        next->tail = std::move(tail);
        next->finalLiteral = finalLiteral;
        next->symbolsStart = at;
        owner = std::move(next);
        ownerIndex = 0;
        return;
      }
      // The carried symbols end where next's parse takes over.
      owner->symbols = std::move(symbols);
      owner->finalLiteral = false;
      owner->symbolsStart = at;
      ownerIndex = 0;
      met = sink.met;
      pending = carryOn.State().pending;
    }
    Deliver(met - pending);
    // next's own parse is right from met on.
    owner = std::move(next);
    ownerIndex = 0;
    std::uint64_t pos = owner->symbolsStart;
    while (pos < at) pos += SymbolLength(owner->symbols[ownerIndex++]);
    if (pos != at) throw std::logic_error("deflate: parts met inside a symbol");
  }

  // One symbol of the joined parse, at pos: zlib's steps up to the one that
  // emits it, then the symbol into the block.
  void Add(Symbol symbol, std::uint64_t pos, bool finalLiteral) {
    slides.AtStep(pos, finishing, inputEnd);
    slides.AtStep(pos + 1, finishing, inputEnd);
    block[count++] = symbol;
    if (!finalLiteral && count == kBlockSymbols) CloseBlock(pos + SymbolLength(symbol), false);
  }

  void CloseBlock(std::uint64_t blockEnd, bool last) {
    const std::uint8_t* stored = blockStart >= slides.Base() ? HistoryAt(blockStart) : nullptr;
    CodeBlock(block, count, stored, static_cast<std::size_t>(blockEnd - blockStart), last, *bits);
    count = 0;
    blockStart = blockEnd;
  }

  // Drops input no part will copy and no block will store.
  void Trim() {
    std::uint64_t keep = std::min(slides.Base(), blockStart);
    if (nextStart >= kWindowSize) keep = std::min(keep, nextStart - kWindowSize);
    if (keep < historyOrigin + kTrimStep) return;
    history.erase(history.begin(),
                  history.begin() + static_cast<std::ptrdiff_t>(keep - historyOrigin));
    historyOrigin = keep;
  }

  void Drain(std::vector<std::uint8_t>& out) {
    bits->Flush();
    out.insert(out.end(), bytes.begin(), bytes.end());
    bytes.clear();
  }
};

ParallelZlibEncoder::ParallelZlibEncoder(DeflateThreads& threads, std::uint32_t partSize)
    : s_(new State(threads, partSize)) {}

// Parts still being parsed are left to their threads, which hold them.
ParallelZlibEncoder::~ParallelZlibEncoder() = default;

void ParallelZlibEncoder::Reset() {
  s_ = std::make_unique<State>(s_->threads, s_->partSize);
}

std::uint64_t ParallelZlibEncoder::Coded() const {
  return s_->blockStart;
}

void ParallelZlibEncoder::Write(const std::uint8_t* data, std::size_t size,
                                std::vector<std::uint8_t>& out) {
  State& s = *s_;
  s.history.insert(s.history.end(), data, data + size);
  while (s.HistoryEnd() >= s.nextStart + s.partSize + kAhead) s.Submit(false);
  s.Drain(out);
}

void ParallelZlibEncoder::Finish(std::vector<std::uint8_t>& out) {
  State& s = *s_;
  if (!s.started) {
    // Too short to share out.
    ZlibEncoder serial;
    serial.Write(s.history.data(), s.history.size(), out);
    serial.Finish(out);
    s.blockStart = s.history.size();
    return;
  }
  s.finishing = true;
  s.inputEnd = s.HistoryEnd();
  while (!s.lastSubmitted) s.Submit(s.inputEnd - s.nextStart <= s.partSize + kAhead);
  while (!s.inFlight.empty()) s.ConsumeOldest();
  s.Deliver(s.inputEnd);
  s.slides.AtStep(s.inputEnd, true, s.inputEnd);
  s.CloseBlock(s.inputEnd, true);
  s.Drain(out);
  PutAdler32(s.adler, out);
}

}  // namespace pkg::deflate
