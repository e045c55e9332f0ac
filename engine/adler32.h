// The Adler-32 checksum (RFC 1950) that ends a zlib stream, the value zlib's
// adler32() gives, computed sixteen bytes at a time where the processor has
// SSE2: every compressed byte is summed once, so zlib's byte loop showed in
// the encoder's profile.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pkg::deflate {

inline constexpr std::uint32_t kAdler32Start = 1;

// The checksum of data[0 .. size) continued from adler, the checksum of
// whatever came before it (kAdler32Start for nothing).
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

}  // namespace pkg::deflate
