/*
 * Compresses known inputs through TZCompressionStream into memory streams and demands the very
 * bytes that ZlibStream gives for the same data and level. Most tests share one path: build
 * repeatable input, write it whole or in pieces, finish the stream by Finish or by its destructor,
 * then compare the destination. The rest cover what surrounds those bytes: where they land in the
 * destination, reuse by Restart, refused operations, and a destination whose writes throw. A
 * stream must be finished before it is restarted or its output compared, because compressed bytes
 * are held in a buffer until then.
 */
#include "ZLibEx.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/zlib_stream.h"
#include "deflate_threads.h"

namespace pkg {
namespace {

using Bytes = std::vector<std::uint8_t>;
using pkgtest::ZlibStream;

// uncompress takes the capacity in size and leaves there the count it produced. Output one byte
// too long therefore still succeeds but returns original_size + 1 bytes, which the caller's
// comparison catches; anything longer fails with Z_BUF_ERROR. A failed expectation does not stop
// the helper.
Bytes Uncompress(const Bytes& packed, std::size_t original_size) {
  Bytes out(original_size + 1);  // one spare byte, so excess output would show
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
  out.resize(size);
  return out;
}

// Writes data in pieces of chunk bytes (0: in one call), then destroys the
// stream, which finishes it.
void CompressInto(TStream& dest, const Bytes& data, std::size_t chunk = 0,
                  TZCompressionLevel level = TZCompressionLevel::zcDefault) {
  TZCompressionStream z(dest, level);
  // A step longer than the data makes the loop run just once. Empty data makes no Write call at
  // all, so its stream comes from finishing alone.
  if (chunk == 0) chunk = data.size() + 1;
  for (std::size_t pos = 0; pos < data.size(); pos += chunk) {
    // The last piece is cut to what is left: 20000 bytes in pieces of 4096 are four full writes
    // and one of 3616.
    z.Write(data.data() + pos, std::min(chunk, data.size() - pos));
  }
}

Bytes CompressWithStream(const Bytes& data, std::size_t chunk = 0,
                         TZCompressionLevel level = TZCompressionLevel::zcDefault) {
  TMemoryStream dest;
  CompressInto(dest, data, chunk, level);
  // Data is complete here because the compressor was local to CompressInto and its destructor has
  // already written the tail. An error in that destructor would show only as missing bytes.
  return dest.Data();
}

// Bytes that deflate cannot shrink, so the output is about as long as n and a test can choose n to
// fill the output buffer. The same n and seed give the same bytes again.
Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng() >> 24);
  return v;
}

// Repetitive text that compresses well. The generator starts from the same seed on each call, so a
// shorter text is a prefix of a longer one: Text(3000) is the start of Text(20000).
Bytes Text(std::size_t n) {
  static const std::string kWords[] = {"\\data\\map\\", "a.bin", "zerith",  " ",     "0042",
                                       "texture",       "\r\n",  "sound\\", "index", "pkg"};
  std::mt19937 rng(7);
  Bytes v;
  while (v.size() < n) {
    const std::string& w = kWords[rng() % std::size(kWords)];
    v.insert(v.end(), w.begin(), w.end());
  }
  // The loop stops at the end of a whole word, which may lie past n; the excess is cut here.
  v.resize(n);
  return v;
}

// The first argument is taken by value, so the caller's vector stays as it was and can be used
// again.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------
// The output is exactly zlib's own one-shot stream, however the input is cut.

struct InputCase {
  const char* name;
  Bytes data;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of a raw dump of the struct.
void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

class ZCompressionOutputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(ZCompressionOutputTest, MatchesCompress2ForAnyWriteChunking) {
  const Bytes& data = GetParam().data;
  const Bytes expected = ZlibStream(data);
  // The reference is checked first and with ASSERT, since comparing against a stream that does not
  // unpack to the data would prove nothing.
  ASSERT_EQ(Uncompress(expected, data.size()), data);

  // 0 stands for one single call. 65536 is the size of the output buffer and 70000 lies just above
  // it, so that writes fall both on and off that boundary.
  std::vector<std::size_t> chunks = {0, 4096, 65536, 70000};
  // A deflate call per byte is slow on big inputs and adds nothing there.
  if (data.size() <= 20000) chunks.push_back(1);
  for (std::size_t chunk : chunks) {
    SCOPED_TRACE(::testing::Message() << "chunk " << chunk);
    const Bytes out = CompressWithStream(data, chunk);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Uncompress(out, data.size()), data);
  }
}

// The last argument turns each name into a suffix of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ZCompressionOutputTest,
    ::testing::Values(InputCase{"Empty", {}}, InputCase{"OneByte", {0x41}},
                      InputCase{"Text", Text(20000)},
                      // Incompressible: the 64 KiB output buffer fills several times.
                      InputCase{"Random300K", RandomBytes(300 * 1024, 1)},
                      InputCase{"Zeros1M", Bytes(1024 * 1024, 0)}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

TEST(ZCompressionStreamTest, EmptyInputIsTheEightByteEmptyStream) {
  // Two header bytes, two bytes for an empty final block, and the Adler-32 checksum of no data,
  // which is 1, with its high byte first.
  EXPECT_EQ(CompressWithStream({}), (Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(ZCompressionStreamTest, LevelsMapToZlibLevels) {
  const struct {
    TZCompressionLevel level;
    int zlib_level;
  } kLevels[] = {
      {TZCompressionLevel::zcNone, 0},     {TZCompressionLevel::zcFastest, 1},
      {TZCompressionLevel::zcDefault, -1}, {TZCompressionLevel::zcMax, 9},
      {TZCompressionLevel::zcLevel1, 1},   {TZCompressionLevel::zcLevel2, 2},
      {TZCompressionLevel::zcLevel3, 3},   {TZCompressionLevel::zcLevel4, 4},
      {TZCompressionLevel::zcLevel5, 5},   {TZCompressionLevel::zcLevel6, 6},
      {TZCompressionLevel::zcLevel7, 7},   {TZCompressionLevel::zcLevel8, 8},
      {TZCompressionLevel::zcLevel9, 9},
  };
  // Compressible text is needed here, as the levels differ in how they search for matches and
  // random bytes offer hardly any.
  const Bytes data = Text(20000);
  for (const auto& c : kLevels) {
    SCOPED_TRACE(::testing::Message() << "level " << static_cast<int>(c.level));
    EXPECT_EQ(ZLibLevel(c.level), c.zlib_level);
    // The mapping alone would not show that the level reaches the encoder; equal bytes do. The
    // default, -1, is zlib's own marker for its default level.
    EXPECT_EQ(CompressWithStream(data, 0, c.level), ZlibStream(data, c.zlib_level));
  }
}

// ---------------------------------------------------------------------------
// Placement in the destination.

TEST(ZCompressionStreamTest, AppendsAfterWhatTheDestinationHolds) {
  const Bytes prefix = {'H', 'E', 'A', 'D', 'E', 'R'};
  const Bytes data = RandomBytes(200000, 2);
  TMemoryStream dest;
  // This leaves the position at 6, and the compressed stream has to begin there rather than at 0.
  dest.Write(prefix.data(), prefix.size());
  CompressInto(dest, data, 4096);
  EXPECT_EQ(dest.Data(), Concat(prefix, ZlibStream(data)));
  EXPECT_EQ(dest.Position(), dest.Size());
}

TEST(ZCompressionStreamTest, StaysContiguousWhenTheDestinationIsMovedBetweenWrites) {
  const Bytes prefix = {1, 2, 3, 4};
  const Bytes data = RandomBytes(300 * 1024, 3);
  TMemoryStream dest;
  dest.Write(prefix.data(), prefix.size());
  {
    TZCompressionStream z(dest);
    for (std::size_t pos = 0; pos < data.size(); pos += 70000) {
      z.Write(data.data() + pos, std::min<std::size_t>(70000, data.size() - pos));
      // Every 70000-byte write of random data fills the buffer at least once.
      dest.SetPosition(pos % 2 == 0 ? 0 : 2);
    }
    // Position 1 lies inside the prefix. Finish must return to the end of the stream's own output
    // before it writes, or the tail would overwrite the prefix.
    dest.SetPosition(1);
    z.Finish();
  }
  EXPECT_EQ(dest.Data(), Concat(prefix, ZlibStream(data)));
}

// ---------------------------------------------------------------------------
// Finish and Restart.

TEST(ZCompressionStreamTest, FinishCompletesTheStreamAndIsIdempotent) {
  const Bytes data = Text(5000);
  TMemoryStream dest;
  TZCompressionStream z(dest);
  z.Write(data.data(), data.size());
  z.Finish();
  const Bytes expected = ZlibStream(data);
  EXPECT_EQ(dest.Data(), expected);
  EXPECT_EQ(z.TotalOut(), static_cast<std::int64_t>(expected.size()));
  // A second Finish must add nothing: a repeated tail would make the destination longer than
  // expected. After it, Write is refused, as the stream is already closed.
  z.Finish();
  EXPECT_EQ(dest.Data(), expected);
  EXPECT_THROW(z.Write(data.data(), 1), EZCompressionError);
}

TEST(ZCompressionStreamTest, TotalOutCountsBufferedAndWrittenOutput) {
  // Random data stays near 100000 bytes when compressed: enough to fill the 65536-byte buffer
  // once, but not the 131072 bytes that a second flush would take.
  const Bytes data = RandomBytes(100000, 4);
  TMemoryStream dest;
  TZCompressionStream z(dest);
  z.Write(data.data(), data.size());
  // One buffer went out; the rest is still held back.
  EXPECT_EQ(dest.Size(), static_cast<std::int64_t>(TCustomZStream::kBufferSize));
  // TotalOut also counts compressed bytes still in the buffer, so it runs ahead of the destination
  // until Finish empties it.
  EXPECT_GT(z.TotalOut(), dest.Size());
  z.Finish();
  EXPECT_EQ(z.TotalOut(), dest.Size());
}

// Each pair changes size or kind of data between the two streams, so that a window, buffer or
// counter left over from the first would alter the second.
TEST(ZCompressionStreamTest, RestartProducesTheSameBytesAsAFreshStream) {
  const struct {
    const char* name;
    Bytes first;
    Bytes second;
  } kCases[] = {
      {"big then small", RandomBytes(300 * 1024, 5), Text(3000)},
      {"small then big", Text(3000), RandomBytes(300 * 1024, 6)},
      {"text then empty", Text(20000), {}},
      {"zeros then text", Bytes(500000, 0), Text(20000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes expected_first = ZlibStream(c.first);
    const Bytes expected_second = ZlibStream(c.second);

    TMemoryStream first;
    TMemoryStream second;
    TMemoryStream same;  // both streams, one after the other
    {
      TZCompressionStream z(first);
      z.Write(c.first.data(), c.first.size());
      z.Finish();
      z.Restart(second);
      // Both counters belong to the current stream and not to the object's lifetime, so they start
      // again from zero.
      EXPECT_EQ(z.TotalOut(), 0);
      EXPECT_EQ(z.Position(), 0);
      z.Write(c.second.data(), c.second.size());
      z.Finish();

      z.Restart(same);
      z.Write(c.first.data(), c.first.size());
      z.Finish();
      z.Restart(same);
      // No Finish follows: the destructor at the end of the block completes this stream, which is
      // why the comparisons stand outside the block.
      z.Write(c.second.data(), c.second.size());
    }
    EXPECT_EQ(first.Data(), expected_first);
    EXPECT_EQ(second.Data(), expected_second);
    EXPECT_EQ(same.Data(), Concat(expected_first, expected_second));
  }
}

// Our encoder takes the streams it is asked to, the one on the calling thread
// or the one shared out over threads by size, and zlib the others; each
// stream's bytes are zlib's whichever makes them, and Restart leaves the
// next stream to its own choice.
TEST(ZCompressionStreamTest, StreamsOfEitherEncoderInTurnAreZlibsBytes) {
  // Declared before the compressor, and so destroyed after it: the compressor is lent a pointer to
  // these threads and does not outlive them.
  deflate::DeflateThreads threads(2);
  // The text alone reaches kSharedFrom, and the random tail takes the input past it, so the size
  // given to UseOwnEncoder is large enough for sharing out.
  const Bytes big = Concat(Text(TZCompressionStream::kSharedFrom), RandomBytes(200000, 9));
  const struct {
    const char* name;
    Bytes data;
    bool own;  // threads lent, so our encoder makes it
  } kSteps[] = {
      {"small, ours", Text(3000), true},
      {"large, ours shared out", big, true},
      {"small, ours again", RandomBytes(5000, 8), true},
      {"empty, ours", {}, true},
      {"text, zlib", Text(20000), false},
      {"zeros, ours", Bytes(200000, 0), true},
      {"large, zlib", big, false},
      {"text, ours", Text(20000), true},
  };
  TMemoryStream outs[std::size(kSteps)];
  TZCompressionStream z(outs[0]);
  for (std::size_t k = 0; k < std::size(kSteps); ++k) {
    const auto& step = kSteps[k];
    SCOPED_TRACE(step.name);
    // The constructor already opened the first stream on outs[0]; each later step needs a Restart,
    // allowed because the step before it ended with Finish.
    if (k > 0) z.Restart(outs[k]);
    // The choice is made anew for each stream, after Restart and before its first Write. The full
    // length is passed ahead because the data arrives in pieces of 16384 and the first piece
    // cannot tell how much will follow. A null pointer selects zlib.
    z.UseOwnEncoder(step.own ? &threads : nullptr, step.data.size());
    for (std::size_t at = 0; at < step.data.size(); at += 16384)
      z.Write(step.data.data() + at, std::min<std::size_t>(16384, step.data.size() - at));
    z.Finish();
    EXPECT_EQ(z.InputCoded(), step.data.size());
    const Bytes& out = outs[k].Data();
    EXPECT_EQ(out, ZlibStream(step.data));
    EXPECT_EQ(z.TotalOut(), static_cast<std::int64_t>(out.size()));
  }
}

TEST(ZCompressionStreamTest, RestartBeforeFinishIsRefused) {
  TMemoryStream dest;
  TZCompressionStream z(dest);
  z.Write("abc", 3);
  // The refusal must leave the open stream intact: the Finish below still has to complete "abc" as
  // if Restart had not been called.
  EXPECT_THROW(z.Restart(dest), EZCompressionError);
  z.Finish();
  EXPECT_EQ(dest.Data(), ZlibStream({'a', 'b', 'c'}));
}

// ---------------------------------------------------------------------------
// What a write-only stream refuses, and the one seek it allows.

TEST(ZCompressionStreamTest, ReadSizeAndMovingSeeksAreInvalidOperations) {
  // The pair 0 from soCurrent is left out because it moves nothing and is the one seek allowed.
  const std::pair<std::int64_t, TSeekOrigin> kSeeks[] = {
      {1, TSeekOrigin::soCurrent},   {-1, TSeekOrigin::soCurrent}, {0, TSeekOrigin::soBeginning},
      {5, TSeekOrigin::soBeginning}, {0, TSeekOrigin::soEnd},      {-1, TSeekOrigin::soEnd},
  };
  const Bytes data = Text(1000);
  TMemoryStream dest;
  TZCompressionStream z(dest);
  // With 500 bytes taken in, a seek to 0 from the beginning is a real move and not a query of the
  // current position.
  z.Write(data.data(), 500);

  // Runs op and checks both the exception's type and its exact text. An exception of another type
  // is not caught here and fails the test.
  auto expect_invalid = [](auto&& op) {
    try {
      op();
      ADD_FAILURE() << "no exception";
    } catch (const EZCompressionError& e) {
      EXPECT_STREQ(e.what(), "Invalid ZStream operation!");
    }
  };
  char buf[16];
  expect_invalid([&] { z.Read(buf, sizeof buf); });
  expect_invalid([&] { z.Size(); });
  for (const auto& seek : kSeeks) {
    SCOPED_TRACE(::testing::Message() << seek.first << " from " << static_cast<int>(seek.second));
    expect_invalid([&] { z.Seek(seek.first, seek.second); });
  }
  // The job catches stream errors as such.
  EXPECT_THROW(z.Read(buf, 1), EStreamError);

  // None of it disturbed the stream.
  z.Write(data.data() + 500, 500);
  z.Finish();
  EXPECT_EQ(dest.Data(), ZlibStream(data));
}

// Position counts uncompressed bytes accepted by Write, whatever has reached the destination. An
// empty write leaves it at 10, and Finish, which only produces output, does not move it.
TEST(ZCompressionStreamTest, CurrentPositionIsTheInputConsumed) {
  const Bytes data = RandomBytes(150000, 8);
  TMemoryStream dest;
  TZCompressionStream z(dest);
  EXPECT_EQ(z.Seek(0, TSeekOrigin::soCurrent), 0);
  z.Write(data.data(), 10);
  EXPECT_EQ(z.Seek(0, TSeekOrigin::soCurrent), 10);
  z.Write(data.data() + 10, 0);
  EXPECT_EQ(z.Position(), 10);
  z.Write(data.data() + 10, data.size() - 10);
  EXPECT_EQ(z.Position(), static_cast<std::int64_t>(data.size()));
  z.Finish();
  EXPECT_EQ(z.Position(), static_cast<std::int64_t>(data.size()));
}

// ---------------------------------------------------------------------------
// A destination that fails.

// A memory stream that refuses every write while fail is set.
class TFailingStream : public TMemoryStream {
 public:
  void Write(const void* buffer, std::size_t count) override {
    // Thrown before anything is stored, so a refused write leaves the destination's contents and
    // position unchanged.
    if (fail) throw EStreamError("disk full");
    TMemoryStream::Write(buffer, count);
  }
  // Starts out set, so a test that needs the first writes to succeed must clear it beforehand.
  bool fail = true;
};

TEST(ZCompressionStreamTest, DestinationWriteErrorsReachTheCaller) {
  const struct {
    const char* name;
    Bytes data;
    bool write_fails;  // the buffer fills during Write, not only in Finish
  } kCases[] = {
      {"small input, fails in Finish", Text(1000), false},
      {"empty input, fails in Finish", {}, false},
      {"large input, fails in Write", RandomBytes(200000, 9), true},
  };
  // 1000 bytes of text stay in the buffer, so Write succeeds and the error first appears in
  // Finish; 200000 random bytes overflow the buffer and fail in Write already. In that case Finish
  // must throw again, as the output it could not deliver is still owed.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TFailingStream dest;
    EXPECT_NO_THROW({
      TZCompressionStream z(dest);
      if (c.write_fails) {
        EXPECT_THROW(z.Write(c.data.data(), c.data.size()), EStreamError);
      } else {
        z.Write(c.data.data(), c.data.size());
      }
      try {
        z.Finish();
        ADD_FAILURE() << "Finish did not throw";
      } catch (const EZCompressionError&) {
        // This handler has to come first: EZCompressionError is also an EStreamError, so the
        // handler below would take it and hide which of the two was thrown.
        ADD_FAILURE() << "the destination's own error was replaced";
      } catch (const EStreamError& e) {
        EXPECT_STREQ(e.what(), "disk full");
      }
    });  // the destructor retries, fails again and keeps quiet
  }
}

TEST(ZCompressionStreamTest, FinishCanBeRetriedAfterTheDestinationRecovers) {
  const Bytes data = RandomBytes(100000, 10);
  TFailingStream dest;
  dest.fail = false;
  TZCompressionStream z(dest);
  z.Write(data.data(), data.size());  // one full buffer goes out
  dest.fail = true;
  // The failed Finish must keep its pending output, since deflate will not produce those bytes a
  // second time.
  EXPECT_THROW(z.Finish(), EStreamError);
  dest.fail = false;
  // Moves the destination back over the buffer already written, so the retry passes only if the
  // stream remembers where its own output ended.
  dest.SetPosition(0);
  z.Finish();
  EXPECT_EQ(dest.Data(), ZlibStream(data));
}

TEST(ZCompressionStreamTest, DestructorSwallowsAFailedFinish) {
  TFailingStream dest;
  const Bytes data = Text(1000);
  // The small input waits in the buffer, so the first write to the failing destination happens in
  // the destructor. The error has to be caught there, because an exception leaving a destructor,
  // which is noexcept by default, ends the program.
  EXPECT_NO_THROW({
    TZCompressionStream z(dest);
    z.Write(data.data(), data.size());
  });
}

}  // namespace
}  // namespace pkg
