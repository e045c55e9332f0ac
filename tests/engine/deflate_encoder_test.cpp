#include "deflate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../support/sample_data.h"
#include "../support/zlib_reference.h"
#include "deflate_parallel.h"
#include "deflate_threads.h"

namespace pkg::deflate {
namespace {

using Bytes = std::vector<std::uint8_t>;
using pkgtest::BinaryLike;
using pkgtest::DeflateWithZlib;
using pkgtest::TextLike;

Bytes Random(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng() >> 24);
  return v;
}

Bytes Filled(std::size_t n, std::uint8_t value) {
  return Bytes(n, value);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes v;
  for (const Bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// A random block seen again and again a little changed: matches of 258 bytes
// at distances just under the window, and three-byte ones farther than zlib
// keeps them.
Bytes FarRepeats(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const Bytes block = Random(32500 + rng() % 200, seed + 1);
  Bytes v;
  while (v.size() < n) {
    Bytes copy = block;
    for (int i = 0; i < 40; ++i) copy[rng() % copy.size()] = static_cast<std::uint8_t>(rng());
    v.insert(v.end(), copy.begin(), copy.end());
  }
  v.resize(n);
  return v;
}

// A short pattern over and over: every match as long as zlib allows, at the
// pattern's period.
Bytes Periodic(std::size_t n, std::size_t period, std::uint32_t seed) {
  const Bytes pattern = Random(period, seed);
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = pattern[i % period];
  return v;
}

// Writes data in pieces of the given sizes, taken in turn.
template <class Encoder>
Bytes Encode(Encoder& e, const Bytes& data, const std::vector<std::size_t>& pieces) {
  Bytes out;
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
    e.Write(data.data() + at, n, out);
    at += n;
  }
  e.Finish(out);
  return out;
}

// The first byte where a differs from b, or -1.
long FirstDifference(const Bytes& a, const Bytes& b) {
  const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (m.first == a.end() && m.second == b.end()) return -1;
  return static_cast<long>(m.first - a.begin());
}

struct Input {
  const char* name;
  std::function<Bytes()> make;
};

// clang-format off
const Input kSmall[] = {
    {"empty", [] { return Bytes{}; }},
    {"one byte", [] { return Bytes{'a'}; }},
    {"three bytes", [] { return Bytes{'a', 'a', 'a'}; }},
    {"zeros 300", [] { return Filled(300, 0); }},
    {"zeros to where zlib first slides (65273)", [] { return Filled(65273, 0); }},
    {"zeros 65274", [] { return Filled(65274, 0); }},
    {"zeros 65275", [] { return Filled(65275, 0); }},
    {"zeros 65400", [] { return Filled(65400, 0); }},
    {"zeros 65536", [] { return Filled(65536, 0); }},
    {"zeros 65537", [] { return Filled(65537, 0); }},
    {"text 65300, its end read past after the slide", [] { return TextLike(65300, 5); }},
    {"periodic 65450, its end read past after the slide", [] { return Periodic(65450, 700, 6); }},
    {"random 16383 (one block of literals)", [] { return Random(16383, 1); }},
    {"random 16384", [] { return Random(16384, 2); }},
    {"random 65536", [] { return Random(65536, 3); }},
    {"random 98305, stored blocks across slides", [] { return Random(98305, 4); }},
    {"text 200000", [] { return TextLike(200000, 7); }},
    {"binary 300000", [] { return BinaryLike(300000, 8); }},
    {"far repeats 400000", [] { return FarRepeats(400000, 9); }},
    {"periodic 258 x 1000", [] { return Periodic(258000, 258, 10); }},
    {"random then zeros then text", [] { return Concat({Random(40000, 11), Filled(70000, 0), TextLike(90000, 12)}); }},
    {"text 2.5 MiB, moved down in the encoder's buffer twice", [] { return TextLike(5 << 19, 13); }},
};
// clang-format on

// A row's name as a test's name: letters and digits, the rest '_'.
std::string CaseName(const ::testing::TestParamInfo<Input>& info) {
  std::string n = info.param.name;
  std::replace_if(
      n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return n;
}

class ZlibEncoderSmall : public ::testing::TestWithParam<Input> {};

TEST_P(ZlibEncoderSmall, MakesZlibsBytesHoweverTheInputIsCut) {
  const Bytes data = GetParam().make();
  const Bytes expected = DeflateWithZlib(data, 6);
  const std::vector<std::vector<std::size_t>> cuts = {
      {data.size() + 1}, {4093}, {1, 262, 7919, 65536}, {100000}};
  ZlibEncoder e;
  for (const auto& pieces : cuts) {
    const Bytes got = Encode(e, data, pieces);
    EXPECT_EQ(FirstDifference(got, expected), -1) << "pieces of " << pieces[0] << "...";
    e.Reset();
  }
  if (data.size() <= 70000) {
    EXPECT_EQ(FirstDifference(Encode(e, data, {1}), expected), -1) << "byte by byte";
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ZlibEncoderSmall, ::testing::ValuesIn(kSmall), CaseName);

// A stream after Reset owes nothing to the ones before: not their position,
// window, block or checksum, nor the matches their bytes would offer: an
// input follows the same bytes, many small ones follow one another, and a
// large one follows small ones.
TEST(ZlibEncoder, ResetBeginsAnIndependentStream) {
  const Bytes small = TextLike(3000, 61);
  const auto repeated = [](const Bytes& input, std::size_t times) {
    return std::vector<Bytes>(times, input);
  };
  const std::vector<std::pair<std::string, std::vector<Bytes>>> sequences = {
      {"short, then the same", {TextLike(2500, 60), TextLike(2500, 60)}},
      {"long, then short", {TextLike(300000, 62), small}},
      {"empty, then short", {Bytes{}, small}},
      {"one byte, then the same", {Bytes{7}, Bytes{7}}},
      {"a thousand small ones, the same", repeated(small, 1000)},
      {"small ones of every size, then a large one made of them",
       [] {
         std::vector<Bytes> inputs;
         for (std::size_t n = 1; n < 20000; n += 1 + n / 3) inputs.push_back(TextLike(n, 63));
         inputs.push_back(Concat({TextLike(19000, 63), BinaryLike(3 << 20, 64)}));
         inputs.push_back(TextLike(19000, 63));
         return inputs;
       }()},
  };
  for (const auto& [name, inputs] : sequences) {
    ZlibEncoder e;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_EQ(FirstDifference(Encode(e, inputs[i], {700}), DeflateWithZlib(inputs[i], 6)), -1)
          << name << ": input " << i << " of " << inputs[i].size() << " bytes";
      e.Reset();
    }
  }
}

// Inputs of several parts, for the encoder on threads: parts that meet at
// once, parts whose parses never meet (runs, long periods), stored blocks
// across parts, and a last part of every kind of length. The parts are the
// smallest allowed, so that inputs stay small; the packer's own part size
// is held to the same bytes by the pack job's tests.
constexpr std::uint32_t kPart = ParallelZlibEncoder::kSmallestPart;

// clang-format off
const Input kLarge[] = {
    {"text, 4 parts", [] { return TextLike(4 * kPart, 21); }},
    {"binary, 3 parts and a little", [] { return BinaryLike(3 * kPart + 50000, 22); }},
    {"zeros, parses never meet", [] { return Filled(3 * kPart + 123, 0); }},
    {"periodic 1000, parses meet late or never", [] { return Periodic(3 * kPart - 777, 1000, 23); }},
    {"random, stored blocks across parts", [] { return Random(2 * kPart + 70000, 24); }},
    {"far repeats", [] { return FarRepeats(2 * kPart + 40000, 25); }},
    {"mixed, runs across part ends", [] { return Concat({TextLike(kPart - 1000, 26), Filled(5000, 7), BinaryLike(kPart + 3000, 27), Random(kPart - 20, 28), Filled(kPart / 2, 0), TextLike(40000, 29)}); }},
    {"just long enough to share out", [] { return TextLike(kPart + 33600, 30); }},
    {"too short to share out", [] { return BinaryLike(kPart / 2, 31); }},
};
// clang-format on

class ParallelZlibEncoderLarge : public ::testing::TestWithParam<Input> {};

TEST_P(ParallelZlibEncoderLarge, MakesZlibsBytesWhateverTheThreads) {
  const Bytes data = GetParam().make();
  const Bytes expected = DeflateWithZlib(data, 6);
  for (unsigned count : {1u, 2u, 8u}) {
    DeflateThreads threads(count);
    ParallelZlibEncoder e(threads, kPart);
    EXPECT_EQ(FirstDifference(Encode(e, data, {16384}), expected), -1) << count << " threads";
  }
  ZlibEncoder serial;
  EXPECT_EQ(FirstDifference(Encode(serial, data, {65536}), expected), -1) << "one thread";
}

INSTANTIATE_TEST_SUITE_P(Inputs, ParallelZlibEncoderLarge, ::testing::ValuesIn(kLarge), CaseName);

TEST(ParallelZlibEncoder, ResetBeginsAnIndependentStream) {
  const Bytes first = TextLike(3 * kPart, 40);
  const Bytes second = BinaryLike(2 * kPart + 9, 41);
  DeflateThreads threads(2);
  ParallelZlibEncoder e(threads, kPart);
  Bytes out;
  e.Write(first.data(), first.size() / 2, out);  // abandoned half way
  e.Reset();
  EXPECT_EQ(FirstDifference(Encode(e, second, {50000}), DeflateWithZlib(second, 6)), -1);
}

// Encoders of several files share the job's threads and its room for parts:
// one that finds no room parses its part itself instead of waiting, since the
// room may be held by a file that waits for it.
TEST(ParallelZlibEncoder, EncodersSharingThreadsNeverWaitForEachOther) {
  DeflateThreads threads(1);
  const Bytes inputs[] = {TextLike(9 * kPart, 50), BinaryLike(7 * kPart + 5, 51),
                          Filled(6 * kPart, 0)};
  Bytes outs[std::size(inputs)];
  std::vector<std::thread> encoders;
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    encoders.emplace_back([&, i] {
      ParallelZlibEncoder e(threads, kPart);
      outs[i] = Encode(e, inputs[i], {30000});
    });
  }
  for (std::thread& t : encoders) t.join();
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    EXPECT_EQ(FirstDifference(outs[i], DeflateWithZlib(inputs[i], 6)), -1) << "input " << i;
  }
}

}  // namespace
}  // namespace pkg::deflate
