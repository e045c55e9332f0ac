#include "adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pkg::deflate {
namespace {

std::uint32_t ZlibAdler(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(adler32(adler, data, static_cast<uInt>(size)));
}

std::vector<std::uint8_t> Bytes(const std::string& kind, std::size_t size) {
  std::vector<std::uint8_t> v(size);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < size; ++i) {
    if (kind == "ff") v[i] = 0xff;  // the largest sums: overflow shows first here
    if (kind == "random") v[i] = static_cast<std::uint8_t>(rng());
    if (kind == "ramp") v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  }
  return v;
}

// Sizes around the 16-byte blocks and the runs summed before reducing
// (5552 bytes), from offsets that leave the blocks unaligned, in one call and
// cut in two at a point that is not on a block.
TEST(Adler32Test, GivesZlibsChecksumForAnySizeOffsetAndCut) {
  const std::size_t kSizes[] = {0, 1, 15, 16, 17, 5551, 5552, 5553, 3 * 5552 + 7, 200003};
  for (const std::string kind : {"zeros", "ff", "random", "ramp"}) {
    const auto data = Bytes(kind, 200003 + 3);
    for (const std::size_t size : kSizes) {
      for (const std::size_t offset : {0, 1, 3}) {
        SCOPED_TRACE(kind + " size " + std::to_string(size) + " offset " + std::to_string(offset));
        const std::uint8_t* p = data.data() + offset;
        EXPECT_EQ(Adler32(kAdler32Start, p, size), ZlibAdler(1, p, size));
        const std::size_t cut = size / 3 + 5 < size ? size / 3 + 5 : size;
        EXPECT_EQ(Adler32(Adler32(kAdler32Start, p, cut), p + cut, size - cut),
                  ZlibAdler(1, p, size));
      }
    }
  }
}

// A checksum carried in with both halves at their largest still sums right.
TEST(Adler32Test, ContinuesFromAnyChecksum) {
  const auto data = Bytes("ff", 20000);
  for (const std::uint32_t adler : {0u, 1u, 0xfff0fff0u, 0x0001fff0u, 0xfff00001u}) {
    SCOPED_TRACE(adler);
    EXPECT_EQ(Adler32(adler, data.data(), data.size()), ZlibAdler(adler, data.data(), data.size()));
  }
}

}  // namespace
}  // namespace pkg::deflate
