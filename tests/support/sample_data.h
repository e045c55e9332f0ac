// Inputs shaped like what an archive holds, made from a seed: the tests of the
// compressors and decoders share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace pkgtest {

// Words with repeats at every distance, as in scripts and configuration.
inline std::vector<std::uint8_t> TextLike(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"the ", "archive ", "index ", "record ", "\n",
                                       "= ",   "value",    "0x1F ",  "name ",   "size ",
                                       "of ",  "{ ",       "} "};
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v;
  while (v.size() < n) {
    const char* w = kWords[rng() % std::size(kWords)];
    v.insert(v.end(), w, w + std::char_traits<char>::length(w));
  }
  v.resize(n);
  return v;
}

// Records of small integers, runs of one byte and noise, as in models and textures.
inline std::vector<std::uint8_t> BinaryLike(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v;
  while (v.size() < n) {
    switch (rng() % 4) {
      case 0:
        v.insert(v.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng()));
        break;
      case 1:
        for (int i = 0; i < 64; ++i) v.push_back(static_cast<std::uint8_t>(rng() >> 24));
        break;
      default:
        for (int i = 0; i < 32; ++i) {
          v.push_back(static_cast<std::uint8_t>(i * 4 + rng() % 3));
          v.push_back(0);
          v.push_back(static_cast<std::uint8_t>(rng() % 2));
          v.push_back(0x3F);
        }
    }
  }
  v.resize(n);
  return v;
}

}  // namespace pkgtest
