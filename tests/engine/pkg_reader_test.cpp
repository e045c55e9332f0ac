// Reading archives back: archives are laid out here byte by byte (header, data
// area, sealed trailer) in memory, then read with the engine's reader. The
// hostile archives each break one rule of the layout; every one must be refused
// with a message that names the problem and where it sits, and none may crash.
#include "pkg_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_layout.h"
#include "md5.h"
#include "pkg_format.h"
#include "pkg_index.h"
#include "streams.h"
#include "zlib_stream.h"

namespace pkg {
namespace {

using Bytes = std::vector<std::uint8_t>;
using pkgtest::ArchiveFile;
using pkgtest::ArchivePieces;
using pkgtest::Assemble;
using pkgtest::IndexOf;
using pkgtest::PiecesOf;
using pkgtest::ZlibStream;

// The first game's key as a vector, the form that Read, Fits and Inspect take. It is eight bytes
// long, which is why the nine-byte key in the key tests stops agreeing with it at byte 8.
const Bytes kKey(kGame1Key.begin(), kGame1Key.end());
// What zlib makes of no input: a 2-byte header, an empty deflate block and the 4-byte Adler-32,
// which is 1 for nothing. These 8 bytes are the least a compressed file takes in the data area,
// and the tests on empty files and record limits count with that.
const Bytes kEmptyZlibStream = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Compressible but not trivially: runs of zeros between counting bytes.
Bytes Sample(std::size_t size, std::uint32_t seed) {
  // Bytes 0 to 6 of each 21 stay zero and the other 14 count up. With seed 13, byte 7 is 7 * 13 =
  // 91. Adding i >> 9 shifts the pattern every 512 bytes, so a piece read twice or out of place
  // does not pass for the right one. The result depends on size and seed alone, so a test can
  // build the same content again.
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = (i / 7) % 3 == 0 ? 0 : static_cast<std::uint8_t>(i * seed + (i >> 9));
  return out;
}

// The two vectors must be different objects: growing out may move its bytes, which would leave
// iterators into more dangling if both were the same.
void Append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// The layout of the reader's own tests: type 5, sealed with the first game's key.
ArchivePieces Parts() {
  ArchivePieces p;
  p.type = 5;
  return p;
}

// Lays the files out as the packer does: back to back from offset 24, each as
// is or as its own default-level zlib stream.
Bytes BuildArchive(const std::vector<ArchiveFile>& files, bool compressed, std::int32_t type = 1) {
  // PiecesOf works out the records, the data and the compression flag; the type is set afterwards
  // because it has no bearing on the layout.
  ArchivePieces p = PiecesOf(files, compressed);
  p.type = type;
  return Assemble(p);
}

// Each call copies the bytes into a stream of its own, so no earlier read can leave a position
// behind that this one would depend on.
Status Read(const Bytes& bytes, PkgArchive& archive, const Bytes& key = kKey) {
  TMemoryStream in;
  in.Data() = bytes;
  return ReadArchive(in, key, archive);
}

// Asks whether the key fits without reading the records. The hostile cases compare this answer
// with that of Read to tell damage to the header or trailer from damage inside a correctly sealed
// index.
bool Fits(const Bytes& bytes, const Bytes& key) {
  TMemoryStream in;
  in.Data() = bytes;
  return KeyFitsArchive(in, key);
}

// The archive must come from an earlier Read of the same bytes: its header says whether the data
// is compressed and where the data area ends. The stream is a fresh one, so the record's own
// offset has to place the read.
Status ReadData(const Bytes& bytes, const PkgArchive& archive, const IndexRecord& record,
                Bytes& content) {
  TMemoryStream in;
  in.Data() = bytes;
  return ReadRecordData(in, archive, record, content);
}

// ---------------------------------------------------------------------------
// Round trips

class ReadArchiveRoundTripTest : public testing::TestWithParam<bool> {};

// Runs twice, once with the files stored as is and once compressed. The files cover a name with
// bytes outside ASCII, an empty file between others, one too large for a single buffer, and two
// with equal content that must still get separate data.
TEST_P(ReadArchiveRoundTripTest, EveryFileComesBackWithItsNameSizeAndContent) {
  const bool compressed = GetParam();
  const std::vector<ArchiveFile> files = {
      {"\\a.txt", ToBytes("hello")},
      {"\\\xCA\xFD\xBE\xDD\\b.bin", Sample(3000, 13)},  // "\数据\b.bin"
      {"\\empty", {}},
      {"\\sub\\big.dat", Sample(200000, 7)},  // beyond one 64 KiB buffer
      {"\\sub\\copy.txt", ToBytes("hello")},  // same content, stored again
  };
  // A negative type shows that the field survives as a signed number.
  const Bytes bytes = BuildArchive(files, compressed, -7);

  PkgArchive archive;
  const Status s = Read(bytes, archive);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(archive.fileSize, bytes.size());
  EXPECT_EQ(archive.header.type, -7);
  EXPECT_EQ(archive.header.compression, compressed ? 1u : 0u);
  EXPECT_EQ(archive.header.constant, kHeaderConstant);
  ASSERT_EQ(archive.records.size(), files.size());

  // Follows the data from file to file. Stored as is, the offsets are 24, 29, 3029, 3029 and
  // 203029, with the trailer at 203034; the empty file shares its offset with the one after it.
  std::uint32_t expectedOffset = kHeaderSize;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const IndexRecord& r = archive.records[i];
    // Counts from 1, as the reader's messages do.
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(r.name, files[i].name);
    EXPECT_EQ(r.offset, expectedOffset);
    EXPECT_EQ(r.size, files[i].content.size());
    // Compressed sizes depend on zlib, so they are not compared directly. They are still checked
    // through the running offset, which must land on the next record and at last on the trailer.
    if (!compressed) {
      EXPECT_EQ(r.storedSize, r.size);
    }
    expectedOffset += r.storedSize;

    Bytes content = {0xEE};  // stale content must be replaced, not appended to
    const Status d = ReadData(bytes, archive, r, content);
    ASSERT_TRUE(d.ok()) << d.message();
    EXPECT_TRUE(content == files[i].content);
  }
  // The trailer begins right where the last file's data ends, with no padding between.
  EXPECT_EQ(archive.header.trailerOffset, expectedOffset);
  // The size in the trailer is that of the index before compression, so writing the records out
  // again must give exactly as many bytes.
  EXPECT_EQ(archive.indexSize, IndexOf(archive.records).size());
}

// Names the two runs Stored and Compressed in place of the numbers 0 and 1.
INSTANTIATE_TEST_SUITE_P(StoredAndCompressed, ReadArchiveRoundTripTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Compressed" : "Stored";
                         });

// The record's offset equals the trailer offset here. A check that wanted each record to begin
// strictly before the trailer would wrongly refuse it.
TEST(ReadArchiveEdgeTest, OneEmptyFileStoredAsIsTakesNoDataBytes) {
  const Bytes bytes = BuildArchive({{"\\e", {}}}, false);
  PkgArchive archive;
  const Status s = Read(bytes, archive);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(archive.header.trailerOffset, 24u);
  ASSERT_EQ(archive.records.size(), 1u);
  EXPECT_EQ(archive.records[0].offset, 24u);
  EXPECT_EQ(archive.records[0].size, 0u);
  EXPECT_EQ(archive.records[0].storedSize, 0u);
  // Filled beforehand, so an empty result shows that the call cleared the vector and did not just
  // leave it alone.
  Bytes content = {1, 2, 3};
  ASSERT_TRUE(ReadData(bytes, archive, archive.records[0], content).ok());
  EXPECT_TRUE(content.empty());
}

TEST(ReadArchiveEdgeTest, OneEmptyFileCompressedTakesTheEightBytesOfAnEmptyStream) {
  const Bytes bytes = BuildArchive({{"\\e", {}}}, true);
  // Checks the builder before the reader: the 8-byte sizes expected below hold only if an empty
  // file really is stored as this stream.
  ASSERT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 32), kEmptyZlibStream);

  PkgArchive archive;
  const Status s = Read(bytes, archive);
  ASSERT_TRUE(s.ok()) << s.message();
  // 24 bytes of header and 8 of stream put the trailer at 32.
  EXPECT_EQ(archive.header.trailerOffset, 32u);
  ASSERT_EQ(archive.records.size(), 1u);
  EXPECT_EQ(archive.records[0].offset, 24u);
  EXPECT_EQ(archive.records[0].size, 0u);
  EXPECT_EQ(archive.records[0].storedSize, 8u);
  Bytes content = {1, 2, 3};
  const Status d = ReadData(bytes, archive, archive.records[0], content);
  ASSERT_TRUE(d.ok()) << d.message();
  EXPECT_TRUE(content.empty());
}

TEST(ReadArchiveEdgeTest, ArchiveWithoutRecordsReadsAsEmpty) {
  PkgArchive archive;
  // Without records the index has size 0, yet its compressed form is still a full empty zlib
  // stream of 8 bytes. "No records" and "no compressed index" are thus different cases, and the
  // second is among the hostile ones.
  const Status s = Read(BuildArchive({}, true), archive);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(archive.header.trailerOffset, 24u);
  EXPECT_EQ(archive.indexSize, 0u);
  EXPECT_TRUE(archive.records.empty());
  EXPECT_EQ(archive.compressedIndexSize, kEmptyZlibStream.size());
}

// ---------------------------------------------------------------------------
// Keys

TEST(ReadArchiveKeyTest, OnlyTheKeyThatSealedTheIndexOpensIt) {
  // The one file compresses to 13 bytes, so the trailer lies at 24 + 13 = 37. That is the offset
  // the refusals below must name.
  const Bytes bytes = BuildArchive({{"\\a.txt", ToBytes("hello")}}, true);
  const Bytes game2(kGame2Key.begin(), kGame2Key.end());
  // Differs from the right key in one bit, which alters just one byte in every eight of the
  // unscrambled index. Even that must change the digest.
  Bytes lastByteOff = kKey;
  lastByteOff.back() ^= 0x01;
  Bytes longer = kKey;
  longer.push_back(0x00);  // a 9-byte key cycles differently from byte 8 on

  EXPECT_TRUE(Fits(bytes, kKey));
  const struct {
    const char* what;
    Bytes key;
  } kWrongKeys[] = {
      {"other game's key", game2},
      {"last byte differs", lastByteOff},
      {"one byte longer", longer},
      {"first byte only", {kKey[0]}},
  };
  for (const auto& c : kWrongKeys) {
    SCOPED_TRACE(c.what);
    PkgArchive archive;
    const Status s = Read(bytes, archive, c.key);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find("does not match this key"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("offset 37"), std::string::npos) << s.message();
    // Both ways in must agree on each wrong key.
    EXPECT_FALSE(Fits(bytes, c.key));
  }
}

// A key is cycled over the index by i % key.size(), which would divide by zero for an empty key.
// Both calls must therefore turn it away with a failure.
TEST(ReadArchiveKeyTest, EmptyKeyIsRefused) {
  const Bytes bytes = BuildArchive({{"\\a.txt", ToBytes("hello")}}, false);
  PkgArchive archive;
  EXPECT_FALSE(Read(bytes, archive, Bytes{}).ok());
  EXPECT_FALSE(Fits(bytes, Bytes{}));
}

// ---------------------------------------------------------------------------
// Hostile archives for ReadArchive

// Two stored files: "hello" at 24 and 00 01 02 at 29; the trailer at 32.
ArchivePieces GoodParts() {
  // The fields of a record are name, offset, size and stored size. The two records use up the data
  // area exactly, 24 + 5 = 29 and 29 + 3 = 32, so any one change to them breaks a single rule of
  // the layout.
  ArchivePieces p = Parts();
  p.data = {'h', 'e', 'l', 'l', 'o', 0, 1, 2};
  p.records = {{"\\a.txt", 24, 5, 5}, {"\\sub\\b.bin", 29, 3, 3}};
  return p;
}

Bytes Good() {
  return Assemble(GoodParts());
}

// The data area keeps its 8 bytes and the trailer stays at 32 whatever the records claim. The
// index is sealed properly, so a refusal comes from the records and not from the digest.
Bytes WithIndex(const std::vector<IndexRecord>& records) {
  ArchivePieces p = GoodParts();
  p.records = records;
  return Assemble(p);
}

// Changes just the size claimed in the trailer. The compressed index and its digest are untouched,
// so the key still fits and the mismatch shows when the index is inflated.
Bytes WithIndexSize(std::uint32_t size) {
  ArchivePieces p = GoodParts();
  p.indexSize = size;
  return Assemble(p);
}

// Takes the bytes of the index before compression. They are then compressed and sealed like a good
// index, so that the damage is met only when the bytes are split into records.
Bytes WithRawIndex(Bytes index) {
  ArchivePieces p = GoodParts();
  p.rawIndex = std::move(index);
  return Assemble(p);
}

// The good data area with a trailer sealed around any bytes as the compressed
// index: the digest fits them, whatever they are.
Bytes WithSealedRaw(std::uint32_t indexSize, const Bytes& compressed) {
  const ArchivePieces p = GoodParts();
  // The trailer offset is 24 + 8 = 32, for the header and the 8 bytes of data in GoodParts. It has
  // to change along with that data.
  const auto header = MakeHeader(p.type, false, 32);
  Bytes out(header.begin(), header.end());
  Append(out, p.data);
  SealedIndex sealed;
  sealed.indexSize = indexSize;
  // The digest is taken of the compressed bytes before they are scrambled below. The reader
  // compares it with the unscrambled bytes, so taking it afterwards would make the right key look
  // wrong.
  const std::string text = MD5DigestText(MD5Bytes(compressed.data(), compressed.size()));
  // The digest is stored as text, each character XORed with one fixed mask and not with the key.
  for (std::size_t i = 0; i < kDigestTextSize; ++i)
    sealed.maskedDigest[i] = static_cast<std::uint8_t>(text[i]) ^ kDigestMask;
  sealed.scrambledIndex = compressed;
  // XOR with the key, repeated from its start every p.key.size() bytes. Doing the same once more
  // with the same key gives the compressed bytes back. An empty vector is left as it is.
  for (std::size_t i = 0; i < compressed.size(); ++i)
    sealed.scrambledIndex[i] ^= p.key[i % p.key.size()];
  Append(out, TrailerBytes(sealed));
  return out;
}

// Writes four bytes through a plain pointer without checking, so at + 4 must not pass the end of
// the archive. The header fields changed this way are the compression flag at 12 and the trailer
// offset at 16.
Bytes WithU32(std::size_t at, std::uint32_t value) {
  Bytes b = Good();
  PutU32LE(b.data() + at, value);
  return b;
}

// Changes just the bits set in mask, so a mask of 0 would give back a good archive. A position
// outside the archive throws from at() and shows up as a failed test, not as a stray write.
Bytes Flipped(std::size_t at, std::uint8_t mask) {
  Bytes b = Good();
  b.at(at) ^= mask;
  return b;
}

// The size must be below that of the good archive; a larger one would add zeros at the end where a
// cut was meant.
Bytes CutTo(std::size_t size) {
  Bytes b = Good();
  b.resize(size);
  return b;
}

struct HostileCase {
  const char* what;
  // A plain function pointer is enough because the lambdas capture nothing. Each archive is built
  // when its case runs, so the table itself holds no archive bytes.
  Bytes (*make)();
  // Together with where, this keeps a case from passing on a refusal for some other reason: both
  // texts must be in the message.
  const char* problem;  // expected in the message
  const char* where;    // expected in the message
  // The answer expected from KeyFitsArchive. It is true once header, trailer and digest hold, even
  // when the index sealed inside is nonsense.
  bool keyFits;         // the header and trailer themselves are sound
};

// A record takes 4 bytes for the name length, the name, and 12 bytes for offset, size and stored
// size: 16 plus the name. Here that is 22 + 26 = 48, hence the 49 and 47 expected when the claimed
// size is off by one.
const std::uint32_t kGoodIndexSize = (16 + 6) + (16 + 10);

// clang-format off
const HostileCase kHostileCases[] = {
    {"empty file", [] { return Bytes{}; }, "24-byte header", "0 bytes", false},
    {"shorter than the header", [] { return CutTo(23); }, "24-byte header", "23 bytes", false},
    {"bad magic", [] { return Flipped(2, 0x01); }, "magic", "offset 0", false},
    {"magic padding not zero", [] { return Flipped(7, 0x01); }, "magic", "offset 0", false},
    {"bad header constant", [] { return Flipped(20, 0x01); }, "header constant", "offset 20", false},
    {"compression flag 2", [] { return WithU32(12, 2); }, "compression flag is 2", "offset 12", false},
    {"trailer offset never patched", [] { return WithU32(16, 0); }, "trailer offset 0", "offset 16", false},
    {"trailer offset 23", [] { return WithU32(16, 23); }, "trailer offset 23", "offset 16", false},
    {"trailer offset at the end of the file", [] { return WithU32(16, 32 + 36 + 8); }, "room for a trailer", "offset 16", false},
    {"trailer offset past the end", [] { return WithU32(16, 1000); }, "trailer offset 1000", "offset 16", false},
    {"trailer offset 0xFFFFFFFF", [] { return WithU32(16, 0xFFFFFFFFu); }, "room for a trailer", "offset 16", false},
    {"cut inside the trailer's fixed part", [] { return CutTo(32 + 20); }, "room for a trailer", "offset 16", false},
    {"cut inside the compressed index", [] { return CutTo(Good().size() - 1); }, "digest", "offset 32", false},
    {"flipped digest byte", [] { return Flipped(32 + 4 + 5, 0x01); }, "digest", "offset 32", false},
    {"flipped compressed index byte", [] { return Flipped(32 + 36 + 3, 0x40); }, "digest", "offset 32", false},
    {"index size one larger", [] { return WithIndexSize(kGoodIndexSize + 1); }, "not its size of 49", "offset 32", true},
    {"index size one smaller", [] { return WithIndexSize(kGoodIndexSize - 1); }, "more than its size of 47", "offset 32", true},
    {"index size zero", [] { return WithIndexSize(0); }, "more than its size of 0", "offset 32", true},
    {"huge index size refused before allocating", [] { return WithIndexSize(0xFFFFFFF0u); }, "claims 4294967280 bytes", "offset 32", true},
    {"index not a zlib stream", [] { return WithSealedRaw(kGoodIndexSize, ToBytes("no zlib")); }, "not a sound zlib stream", "offset 32", true},
    {"no compressed index at all", [] { return WithSealedRaw(0, {}); }, "cut short", "offset 32", true},
    {"bytes after the index's zlib stream", [] { Bytes compressed = ZlibStream(IndexOf(GoodParts().records)); compressed.push_back(0); return WithSealedRaw(kGoodIndexSize, compressed); }, "after the end", "offset 32", true},
    {"index cut inside a name length", [] { return WithRawIndex({1, 0, 0}); }, "cut short", "record 1", true},
    {"name length past the index end", [] { Bytes index; AppendU32LE(index, 100); Append(index, ToBytes("\\a.txt")); for (std::uint32_t v : {24u, 5u, 5u}) AppendU32LE(index, v); return WithRawIndex(index); }, "name length 100 runs past", "record 1", true},
    {"name length 0xFFFFFFFF", [] { Bytes index; for (std::uint32_t v : {0xFFFFFFFFu, 24u, 5u, 5u}) AppendU32LE(index, v); return WithRawIndex(index); }, "runs past", "record 1", true},
    {"second record cut short", [] { Bytes index = IndexOf({{"\\a.txt", 24, 5, 5}}); for (std::uint32_t v : {2u, 29u, 3u}) AppendU32LE(index, v); return WithRawIndex(index); }, "runs past", "record 2", true},
    {"record offset below 24", [] { return WithIndex({{"\\a.txt", 20, 5, 5}}); }, "outside the data area", "record 1", true},
    {"record offset 0", [] { return WithIndex({{"\\a.txt", 0, 0, 0}}); }, "outside the data area", "record 1", true},
    {"record reaching past the trailer offset", [] { return WithIndex({{"\\a.txt", 24, 5, 5}, {"\\b", 29, 4, 4}}); }, "outside the data area", "record 2", true},
    {"record in the trailer", [] { return WithIndex({{"\\a.txt", 24, 5, 5}, {"\\b", 40, 3, 3}}); }, "outside the data area", "record 2", true},
    {"record end wrapping past 4 GiB", [] { return WithIndex({{"\\a.txt", 0xFFFFFFF0u, 0x20, 0x20}}); }, "outside the data area", "record 1", true},
    {"stored size differs from size when stored as is", [] { return WithIndex({{"\\a.txt", 24, 5, 5}, {"\\b", 29, 2, 3}}); }, "differs from its size", "record 2", true},
    {"gap between two records", [] { return WithIndex({{"\\a.txt", 24, 4, 4}, {"\\b", 29, 3, 3}}); }, "offset 29", "record 2", true},
    {"overlapping records", [] { return WithIndex({{"\\a.txt", 24, 5, 5}, {"\\b", 28, 4, 4}}); }, "offset 28", "record 2", true},
    {"data area not used up", [] { return WithIndex({{"\\a.txt", 24, 5, 5}}); }, "ends at 29", "offset 32", true},
    {"first record not at 24", [] { return WithIndex({{"\\a.txt", 25, 3, 3}, {"\\b", 28, 4, 4}}); }, "offset 25", "record 1", true},
    {"two records with one name", [] { return WithIndex({{"\\a.txt", 24, 5, 5}, {"\\a.txt", 29, 3, 3}}); }, "record 1", "record 2", true},
};
// clang-format on

TEST(ReadArchiveHostileTest, EveryDamageIsRefusedWithWhatAndWhere) {
  // Some cases turn on arithmetic. Offset 0xFFFFFFF0 plus 0x20 bytes wraps to 0x10 in 32 bits and
  // would look like an end before the trailer, so the sum needs more than 32 bits. In the gap case
  // the first record ends at 24 + 4 = 28 while the second begins at 29.
  for (const HostileCase& c : kHostileCases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = c.make();
    PkgArchive archive;
    const Status s = Read(bytes, archive);
    // Compared before looking at the status, so it is checked for accepted archives too.
    EXPECT_EQ(Fits(bytes, kKey), c.keyFits);
    if (s.ok()) {
      // Reports and goes on to the next case. An ASSERT here would leave the rest of the table
      // untested, and an accepted archive has no message to compare.
      ADD_FAILURE() << "accepted";
      continue;
    }
    EXPECT_NE(s.message().find(c.problem), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(c.where), std::string::npos) << s.message();
  }
}

// ---------------------------------------------------------------------------
// Failing streams

// A stream over good archive bytes that fails every read from a given offset on.
class FailingStream : public TMemoryStream {
 public:
  FailingStream(const Bytes& bytes, std::int64_t failFrom) : failFrom_(failFrom) { Data() = bytes; }
  std::size_t Read(void* buffer, std::size_t count) override {
    // The whole request fails if any byte of it lies at or past failFrom_, even when its first
    // bytes could still be read. The position is taken before the read, so it is where the request
    // begins.
    if (Position() + static_cast<std::int64_t>(count) > failFrom_)
      throw EStreamError("device not ready");
    return TMemoryStream::Read(buffer, count);
  }

 private:
  std::int64_t failFrom_;
};

TEST(ReadArchiveHostileTest, ReadErrorsBecomeFailuresThatSayWhere) {
  // The place named is where the failing read began, not where the device gave up. With 40, the
  // header is read and then the trailer's 36 bytes at 32, which reach to 68, fail. With 70, that
  // part still fits and the compressed index at 68 fails.
  const struct {
    std::int64_t failFrom;
    const char* where;
  } kCases[] = {{0, "offset 0"}, {40, "offset 32"}, {70, "offset 68"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.where);
    FailingStream in(Good(), c.failFrom);
    PkgArchive archive;
    const Status s = ReadArchive(in, kKey, archive);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.where), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("device not ready"), std::string::npos) << s.message();
    // A second stream, since the first was left wherever its failed read put it. KeyFitsArchive
    // returns a plain bool, so the stream's exception must end inside it and come out as false.
    FailingStream again(Good(), c.failFrom);
    EXPECT_FALSE(KeyFitsArchive(again, kKey));
  }
}

// ---------------------------------------------------------------------------
// InspectArchive: every problem, one report each

struct Inspected {
  // Its problems field is a count, while the vector below holds the problems themselves.
  // ExpectProblems checks that the two agree.
  Inspection result;
  PkgArchive archive;
  std::vector<ArchiveProblem> problems;
};

// Collects what InspectArchive reports, in order. The default is the right key alone, so a test
// passes keys just when the choice among them matters.
Inspected Inspect(const Bytes& bytes, const std::vector<Bytes>& keys = {kKey}) {
  TMemoryStream in;
  in.Data() = bytes;
  Inspected out;
  out.result = InspectArchive(in, keys, out.archive, [&out](const ArchiveProblem& p) {
    out.problems.push_back(p);
    // True asks for more problems, so the inspection runs as far as the archive allows.
    return true;
  });
  return out;
}

// Each expected problem, in order, is a substring of the problem reported at
// the same place; nothing more may be reported.
void ExpectProblems(const Inspected& got, const std::vector<std::string>& expected) {
  // The count in the result must equal the number of calls to the sink.
  EXPECT_EQ(got.result.problems, got.problems.size());
  // Streamed into the assertion, so the list of messages is built just when the counts differ. The
  // assertion also guards the indexing below. Being in a helper, it ends the helper on failure,
  // not the calling test.
  ASSERT_EQ(got.problems.size(), expected.size()) << [&] {
    std::string all;
    for (const ArchiveProblem& p : got.problems) all += "\n  " + p.message;
    return all;
  }();
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(got.problems[i].message.find(expected[i]), std::string::npos)
        << got.problems[i].message;
}

// An empty list of problems means that the layout is sound and nothing may be reported.
struct LayoutCase {
  const char* what;
  std::vector<IndexRecord> records;  // over the good 8-byte data area, trailer at 32
  std::vector<std::string> problems;
};

// clang-format off
const LayoutCase kLayoutCases[] = {
    {"every broken record is named, each once", {{"\\a", 20, 5, 5}, {"\\b", 29, 2, 3}, {"\\a", 29, 3, 3}}, {"index record 1 (byte 0 of the index): its data (offset 20, 5 bytes) lies outside", "index record 2 (byte 18 of the index): stored size 3 differs from its size 2", "index record 3 (byte 36 of the index): its name is already that of index record 1", "index record 2 (byte 18 of the index): its data begins at offset 29, leaving 5 bytes from offset 24", "index record 3 (byte 36 of the index): its data (offset 29, 3 bytes) overlaps that of index record 2"}},
    {"data in the reverse of the index order", {{"\\b", 29, 3, 3}, {"\\a", 24, 5, 5}}, {"index record 2 (byte 18 of the index): its data (offset 24, 5 bytes) lies before the end of that of index record 1 (offset 29, 3 bytes), against the order of the index"}},
    {"empty file placed inside the data before it", {{"\\a", 24, 5, 5}, {"\\e", 26, 0, 0}, {"\\b", 29, 3, 3}}, {"index record 2 (byte 18 of the index): its data (offset 26, 0 bytes) lies before the end"}},
    {"a gap, then an overlap", {{"\\a", 24, 4, 4}, {"\\b", 29, 3, 3}, {"\\c", 30, 2, 2}}, {"index record 2 (byte 18 of the index): its data begins at offset 29, leaving 1 byte from offset 28", "index record 3 (byte 36 of the index): its data (offset 30, 2 bytes) overlaps that of index record 2 (offset 29, 3 bytes)"}},
    {"records outside the area also leave the area short", {{"\\a", 24, 5, 5}, {"\\b", 40, 3, 3}}, {"index record 2", "the files' data ends at 29, leaving 3 bytes"}},
    // Sound layouts: empty files take no bytes and may share an offset.
    {"empty files sharing an offset", {{"\\a", 24, 5, 5}, {"\\e", 29, 0, 0}, {"\\f", 29, 0, 0}, {"\\b", 29, 3, 3}}, {}},
    {"empty file at the trailer", {{"\\a", 24, 5, 5}, {"\\b", 29, 3, 3}, {"\\e", 32, 0, 0}}, {}},
};
// clang-format on

TEST(InspectArchiveTest, ReportsEveryLayoutProblemOnceWithItsRecord) {
  // In the first case, problems of single records come before those between records. Record 1 lies
  // outside the data area and is left out of the layout, so record 2 at 29 leaves a gap of 5 bytes
  // from 24, and record 3 overlaps it. Each name has two bytes and each record thus 18, which
  // gives the index positions 0, 18 and 36.
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.what);
    const Inspected got = Inspect(WithIndex(c.records));
    // The index counts as read when all its bytes were split into records, whatever is wrong with
    // the places these give.
    EXPECT_TRUE(got.result.indexRead);
    EXPECT_TRUE(got.result.digestMatches);
    // Records with problems are kept as well, so positions in this list match those in the index.
    EXPECT_EQ(got.archive.records.size(), c.records.size());
    ExpectProblems(got, c.problems);
  }
}

TEST(InspectArchiveTest, ProblemsCarryTheRecordTheyConcern) {
  const Inspected got =
      Inspect(WithIndex({{"\\a", 24, 5, 5}, {"\\b", 28, 4, 4}, {"\\a", 32, 0, 0}}));
  ASSERT_EQ(got.problems.size(), 2u);
  // The record field counts from 0 although the messages count from 1: this is the third record.
  // Its repeated name is reported before the overlap of an earlier record, since layout is checked
  // after the single records.
  EXPECT_EQ(got.problems[0].record, 2u);  // the name of record 1 again
  EXPECT_EQ(got.problems[1].record, 1u);  // overlapping record 1
  // The one record ends at 29 and leaves 3 bytes up to the trailer. That concerns the data area as
  // a whole, so no record is named.
  const Inspected tail = Inspect(WithIndex({{"\\a", 24, 5, 5}}));
  ASSERT_EQ(tail.problems.size(), 1u);
  EXPECT_EQ(tail.problems[0].record, ArchiveProblem::kNoRecord);
}

TEST(InspectArchiveTest, HeaderProblemsAreAllReportedAndTheIndexStillRead) {
  // Three fields are damaged, but the trailer offset is not. It alone is needed to find the index,
  // so the inspection can go on past these problems.
  Bytes b = Good();
  b[3] ^= 0x01;                // magic
  PutU32LE(b.data() + 20, 7);  // header constant
  PutU32LE(b.data() + 12, 3);  // compression flag
  const Inspected got = Inspect(b);
  // The order is that of the checks, not of the fields: the constant at 20 is reported before the
  // compression flag at 12.
  ExpectProblems(got, {"offset 0: the magic", "offset 20: the header constant is 0x00000007",
                       "offset 12: the compression flag is 3"});
  EXPECT_TRUE(got.result.indexRead);
  EXPECT_EQ(got.archive.records.size(), 2u);
}

TEST(InspectArchiveTest, TheFirstKeyThatFitsTheDigestOpensTheIndex) {
  const Bytes game2(kGame2Key.begin(), kGame2Key.end());
  const Bytes bytes = Good();
  const struct {
    const char* what;
    std::vector<Bytes> keys;
    int key;
  } kCases[] = {{"the only key", {kKey}, 0},
                {"second of two", {game2, kKey}, 1},
                {"first of two", {kKey, game2}, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Inspected got = Inspect(bytes, c.keys);
    ExpectProblems(got, {});
    // The key is given as its position in the list passed in, not as the key itself.
    EXPECT_EQ(got.result.key, c.key);
    EXPECT_TRUE(got.result.digestMatches);
  }
  // With no fitting key the fixed part of the trailer is still read, but the index stays closed.
  // Key -1 stands for none, so it must be ruled out before being used as a position.
  const Inspected none = Inspect(bytes, {game2, {0x01}});
  ExpectProblems(none, {"trailer at offset 32: the index matches none of the 2 keys tried"});
  EXPECT_EQ(none.result.key, -1);
  EXPECT_TRUE(none.result.trailerRead);
  EXPECT_FALSE(none.result.indexRead);
}

// A damaged digest over a sound index: the key that reads the index is found
// anyway, so the rest of the archive can still be checked.
TEST(InspectArchiveTest, DamagedDigestIsReportedAndTheRestStillChecked) {
  Bytes b = WithIndex({{"\\a.txt", 24, 5, 5}, {"\\b", 28, 4, 4}});
  // The trailer starts at 32 with 4 bytes of index size, so the digest starts at 36 and this
  // changes a byte at 46. No key can match the digest any more; the right one shows itself by
  // giving an index that inflates and splits into records.
  b.at(32 + 4 + 10) ^= 0x01;
  const Bytes game2(kGame2Key.begin(), kGame2Key.end());
  const Inspected got = Inspect(b, {game2, kKey});
  // The second record starts at byte 22 because the first takes 16 + 6. Its data begins at 28, one
  // byte before the first file ends at 29.
  ExpectProblems(got, {"trailer at offset 32: the digest at offset 36 differs from that of the "
                       "index, which still reads soundly",
                       "index record 2 (byte 22 of the index): its data (offset 28, 4 bytes) "
                       "overlaps"});
  EXPECT_EQ(got.result.key, 1);
  EXPECT_FALSE(got.result.digestMatches);
  EXPECT_TRUE(got.result.indexRead);
}

TEST(InspectArchiveTest, RecordsBeforeOneCutShortAreKept) {
  Bytes index = IndexOf({{"\\a.txt", 24, 5, 5}, {"\\sub\\b.bin", 29, 3, 3}});
  // After 48 bytes of good records comes a name length of 50 and then nothing. The third record
  // therefore starts at byte 48 and cannot be completed.
  AppendU32LE(index, 50);
  const Inspected got = Inspect(WithRawIndex(index));
  ExpectProblems(got, {"index record 3 (byte 48 of the index): its name length 50 runs past"});
  // The records already split off stay in the list, so a list that is not empty does not mean that
  // the index was read to its end.
  EXPECT_FALSE(got.result.indexRead);
  EXPECT_EQ(got.archive.records.size(), 2u);
}

TEST(InspectArchiveTest, SinkThatWantsNoMoreEndsTheInspection) {
  // All three records lie below 24, so there is at least one more problem to report after the
  // second, and stopping there can be told from running out.
  Bytes b = WithIndex({{"\\a", 20, 5, 5}, {"\\b", 20, 5, 5}, {"\\c", 20, 5, 5}});
  TMemoryStream in;
  in.Data() = b;
  PkgArchive archive;
  int calls = 0;
  const std::vector<Bytes> keys = {kKey};
  // The sink returns true at its first call and false at its second. The problem that was answered
  // with false still counts in the result.
  const Inspection r =
      InspectArchive(in, keys, archive, [&calls](const ArchiveProblem&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r.problems, 2u);
}

// ---------------------------------------------------------------------------
// Hostile indexes: what the reader holds stays bounded whatever the index
// claims

// A million records of 16 zero bytes (empty names, data at offset 0): each
// one a problem, which must neither all be held nor all be reported.
TEST(IndexBombTest, RecordsWithProblemsStopTheInspectionAfterABoundedNumber) {
  // 16 MiB of zeros make 1048576 records, exactly as many as the reader keeps. The limit on the
  // number of records is thus not passed, and the one on problems has to end the inspection.
  const Bytes index(std::size_t{16} << 20, 0);
  const Bytes bytes = WithRawIndex(index);

  // Two problems a record: its data outside the data area, its name twice.
  const Inspected kept = Inspect(bytes);
  // The first record has one problem, since its name is not a repeat yet. Records 2 to 50 bring
  // the count to 1 + 49 * 2 = 99, and record 51 makes it 100. One last report says that the
  // inspection stopped, which is the extra one here.
  ASSERT_EQ(kept.problems.size(), kMaxRecordProblems + 1);
  EXPECT_EQ(kept.problems.back().message,
            "stopped at index record 51 after 100 problems with index records; the rest of the "
            "archive is not checked");
  EXPECT_LE(kept.archive.records.size(), kMaxRecordProblems + 1);
  // The inspection stopped partway through the index, so it must not be said to have been read.
  EXPECT_FALSE(kept.result.indexRead);

  TMemoryStream in;
  in.Data() = bytes;
  PkgArchive archive;
  std::size_t records = 0, problems = 0;
  const std::vector<Bytes> keys = {kKey};
  // The same limit has to hold when records are handed out one at a time. Here the caller counts
  // them, and the archive's own list stays empty.
  const Inspection listed = ListArchive(
      in, keys, archive,
      [&problems](const ArchiveProblem&) {
        ++problems;
        return true;
      },
      [&records](std::size_t, const IndexRecord&) {
        ++records;
        return true;
      });
  EXPECT_EQ(problems, kMaxRecordProblems + 1);
  EXPECT_LE(records, kMaxRecordProblems + 1);
  EXPECT_TRUE(archive.records.empty());
  EXPECT_FALSE(listed.indexRead);
}

// Sound records, but more than the reader keeps: the first kMaxIndexRecords
// are kept and the archive is reported, not read on.
TEST(IndexBombTest, MoreRecordsThanTheReaderKeepsAreReportedNotHeld) {
  std::vector<IndexRecord> records = {{"\\a.txt", 24, 5, 5}, {"\\sub\\b.bin", 29, 3, 3}};
  // Runs up to and including kMaxIndexRecords, which gives one record too many. The added files
  // are empty, have names of their own and lie at the trailer offset, where empty files are
  // allowed, so their number is the one thing wrong.
  for (std::size_t i = records.size(); i <= kMaxIndexRecords; ++i)
    records.push_back({"\\" + std::to_string(i), 32, 0, 0});
  const Inspected got = Inspect(WithIndex(records));
  ExpectProblems(got, {"index record 1048577 (byte "});
  EXPECT_NE(got.problems[0].message.find("more than 1048576 records"), std::string::npos)
      << got.problems[0].message;
  // The record that goes over the limit is reported but not added.
  EXPECT_EQ(got.archive.records.size(), kMaxIndexRecords);
  EXPECT_FALSE(got.result.indexRead);
}

TEST(IndexBombTest, RecordsBeyondWhatTheDataAreaHoldsAreRefused) {
  struct Case {
    const char* what;
    std::uint32_t compression;
    std::vector<IndexRecord> records;
    std::vector<std::string> problems;
  };
  // One backslash and 70000 letters give the length of 70001 in the expected message.
  const std::string longName = "\\" + std::string(70000, 'a');
  // clang-format off
  const Case kCases[] = {
      // Each compressed file takes 8 bytes at least: 16 bytes hold two.
      {"a third compressed file in 16 bytes", 1, {{"\\a", 24, 0, 8}, {"\\b", 32, 0, 8}, {"\\c", 40, 0, 0}}, {"index record 3 (byte 36 of the index): the index holds more records than the data area of 16 bytes can hold (2, since each compressed file takes 8 bytes or more)"}},
      {"a name longer than any path", 0, {{longName, 24, 0, 0}}, {"index record 1 (byte 0 of the index): its name length 70001 is more than any path can be (65535 bytes)"}},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ArchivePieces p = Parts();
    p.compression = c.compression;
    // For the compressed case two empty streams make a data area of 16 bytes, which has room for
    // 16 / 8 = 2 files. For the long name the area is empty and the trailer follows at 24.
    p.data = c.compression == 1 ? kEmptyZlibStream : Bytes{};
    if (c.compression == 1) Append(p.data, kEmptyZlibStream);
    p.records = c.records;
    const Bytes bytes = Assemble(p);
    const Inspected got = Inspect(bytes);
    ExpectProblems(got, c.problems);
    EXPECT_FALSE(got.result.indexRead);

    // The same archive goes through ListArchive, which keeps no records. The limits must not
    // depend on the list that InspectArchive fills.
    TMemoryStream in;
    in.Data() = bytes;
    PkgArchive archive;
    std::vector<std::string> problems;
    const std::vector<Bytes> keys = {kKey};
    ListArchive(
        in, keys, archive,
        [&problems](const ArchiveProblem& p) {
          problems.push_back(p.message);
          return true;
        },
        [](std::size_t, const IndexRecord&) { return true; });
    // Asserted before the first element is used; a second report for the same record would be an
    // error too.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(c.problems[0]), std::string::npos) << problems[0];
  }
}

// A file of any length that reads as zeros after its header, as a sparse
// file does; it remembers how much it was asked for at once and in all.
class SparseStream : public TStream {
 public:
  SparseStream(std::int64_t size, const Bytes& head) : size_(size), head_(head) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    // Gives what is left of the file, down to nothing. A position past the end makes the
    // difference negative, which max turns into 0 before it becomes an unsigned count.
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(count), std::max<std::int64_t>(size_ - pos_, 0)));
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t at = pos_ + static_cast<std::int64_t>(i);
      out[i] =
          at < static_cast<std::int64_t>(head_.size()) ? head_[static_cast<std::size_t>(at)] : 0;
    }
    pos_ += static_cast<std::int64_t>(n);
    // Counts what was asked for, not what was delivered. A request for gigabytes would need a
    // buffer of that size even if the file ended sooner.
    largest = std::max(largest, count);
    total += count;
    return n;
  }
  void Write(const void*, std::size_t) override { throw EStreamError("read only"); }
  // The position is not checked here; Read deals with one past the end.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    pos_ = origin == TSeekOrigin::soBeginning ? offset
           : origin == TSeekOrigin::soCurrent ? pos_ + offset
                                              : size_ + offset;
    return pos_;
  }
  std::int64_t Size() override { return size_; }

  // Read by the tests afterwards: largest bounds the buffer needed at once, total the amount of
  // the file that was asked for.
  std::size_t largest = 0;
  std::uint64_t total = 0;

 private:
  // Positions have 64 bits because the tests use a file of 8 GiB, beyond what 32 bits can count.
  std::int64_t size_, pos_ = 0;
  Bytes head_;
};

// The trailer right after the header, in a file of 1 or 8 GiB: trying both
// keys reads a piece of each, never the whole trailer.
TEST(HugeTrailerTest, TryingTheKeysReadsAPieceNotTheWholeTrailer) {
  // A trailer offset of 24 means there is no data area. Everything after the header is the
  // trailer, and it reads as zeros.
  const auto header = MakeHeader(1, false, 24);
  const Bytes head(header.begin(), header.end());
  // One size below 4 GiB and one above, so that a trailer length cut down to 32 bits would show.
  for (const std::int64_t size : {std::int64_t{1} << 30, std::int64_t{8} << 30}) {
    SCOPED_TRACE(size);
    SparseStream in(size, head);
    PkgArchive archive;
    std::vector<std::string> problems;
    const std::vector<Bytes> keys = {kKey, Bytes(kGame2Key.begin(), kGame2Key.end())};
    const Inspection r = InspectArchive(in, keys, archive, [&](const ArchiveProblem& p) {
      problems.push_back(p.message);
      return true;
    });
    ASSERT_EQ(problems.size(), 1u);
    // The 0 bytes in the message are the index size claimed by the trailer, which reads as zero
    // like the rest. The whole text is compared, not just a part of it.
    EXPECT_EQ(problems[0],
              "trailer at offset 24: the index matches none of the 2 keys tried, or the trailer "
              "is damaged (unscrambled with any of them, the index is not a zlib stream of 0 "
              "bytes that splits into records)");
    EXPECT_EQ(r.key, -1);
    EXPECT_LE(in.largest, 256u * 1024u);
    // One piece of at most 256 KiB for each of the two keys, plus the header and the trailer's
    // fixed part, 24 + 36 = 60 bytes, for which 64 are allowed.
    EXPECT_LE(in.total, 2u * 256u * 1024u + 64u);
  }
}

// The digest alone needs every byte, but in pieces.
TEST(HugeTrailerTest, KeyFitsArchiveDigestsInPieces) {
  const auto header = MakeHeader(1, false, 24);
  // A file of 4 MiB is 16 times the largest piece allowed, so reading it in one go would break the
  // bound below.
  SparseStream in(std::int64_t{4} << 20, Bytes(header.begin(), header.end()));
  EXPECT_FALSE(KeyFitsArchive(in, kKey));
  EXPECT_LE(in.largest, 256u * 1024u);
  // The lower bound shows that the digest really covers the file to its end and is not given up
  // after the first piece.
  EXPECT_GE(in.total, std::uint64_t{4} << 20);
}

// Bytes appended after the index leave the digest of its zlib stream intact:
// the key that sealed it is found, and the stray bytes are what is reported.
TEST(StrayBytesTest, BytesAfterTheIndexAreReportedWithTheKeyFound) {
  const Bytes game2(kGame2Key.begin(), kGame2Key.end());
  for (const std::size_t stray : {1u, 5u}) {
    SCOPED_TRACE(stray);
    // The compressed index runs to the end of the file, so added bytes become part of it and a
    // digest over all of it fails for every key. The match has to be found over the bytes up to
    // the end of the zlib stream.
    Bytes bytes = Good();
    const std::size_t end = bytes.size();
    bytes.resize(end + stray, 0xA5);
    // The wrong key comes first, so key 1 below shows that the right one was searched for and
    // found.
    const Inspected got = Inspect(bytes, {game2, kKey});
    ExpectProblems(got, {"trailer at offset 32: the index has " +
                         std::string(stray == 1 ? "1 byte" : "5 bytes") +
                         " after the end of its zlib stream, which ends at offset " +
                         std::to_string(end) + " instead of at the end of the file"});
    EXPECT_EQ(got.result.key, 1);
    EXPECT_TRUE(got.result.digestMatches);
    EXPECT_EQ(got.archive.records.size(), 2u);
  }
}

// Streaming: records arrive in index order and none is kept; each is checked
// alone, the layout across records is left to InspectArchive.
TEST(ListArchiveTest, RecordsArriveInOrderCheckedOneByOne) {
  // The middle record lies past the trailer at 32 and is reported. The third repeats a name, which
  // takes a memory of earlier records to notice, and so passes here without a report.
  const Bytes bytes = WithIndex({{"\\a.txt", 24, 5, 5}, {"\\b", 40, 3, 3}, {"\\a.txt", 29, 3, 3}});
  TMemoryStream in;
  in.Data() = bytes;
  PkgArchive archive;
  // One list for all three callbacks, so their order is checked as well: first the key, then each
  // record, followed by its own problem if it has one.
  std::vector<std::string> events;
  const std::vector<Bytes> keys = {kKey};
  const Inspection r = ListArchive(
      in, keys, archive,
      [&](const ArchiveProblem& p) {
        events.push_back("problem " + p.message);
        return true;
      },
      [&](std::size_t i, const IndexRecord& rec) {
        // The position given to this callback counts from 0, while the message for the same record
        // says "index record 2".
        events.push_back("record " + std::to_string(i) + " " + rec.name);
        return true;
      },
      [&](const Inspection& opened) {
        events.push_back("opened with key " + std::to_string(opened.key));
      });
  EXPECT_EQ(events, (std::vector<std::string>{
                        "opened with key 0",
                        "record 0 \\a.txt",
                        "record 1 \\b",
                        "problem index record 2 (byte 22 of the index): its data (offset 40, 3 "
                        "bytes) lies outside the data area, from offset 24 to 32",
                        "record 2 \\a.txt",
                    }));
  // A problem with one record does not stop the listing as long as the sink asks for more.
  EXPECT_TRUE(r.indexRead);
  EXPECT_TRUE(archive.records.empty());
}

// Wording: a count of one is "1 byte", and a stream with nothing in it is
// said to be empty rather than to end "after 0 of 0 bytes".
TEST(InflateWordingTest, CountsAndEmptyRangesReadAsSentences) {
  const Bytes hello = ZlibStream(ToBytes("hello"));
  const Bytes empty = ZlibStream({});
  // Despite its name this is the stream of "a" with one zero byte after it. With a size of 1 the
  // content is right and the extra byte is all that is wrong.
  Bytes helloAndOne = ZlibStream(ToBytes("a"));
  helloAndOne.push_back(0);
  // clang-format off
  const struct {
    // The cuts follow the parts of a zlib stream: the 2-byte header alone, or everything but the
    // 4-byte checksum. Without its checksum a stream is unfinished even when all its content has
    // come out. In the last case, deflate can give roughly a thousand bytes for each one it takes,
    // far short of 2000000.
    const char* what;
    Bytes in;
    std::uint64_t size;
    // The whole message, compared for equality. It begins with a verb so that a subject can go in
    // front, as in "the index has 1 byte after the end of its zlib stream".
    const char* message;
  } kCases[] = {
      {"nothing", {}, 5, "is cut short: it is empty, without even the 2-byte header of a zlib stream"},
      {"only the header", Bytes(hello.begin(), hello.begin() + 2), 5, "is cut short: its zlib stream breaks off before giving any of its 5 bytes"},
      {"no checksum", Bytes(hello.begin(), hello.end() - 4), 5, "is cut short: its zlib stream breaks off before its end, after giving all its 5 bytes"},
      {"empty stream without checksum", Bytes(empty.begin(), empty.end() - 4), 0, "is cut short: its zlib stream breaks off before its end"},
      {"one byte short", ZlibStream(ToBytes("a")), 2, "inflates to 1 byte, not its size of 2"},
      {"one byte over", ZlibStream(ToBytes("ab")), 1, "inflates to more than its size of 1 byte"},
      {"one byte after", helloAndOne, 1, "has 1 byte after the end of its zlib stream"},
      {"one compressed byte", {0x78}, 2000000, "claims 2000000 bytes, more than 1 compressed byte can hold"},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_EQ(InflateExact(c.in, c.size, out).message(), c.message);
  }
}

// ---------------------------------------------------------------------------
// StreamRecordData: bounded pieces

TEST(StreamRecordDataTest, LargeFilesArriveInBoundedPiecesThatAddUpToTheContent) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "stored");
    // At no more than 256 KiB a piece, this content needs at least six, so joining them is really
    // put to the test, both as stored and as compressed.
    const Bytes content = Sample(1'500'000, 3);
    const Bytes bytes = BuildArchive({{"\\big", content}}, compressed);
    PkgArchive archive;
    ASSERT_TRUE(Read(bytes, archive).ok());
    TMemoryStream in;
    in.Data() = bytes;
    Bytes joined;
    std::size_t largest = 0;
    const Status s =
        StreamRecordData(in, archive, archive.records[0], [&](std::span<const std::uint8_t> piece) {
          largest = std::max(largest, piece.size());
          // Appended in the order of arrival, so pieces that were swapped, repeated or dropped
          // would make the comparison below fail.
          joined.insert(joined.end(), piece.begin(), piece.end());
          return Status::Ok();
        });
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_LE(largest, 256u * 1024u);
    EXPECT_TRUE(joined == content);
  }
}

TEST(StreamRecordDataTest, SinkFailureEndsTheReadWithItsOwnMessage) {
  // 600000 bytes are more than two pieces of 256 KiB, so a third would follow if the failure at
  // the second did not end the read.
  const Bytes bytes = BuildArchive({{"\\a", Sample(600'000, 5)}}, true);
  PkgArchive archive;
  ASSERT_TRUE(Read(bytes, archive).ok());
  TMemoryStream in;
  in.Data() = bytes;
  int pieces = 0;
  const Status s =
      StreamRecordData(in, archive, archive.records[0], [&pieces](std::span<const std::uint8_t>) {
        return ++pieces == 2 ? Status::Fail("disk full") : Status::Ok();
      });
  // The sink's message comes through unchanged, with no offset or record put before it, so a
  // caller can tell its own failure from damage in the archive.
  EXPECT_EQ(s.message(), "disk full");
  EXPECT_EQ(pieces, 2);
}

// ---------------------------------------------------------------------------
// Hostile file data for ReadRecordData

struct BadDataCase {
  const char* what;
  Bytes stored;
  // The size claimed in the index, which may differ from what the stored bytes inflate to.
  std::uint32_t size;
  const char* problem;
};

TEST(ReadRecordDataTest, CompressedDataThatDoesNotInflateToItsSizeIsRefused) {
  // The content has 23 bytes, which gives the 22 and 24 in the cases with a size off by one.
  const Bytes content = ToBytes("hello hello hello hello");
  const Bytes good = ZlibStream(content);
  Bytes badCheck = good;
  badCheck.back() ^= 0x01;  // Adler-32 of the content
  Bytes cut = good;
  // Takes away three of the four checksum bytes. All the content can still be inflated, so a
  // reader that stopped once it had enough bytes would miss the cut.
  cut.resize(good.size() - 3);
  Bytes trailing = good;
  Append(trailing, {0x00, 0x00});
  const std::uint32_t size = static_cast<std::uint32_t>(content.size());

  // The text that is no zlib stream is itself 19 bytes long, the same as its claimed size, so it
  // cannot be refused merely because the numbers differ.
  const BadDataCase kCases[] = {
      {"inflates to more than its size", good, size - 1, "more than its size of 22"},
      {"inflates to less than its size", good, size + 1, "not its size of 24"},
      {"cut short", cut, size, "cut short"},
      {"not zlib at all", ToBytes("plain text, no zlib"), 19, "not a sound zlib stream"},
      {"damaged checksum", badCheck, size, "not a sound zlib stream"},
      {"bytes after the end of the stream", trailing, size, "after the end"},
      {"a stream of empty input claiming a size", kEmptyZlibStream, 1, "not its size of 1"},
      {"huge size refused before allocating", good, 0xFFFFFFF0u, "claims 4294967280 bytes"},
  };
  for (const BadDataCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ArchivePieces p = Parts();
    // Marks the data as compressed, which lets size and stored size differ. Otherwise the index
    // itself would be refused.
    p.compression = 1;
    // A first record, so that the bad one lies at 24 + 9 = 33.
    p.data = ZlibStream(ToBytes("x"));
    ASSERT_EQ(p.data.size(), 9u);
    Append(p.data, c.stored);
    p.records = {{"\\x", 24, 1, 9},
                 {"\\bad", 33, c.size, static_cast<std::uint32_t>(c.stored.size())}};
    const Bytes bytes = Assemble(p);
    PkgArchive archive;
    const Status s = Read(bytes, archive);
    // Reading the index must succeed even for a claimed size near 4 GiB. Where the data lies is
    // checked at this point, but what it inflates to comes out when the record is read.
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_EQ(archive.records.size(), 2u);

    Bytes out;
    const Status d = ReadData(bytes, archive, archive.records[1], out);
    if (d.ok()) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    EXPECT_NE(d.message().find(c.problem), std::string::npos) << d.message();
    // Names where the bad data begins, not the start of the data area, so the good file before it
    // is not blamed.
    EXPECT_NE(d.message().find("offset 33"), std::string::npos) << d.message();
  }
}

TEST(ReadRecordDataTest, RecordsNotFromTheIndexAreCheckedToo) {
  const Bytes bytes = Good();
  PkgArchive archive;
  // Supplies a sound header for the made-up records below, with a data area from 24 to 32.
  ASSERT_TRUE(Read(bytes, archive).ok());
  const struct {
    const char* what;
    // Made by hand, so it has passed none of the checks on the index. An offset of 10 lies in the
    // header, 29 + 4 = 33 is one byte past the area, and 0xFFFFFFFF + 2 would wrap to 1 in 32
    // bits. The last record lies within the area and is wrong just in claiming 3 bytes for 5
    // stored ones.
    IndexRecord record;
    const char* problem;
  } kCases[] = {
      {"before the data area", {"\\x", 10, 5, 5}, "outside the data area"},
      {"into the trailer", {"\\x", 29, 4, 4}, "outside the data area"},
      {"wrapping past 4 GiB", {"\\x", 0xFFFFFFFFu, 2, 2}, "outside the data area"},
      {"size differs from stored size when stored as is", {"\\x", 24, 3, 5}, "differs"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    const Status s = ReadData(bytes, archive, c.record, out);
    if (s.ok()) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    EXPECT_NE(s.message().find(c.problem), std::string::npos) << s.message();
  }
}

}  // namespace
}  // namespace pkg
