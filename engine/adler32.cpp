#include "adler32.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PKG_ADLER32_SSE2 1
#endif

namespace pkg::deflate {
namespace {

constexpr std::uint32_t kBase = 65521;  // the largest prime below 2^16
// The most bytes whose sums cannot overflow 32 bits before they are reduced
// modulo kBase (zlib's NMAX), a whole number of 16-byte blocks.
constexpr std::size_t kMaxRun = 5552;

void AddBytes(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    a += data[i];
    b += a;
  }
}

#ifdef PKG_ADLER32_SSE2
// blocks sixteen-byte blocks, at most kMaxRun bytes in all. Byte i of n adds
// itself to a and (n - i) times itself to b, besides n times the a before.
void AddBlocks(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* data, std::size_t blocks) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i sums = zero;      // the bytes so far
  __m128i previous = zero;  // sums as it stood before each block, added up
  __m128i weighted = zero;  // each block's bytes times their weights
  b += a * static_cast<std::uint32_t>(blocks * 16);
  for (std::size_t i = 0; i < blocks; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
    previous = _mm_add_epi32(previous, sums);
    sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weightsLow));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weightsHigh));
  }
  const auto total = [](__m128i v) {
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
  };
  const std::uint64_t sum = total(sums);
  a = static_cast<std::uint32_t>((a + sum) % kBase);
  b = static_cast<std::uint32_t>((b + 16 * total(previous) + total(weighted)) % kBase);
}
#endif

}  // namespace

std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
  std::uint32_t a = adler & 0xffff;
  std::uint32_t b = adler >> 16;
  while (size > 0) {
    std::size_t run = size < kMaxRun ? size : kMaxRun;
#ifdef PKG_ADLER32_SSE2
    const std::size_t blocks = run / 16;
    AddBlocks(a, b, data, blocks);
    data += blocks * 16;
    size -= blocks * 16;
    run -= blocks * 16;
#endif
    AddBytes(a, b, data, run);
    data += run;
    size -= run;
    a %= kBase;
    b %= kBase;
  }
  return b << 16 | a;
}

}  // namespace pkg::deflate
