// One zlib stream of some bytes, made by zlib itself: what the packer's
// compressed files and index must equal, and what hostile archives are built
// from.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pkgtest {

using Bytes = std::vector<std::uint8_t>;

// Level 6, zlib's default, is the packer's level.
Bytes ZlibStream(const Bytes& in, int level = Z_DEFAULT_COMPRESSION);

// The stream of piece repeated times times, without holding the whole input:
// an index far larger than the test's memory.
Bytes ZlibStreamOfRepeats(const Bytes& piece, std::size_t times, int level);

}  // namespace pkgtest
