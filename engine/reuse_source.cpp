/*
 * Tells whether a source file still has exactly the bytes that a record of an older archive
 * unpacks to. Open reads that archive's index, drops the records it cannot rely on and leaves the
 * rest sorted by name; Find searches them and gives the position that Compare takes. A ReuseReader
 * opens the archive again for itself and inflates a record piece by piece beside the source: Begin
 * first, Feed for each run of bytes in file order, End after the last. Trouble in the older
 * archive only loses the reuse, while trouble reading the source is thrown.
 */
#include "reuse_source.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "deflate_decoder.h"
#include "file_stream.h"
#include "pkg_reader.h"
#include "zlib_inflate.h"

namespace pkg {
namespace {

// The older archive's stored bytes are read in pieces of this size.
constexpr std::size_t kPiece = 256 << 10;

}  // namespace

// Null means nothing can be reused, with the reason in why. A source that is returned may still
// hold no records, if each one was dropped. Of the exceptions the listing may raise, only
// std::bad_alloc becomes a reason; others pass to the caller.
std::unique_ptr<ReuseSource> ReuseSource::Open(Platform& platform, const std::string& path,
                                               std::span<const std::uint8_t> key, std::string& why,
                                               const std::atomic<bool>* stop) {
  const std::string at = "the archive at " + Quoted(path);
  if (platform.KindOf(path) != PathKind::kFile) {
    why = "there is no archive at " + Quoted(path);
    return nullptr;
  }
  std::unique_ptr<PlatformFile> file;
  if (Status s = platform.OpenForReading(path, file); !s.ok()) {
    why = at + " cannot be read: " + s.message();
    return nullptr;
  }
  std::unique_ptr<ReuseSource> source(new ReuseSource);
  source->path_ = path;
  // Taken through the handle the index is then read from, so stamp and records describe the same
  // file even if the path is replaced meanwhile.
  if (Status s = file->Stamp(source->stamp_); !s.ok()) {
    (void)file->Close();
    why = at + " cannot be read: " + s.message();
    return nullptr;
  }
  if (source->stamp_.size < kHeaderSize + kTrailerFixedSize) {
    (void)file->Close();
    why = at + " is too short to be an archive";
    return nullptr;
  }
  TPlatformFileStream in(std::move(file), stop);

  // Records with a fault of their own are left out; a fault of the archive
  // as a whole leaves nothing to reuse.
  std::vector<bool> faulty;
  std::optional<std::string> problem;
  std::uint64_t nameBytes = 0;
  bool tooMany = false;
  auto& records = source->records_;
  const std::vector<std::uint8_t> keys[] = {{key.begin(), key.end()}};
  PkgArchive archive;
  Inspection inspection;
  try {
    inspection = ListArchive(
        in, keys, archive,
        [&](const ArchiveProblem& p) {
          // faulty grows in step with records, so one number indexes both. Anything else counts
          // against the archive as a whole, and the first such message is kept.
          if (p.record != ArchiveProblem::kNoRecord && p.record < faulty.size())
            faulty[p.record] = true;
          else if (!problem)
            problem = p.message;
          return true;
        },
        [&](std::size_t i, const IndexRecord& r) {
          if (archive.header.compression != 1) {
            return false;
          }
          nameBytes += r.name.size();
          if (i >= kMaxIndexRecords || nameBytes > kMaxIndexNameBytes) {
            tooMany = true;
            return false;
          }
          records.push_back(r);
          faulty.push_back(false);
          return true;
        });
  } catch (const std::bad_alloc&) {
    why = "there is no memory left to read the index of " + Quoted(path);
    return nullptr;
  }
  (void)in.Close();
  if (!inspection.trailerRead) {
    why = at + " is damaged: " + problem.value_or("it cannot be read");
    return nullptr;
  }
  if (inspection.key < 0) {
    why = at + " does not open with this key";
    return nullptr;
  }
  if (!inspection.digestMatches) {
    why = at + " is damaged: the digest of its index does not match";
    return nullptr;
  }
  // This and tooMany are tested before indexRead: the record callback refuses records for these
  // two reasons, and the message should name them rather than damage.
  if (archive.header.compression == 0) {
    why = at + " is stored without compression";
    return nullptr;
  }
  if (tooMany) {
    why = at + " holds more records than are kept for reuse";
    return nullptr;
  }
  if (!inspection.indexRead) {
    why = at + " is damaged: " + problem.value_or("its index cannot be read in full");
    return nullptr;
  }

  // Records that share bytes with another, or a name, are not reused: only
  // the record's own bytes would otherwise tell which file they belong to.
  const std::size_t n = records.size();
  // Numbers are sorted instead of records, so that faulty, which goes by index order, stays valid
  // through both sorts.
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  auto end = [&](std::uint32_t i) {
    return static_cast<std::uint64_t>(records[i].offset) + records[i].storedSize;
  };
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return records[a].offset != records[b].offset ? records[a].offset < records[b].offset : a < b;
  });
  std::uint64_t reach = 0;  // the furthest end of the records so far
  std::uint32_t owner = kNone;
  for (std::uint32_t i : order) {
    // A record outside the data area, already left out, overlaps nothing.
    if (faulty[i]) continue;
    if (records[i].storedSize < kMinZlibStream) {
      faulty[i] = true;
      continue;
    }
    // Records at 100-200, 150-160 and 180-220: the second starts below reach 200, so it and the
    // first are dropped; the third also starts below 200, is dropped and becomes the owner with
    // reach 220. One starting at 220 is kept.
    if (records[i].offset < reach) {
      faulty[i] = true;
      if (owner != kNone) faulty[owner] = true;
    }
    if (end(i) > reach) {
      reach = end(i);
      owner = i;
    }
  }
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return records[a].name < records[b].name; });
  for (std::size_t k = 1; k < n; ++k) {
    // Faulty records take part too, so a sound record that shares its name with a faulty one is
    // dropped as well.
    if (records[order[k]].name == records[order[k - 1]].name)
      faulty[order[k]] = faulty[order[k - 1]] = true;
  }
  std::vector<IndexRecord> kept;
  kept.reserve(n);
  // order is by name now, which Find's binary search depends on. From here a record's number is
  // its place in this list, not in the archive's index.
  for (std::uint32_t i : order)
    if (!faulty[i]) kept.push_back(std::move(records[i]));
  records = std::move(kept);
  return source;
}

std::uint32_t ReuseSource::Find(std::string_view name936) const {
  const auto it = std::lower_bound(
      records_.begin(), records_.end(), name936,
      [](const IndexRecord& r, std::string_view name) { return std::string_view(r.name) < name; });
  if (it == records_.end() || it->name != name936) return kNone;
  return static_cast<std::uint32_t>(it - records_.begin());
}

ReuseReader::ReuseReader(Platform& platform, const ReuseSource& source)
    : platform_(platform), source_(source) {}

ReuseReader::~ReuseReader() {
  Close();
}

// Opens the archive on first need. A failure is remembered, so later records do not try again;
// after a plain Close the next call reopens it.
PlatformFile* ReuseReader::Archive() {
  if (!file_ && !openFailed_) {
    if (!platform_.OpenForReading(source_.Path(), file_).ok()) {
      file_.reset();
      openFailed_ = true;
    }
  }
  return file_.get();
}

void ReuseReader::Close() {
  if (file_) (void)file_->Close();
  file_.reset();
}

// Must come before Feed and End for each record: it clears what the last one left, a failure
// included. The decoder and the input buffer are made once and kept.
bool ReuseReader::Begin(const IndexRecord& record) {
  if (!Archive()) return false;
  if (!decoder_) {
    decoder_ = std::make_unique<DeflateDecoder>(kPiece);
    in_.resize(kPiece);
  }
  decoder_->Reset();
  pending_ = {};
  next_ = record.offset;
  end_ = next_ + record.storedSize;
  storedSize_ = record.storedSize;
  failed_ = false;
  return true;
}

// Reads the next piece of the stored bytes; false when none is left or the
// older archive cannot be read.
bool ReuseReader::Pull() {
  if (next_ >= end_) return false;
  // A record of 600 KiB comes in as 256, 256 and 88 KiB, never reading into the next record's
  // bytes.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), end_ - next_));
  std::size_t got = 0, total = 0;
  // Compare moves the position to read the checksum, so each piece seeks to its own start.
  if (!file_->Seek(next_).ok()) return false;
  while (total < want) {
    if (!file_->Read(in_.data() + total, want - total, got).ok() || got == 0) return false;
    total += got;
  }
  next_ += total;
  pending_ = std::span<const std::uint8_t>(in_.data(), total);
  return true;
}

// Decodes more of the stream; false when it fails, or needs stored bytes
// that are not there.
bool ReuseReader::Step() {
  if (pending_.empty() && !Pull()) return false;
  return decoder_->Decode(pending_) != DeflateDecoder::Result::kFailed;
}

bool ReuseReader::Feed(std::span<const std::uint8_t> bytes) {
  while (!failed_ && !bytes.empty()) {
    // Output is looked at before Ended, since a finished stream may still have decoded bytes to
    // hand out. What exceeds bytes stays for the next Feed.
    const auto out = decoder_->Output();
    if (!out.empty()) {
      const std::size_t n = std::min(out.size(), bytes.size());
      if (std::memcmp(out.data(), bytes.data(), n) != 0) return failed_ = true, false;
      decoder_->Consume(n);
      bytes = bytes.subspan(n);
      continue;
    }
    if (decoder_->Ended()) return failed_ = true, false;  // the stream gives less
    if (!Step()) return failed_ = true, false;
  }
  return !failed_;
}

// After the file's last byte: the stream must end here, with no stored byte
// left after it.
bool ReuseReader::End() {
  while (!failed_ && !decoder_->Ended()) {
    // With every file byte matched, the decoder may still have to read the stream's closing part,
    // so it is stepped on; any output now is surplus.
    if (!decoder_->Output().empty()) return false;  // the stream gives more than the file
    if (!Step()) return false;
  }
  return !failed_ && decoder_->Output().empty() && decoder_->StreamSize() == storedSize_;
}

// When same is false, the caller can go on from the result: either the first held bytes of the
// file are in buffer, all of it if atEnd, or held is 0 and source is back at its start.
ReuseComparison ReuseReader::Compare(std::uint32_t r, PlatformFile& source,
                                     std::span<std::uint8_t> buffer, bool sizeIsEnd,
                                     const std::function<void()>& checkStop) {
  const IndexRecord& record = source_.Record(r);
  auto read = [&](std::uint8_t* into, std::size_t room) {
    checkStop();
    std::size_t got = 0;
    if (Status s = source.Read(into, room, got); !s.ok()) throw EStreamError(s.message());
    return got;
  };

  ReuseComparison c;
  bool ended = false;
  while (c.held < buffer.size()) {
    const std::size_t got = read(buffer.data() + c.held, buffer.size() - c.held);
    c.held += got;
    // With sizeIsEnd, reaching the recorded size counts as the end and saves the read that would
    // return nothing. A file that just fills the buffer is not known to have ended, and takes the
    // path for larger ones.
    if (got == 0 || (sizeIsEnd && c.held == record.size && c.held < buffer.size())) {
      ended = true;
      break;
    }
  }
  if (ended) {
    c.atEnd = true;
    if (c.held != record.size || !Begin(record)) return c;
    // Most changed files show in their checksum, without inflating anything.
    std::uint8_t stored[4];
    std::size_t got = 0;
    if (!file_->Seek(end_ - 4).ok() || !file_->Read(stored, 4, got).ok() || got != 4) return c;
    // A zlib stream ends with the Adler-32 of its unpacked data, high byte first: for the single
    // byte 'a' it is 0x00620062, stored as 00 62 00 62.
    const auto adler = static_cast<std::uint32_t>(adler32(1, buffer.data(), uInt(c.held)));
    if (adler != (std::uint32_t{stored[0]} << 24 | std::uint32_t{stored[1]} << 16 |
                  std::uint32_t{stored[2]} << 8 | stored[3]))
      return c;
    // Different contents can share a checksum, so a match is still confirmed byte by byte.
    c.same = Feed(buffer.first(c.held)) && End();
    return c;
  }

  // Larger than the buffer: compared as it is read, then read again from its
  // start if it differs.
  bool same = Begin(record) && Feed(buffer);
  std::uint64_t total = c.held;
  while (same) {
    const std::size_t got = read(buffer.data(), buffer.size());
    if (got == 0) break;
    total += got;
    same = Feed(buffer.first(got));
    if (sizeIsEnd && total == record.size && got < buffer.size()) break;
  }
  if (same && total == record.size && End()) {
    c.same = true;
    return c;
  }
  if (Status s = source.Seek(0); !s.ok()) throw EStreamError(s.message());
  c.held = 0;
  return c;
}

}  // namespace pkg
