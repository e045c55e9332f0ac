// An archive read back with the engine's reader: its records, and every
// record's file by name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pkg_reader.h"

namespace pkgtest {

using Bytes = std::vector<std::uint8_t>;

struct ArchiveReadBack {
  pkg::Status status;  // of reading the header and the index
  pkg::PkgArchive archive;
  Bytes raw;                              // the archive's bytes
  std::map<std::string, Bytes> contents;  // every record's file, by its code page 936 name

  // The record's bytes as they lie in the archive: as they are, or a zlib stream.
  Bytes Stored(const pkg::IndexRecord& r) const;
};

// A header or index that cannot be read, a file that cannot be, or a name
// given twice fails the test.
ArchiveReadBack ReadBack(Bytes raw, const std::vector<std::uint8_t>& key);
ArchiveReadBack ReadBackFile(const std::filesystem::path& path,
                             const std::vector<std::uint8_t>& key);

}  // namespace pkgtest
