/*
 * Reads an archive through the engine's reader and keeps its raw bytes beside the decoded files,
 * so that a test can compare both. Failures are recorded as non-fatal, and the result is still
 * returned.
 */
#include "archive_read_back.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace pkgtest {

Bytes ArchiveReadBack::Stored(const pkg::IndexRecord& r) const {
  // Subtracting only after the offset is known to be in range keeps the difference from wrapping
  // below zero.
  if (r.offset > raw.size() || r.storedSize > raw.size() - r.offset) {
    ADD_FAILURE() << r.name << " lies past the archive's end";
    return {};
  }
  return Bytes(raw.begin() + r.offset, raw.begin() + r.offset + r.storedSize);
}

ArchiveReadBack ReadBack(Bytes raw, const std::vector<std::uint8_t>& key) {
  ArchiveReadBack r;
  r.raw = std::move(raw);
  pkg::TMemoryStream in;
  in.Write(r.raw.data(), r.raw.size());
  r.status = pkg::ReadArchive(in, key, r.archive);
  EXPECT_TRUE(r.status.ok()) << r.status.message();
  if (!r.status.ok()) return r;
  for (const pkg::IndexRecord& rec : r.archive.records) {
    Bytes content;
    const pkg::Status d = pkg::ReadRecordData(in, r.archive, rec, content);
    EXPECT_TRUE(d.ok()) << rec.name << ": " << d.message();
    // emplace keeps the first file of a name, and its false result exposes the second.
    EXPECT_TRUE(r.contents.emplace(rec.name, std::move(content)).second) << "twice: " << rec.name;
  }
  return r;
}

ArchiveReadBack ReadBackFile(const std::filesystem::path& path,
                             const std::vector<std::uint8_t>& key) {
  return ReadBack(ReadFile(path), key);
}

}  // namespace pkgtest
