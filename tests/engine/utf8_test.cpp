// The strict UTF-8 decoder: every sequence that is not the one shortest form
// of a scalar value is refused, alone and between sound text, and every
// boundary of the encoding decodes to its code point and encodes back to the
// same bytes.
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pkg {
namespace {

struct HostileSequence {
  std::string_view bytes;
  const char* what;
};

// clang-format off
const HostileSequence kHostileSequences[] = {
    {"\xC0\x80", "overlong 2-byte U+0000"},
    {"\xC1\xBF", "overlong 2-byte U+007F"},
    {"\xE0\x80\x80", "overlong 3-byte U+0000"},
    {"\xE0\x9F\xBF", "overlong 3-byte U+07FF"},
    {"\xF0\x80\x80\x80", "overlong 4-byte U+0000"},
    {"\xF0\x8F\xBF\xBF", "overlong 4-byte U+FFFF"},
    {"\xED\xA0\x80", "surrogate U+D800, the first high one"},
    {"\xED\xAF\xBF", "surrogate U+DBFF, the last high one"},
    {"\xED\xB0\x80", "surrogate U+DC00, the first low one"},
    {"\xED\xBF\xBF", "surrogate U+DFFF, the last low one"},
    {"\xED\xA0\xBD\xED\xB8\x80", "a surrogate pair, as CESU-8 writes U+1F600"},
    {"\xF4\x90\x80\x80", "U+110000, past the last code point"},
    {"\xF5\x80\x80\x80", "lead byte F5"},
    {"\xF7\xBF\xBF\xBF", "lead byte F7"},
    {"\xF8\x88\x80\x80\x80", "lead byte F8, a 5-byte form"},
    {"\xFC\x84\x80\x80\x80\x80", "lead byte FC, a 6-byte form"},
    {"\xFE", "byte FE"},
    {"\xFF", "byte FF"},
    {"\x80", "lone continuation byte 80"},
    {"\xBF", "lone continuation byte BF"},
    {"\xC3\xA9\xA9", "continuation byte after a whole character"},
    {"\xC3" "a", "2-byte lead followed by ASCII"},
    {"\xE4\xB8" "a", "3-byte lead, one continuation, then ASCII"},
    {"\xF0\x9F\x98" "a", "4-byte lead, two continuations, then ASCII"},
    {"\xE4" "\xC3\xA9", "3-byte lead followed by a new lead"},
};
// clang-format on

class Utf8Hostile : public testing::TestWithParam<HostileSequence> {};

TEST_P(Utf8Hostile, IsRefusedAloneAndBetweenSoundText) {
  const HostileSequence& c = GetParam();
  std::u32string out;
  EXPECT_FALSE(DecodeUtf8(c.bytes, out)) << c.what;
  const std::string between = "a\xE6\x95\xB0" + std::string(c.bytes) + "b";
  EXPECT_FALSE(DecodeUtf8(between, out)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Hostile, testing::ValuesIn(kHostileSequences));

struct Boundary {
  std::string_view bytes;
  char32_t c;
};

// clang-format off
const Boundary kBoundaries[] = {
    {std::string_view("\x00", 1), 0x0000},
    {"\x7F", 0x007F},
    {"\xC2\x80", 0x0080},
    {"\xDF\xBF", 0x07FF},
    {"\xE0\xA0\x80", 0x0800},
    {"\xED\x9F\xBF", 0xD7FF},
    {"\xEE\x80\x80", 0xE000},
    {"\xEF\xBF\xBF", 0xFFFF},
    {"\xF0\x90\x80\x80", 0x10000},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF},
};
// clang-format on

TEST(Utf8Boundaries, EachDecodesToItsCodePointAndEncodesBackToTheSameBytes) {
  for (const Boundary& b : kBoundaries) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(b.c));
    std::u32string out;
    ASSERT_TRUE(DecodeUtf8(b.bytes, out));
    EXPECT_EQ(out, std::u32string(1, b.c));
    std::string back;
    EncodeUtf8(b.c, back);
    EXPECT_EQ(back, b.bytes);
    // Between other characters, nothing is lost or merged.
    ASSERT_TRUE(DecodeUtf8("a" + std::string(b.bytes) + "\xE6\x95\xB0", out));
    EXPECT_EQ(out, (std::u32string{U'a', b.c, 0x6570}));
  }
}

// Every character of two bytes or more, cut after each of its bytes but the
// last, at the end of the text: the decoder must not read past it.
TEST(Utf8Boundaries, EverySequenceCutShortIsRefused) {
  for (const Boundary& b : kBoundaries) {
    for (std::size_t keep = 1; keep < b.bytes.size(); ++keep) {
      SCOPED_TRACE(testing::Message()
                   << "U+" << std::hex << static_cast<unsigned>(b.c) << ", " << keep << " bytes");
      std::u32string out;
      EXPECT_FALSE(DecodeUtf8(b.bytes.substr(0, keep), out));
      EXPECT_FALSE(DecodeUtf8("ab" + std::string(b.bytes.substr(0, keep)), out));
    }
  }
}

TEST(Utf8Boundaries, EmptyTextDecodesToNothing) {
  std::u32string out = U"stale";
  EXPECT_TRUE(DecodeUtf8("", out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace pkg
