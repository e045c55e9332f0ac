// The zlib wrapping of a deflate stream as zlib writes it at level 6: two
// header bytes (32 KiB window, default level flags), the deflate blocks,
// then the Adler-32 of the input, most significant byte first.
#pragma once

#include <cstdint>
#include <vector>

namespace pkg::deflate {

inline constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x9c};

inline void PutAdler32(std::uint32_t adler, std::vector<std::uint8_t>& out) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
}

}  // namespace pkg::deflate
