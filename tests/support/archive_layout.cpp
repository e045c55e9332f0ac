/*
 * Builds archive bytes in memory for tests. PiecesOf turns files into a data area with matching
 * records, and Assemble joins header, data and sealed index; a caller may alter the pieces in
 * between, and nothing here checks that they still agree.
 */
#include "archive_layout.h"

#include "zlib_stream.h"

namespace pkgtest {

Bytes IndexOf(const std::vector<pkg::IndexRecord>& records) {
  Bytes index;
  for (const pkg::IndexRecord& r : records) pkg::AppendIndexRecord(index, r);
  return index;
}

Bytes Assemble(const ArchivePieces& p) {
  const auto header = pkg::MakeHeader(p.type, p.compression == 1,
                                      static_cast<std::uint32_t>(pkg::kHeaderSize + p.data.size()));
  Bytes out(header.begin(), header.end());
  // MakeHeader takes only a yes or no, so the raw field is written over its result; a compression
  // of 7 thus reaches the archive as 7.
  pkg::PutU32LE(out.data() + pkg::kHeaderCompressionOffset, p.compression);
  out.insert(out.end(), p.data.begin(), p.data.end());
  pkg::SealedIndex sealed = pkg::SealIndex(p.rawIndex ? *p.rawIndex : IndexOf(p.records), p.key);
  if (p.indexSize) sealed.indexSize = *p.indexSize;
  const Bytes trailer = pkg::TrailerBytes(sealed);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

ArchivePieces PiecesOf(const std::vector<ArchiveFile>& files, bool compressed) {
  ArchivePieces p;
  p.compression = compressed ? 1 : 0;
  for (const ArchiveFile& f : files) {
    const Bytes stored = compressed ? ZlibStream(f.content) : f.content;
    // The offset is taken before the data is appended: stored sizes of 10 and 5 give offsets 24
    // and 34.
    p.records.push_back({f.name, static_cast<std::uint32_t>(pkg::kHeaderSize + p.data.size()),
                         static_cast<std::uint32_t>(f.content.size()),
                         static_cast<std::uint32_t>(stored.size())});
    p.data.insert(p.data.end(), stored.begin(), stored.end());
  }
  return p;
}

}  // namespace pkgtest
