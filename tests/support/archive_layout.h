// Archives laid out byte by byte in memory: sound ones as the packer writes
// them, and hostile ones with any header field, data area, index or trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg_format.h"
#include "pkg_index.h"

namespace pkgtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Game1Key() {
  return {pkg::kGame1Key.begin(), pkg::kGame1Key.end()};
}

// The pieces of an archive; the header's trailer offset is 24 plus the data
// area's length, as the packer writes it.
struct ArchivePieces {
  std::int32_t type = 1;
  std::uint32_t compression = 0;  // the header's field, written as it is
  Bytes data;                     // the data area, from offset 24
  std::vector<pkg::IndexRecord> records;
  std::optional<Bytes> rawIndex;           // sealed instead of the records' index
  std::optional<std::uint32_t> indexSize;  // stored instead of the real index size
  Bytes key = Game1Key();
};

// The index bytes of the records, before sealing.
Bytes IndexOf(const std::vector<pkg::IndexRecord>& records);

Bytes Assemble(const ArchivePieces& pieces);

struct ArchiveFile {
  std::string name;  // code page 936 bytes, "\data\a.bin"
  Bytes content;
};

// The files back to back from offset 24, each as it is or as its own
// default-level zlib stream, as the packer lays them out.
ArchivePieces PiecesOf(const std::vector<ArchiveFile>& files, bool compressed);

}  // namespace pkgtest
