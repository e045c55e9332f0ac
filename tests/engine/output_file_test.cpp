// The archive's way to the disk: read back, flushed, and only then moved over
// the older archive, whose folder is flushed after; a disk that lost or altered
// a write fails the job and keeps the older archive.
#include "output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "forwarding_platform.h"
#include "pkg_format.h"
#include "pkg_reader.h"
#include "test_support.h"

namespace {

using namespace pkgtest;

// Not an archive at all, so no job could produce these bytes: finding them at the output path
// proves that the file was left alone.
const Bytes kOlder = ToBytes("the older archive");

std::map<std::string, Bytes> Tree() {
  return {{"a.txt", ToBytes("alpha alpha alpha")},
          {"empty", {}},
          {"sub/b.bin", Deterministic(300000, 5, false)},
          {"sub/c.txt", Deterministic(90000, 6, true)}};
}

// A source tree and an output folder side by side. The archive thus never becomes one of its own
// sources, and listing "out" shows any temporary file left behind.
struct Folder {
  TempDir dir;
  JobSettings settings;
  explicit Folder(bool older = true) {
    for (const auto& [rel, content] : Tree()) WriteFile(dir / ("src/" + rel), content);
    // Needed when there is no older archive, as nothing else here creates the folder.
    fs::create_directories(dir / "out");
    if (older) WriteFile(dir / "out/o.pkg", kOlder);
    settings.source = U8(dir / "src");
    settings.output = U8(dir / "out/o.pkg");
  }
  std::string out() const { return settings.output; }
};

// Records what the job does to its files, in order: the archive's
// temporary file ("temp"), the output path ("out").
class Recorder : public ForwardingPlatform {
 public:
  // The path must be spelled exactly as the job's output setting, because Label compares strings
  // and calls any other path "temp".
  explicit Recorder(std::string out) : out_(std::move(out)) {}

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(m_);
    return log_;
  }

  // Wraps the file after a successful creation. Sources are opened through another call and stay
  // unwrapped, so each "read temp" in the log is the job reading its own archive. The wrapper
  // holds a reference to the recorder, which must outlive it.
  pkg::Status CreateNewFile(const std::string& p, std::unique_ptr<pkg::PlatformFile>& f) override {
    pkg::Status s = inner_.CreateNewFile(p, f);
    if (s.ok()) f = std::make_unique<File>(std::move(f), *this, Label(p));
    return s;
  }
  // Logged before the call is passed on, here and in the file's methods, so an entry marks an
  // attempt and not a success.
  pkg::Status MoveFileOver(const std::string& a, const std::string& b) override {
    Add("move " + Label(a) + " over " + Label(b));
    return inner_.MoveFileOver(a, b);
  }
  pkg::Status SyncFolderOf(const std::string& p) override {
    Add("sync the folder of " + Label(p));
    return inner_.SyncFolderOf(p);
  }

 private:
  class File : public ForwardingFile {
   public:
    File(std::unique_ptr<pkg::PlatformFile> f, Recorder& r, std::string name)
        : ForwardingFile(std::move(f)), r_(r), name_(std::move(name)) {}
    pkg::Status Read(void* b, std::size_t n, std::size_t& got) override {
      r_.Add("read " + name_);
      return inner_->Read(b, n, got);
    }
    pkg::Status Write(const void* b, std::size_t n) override {
      r_.Add("write " + name_);
      return inner_->Write(b, n);
    }
    pkg::Status Sync() override {
      r_.Add("sync " + name_);
      return inner_->Sync();
    }
    void StartWriteBack(std::uint64_t offset, std::uint64_t length) override {
      r_.Add("write back " + name_);
      inner_->StartWriteBack(offset, length);
    }
    pkg::Status Close() override {
      r_.Add("close " + name_);
      return inner_->Close();
    }

   private:
    Recorder& r_;
    std::string name_;
  };

  std::string Label(const std::string& p) const { return p == out_ ? "out" : "temp"; }
  // Takes the same lock as Log, since a job run with several threads may call the platform from
  // more than one of them.
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(m_);
    log_.push_back(std::move(e));
  }

  std::string out_;
  std::mutex m_;
  std::vector<std::string> log_;
};

// Gives the position of the first match, or -1 when the event never happened.
std::ptrdiff_t First(const std::vector<std::string>& log, const std::string& e) {
  const auto it = std::find(log.begin(), log.end(), e);
  return it == log.end() ? -1 : it - log.begin();
}
// Searches from the back and turns the result into a forward position: in a log of {a, b, a} the
// match for a is at rbegin, and 3 - 0 - 1 gives 2.
std::ptrdiff_t Last(const std::vector<std::string>& log, const std::string& e) {
  const auto it = std::find(log.rbegin(), log.rend(), e);
  return it == log.rend() ? -1 : log.rend() - it - 1;
}

TEST(OutputFile, ReadsBackAndFlushesTheDataBeforeTheMoveAndTheFolderAfter) {
  for (const bool older : {true, false}) {
    for (const bool sync : {true, false}) {
      for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::string(older ? "older archive" : "no older archive") +
                     (sync ? ", synced" : ", --no-sync") + ", threads " + std::to_string(threads));
        Folder f(older);
        f.settings.sync = sync;
        f.settings.threads = threads;
        Recorder r(f.out());
        ASSERT_EQ(RunJob(f.settings, r).notification.lParam, pkg::NOTIFY_FINISHED)
            << pkg::FailureDetail;
        const auto log = r.Log();
        const auto lastWrite = Last(log, "write temp");
        const auto readBack = Last(log, "read temp");
        // The first flush is compared with the last read, so the whole read-back must lie before
        // any flush.
        const auto flush = First(log, "sync temp");
        const auto close = Last(log, "close temp");
        const auto move = First(log, "move temp over out");
        const auto folder = First(log, "sync the folder of out");
        // Anchors the chain of comparisons below. With the last write at 0 or later, read-back,
        // close and move must each be greater than the one before, so none of them can pass as a
        // missing event's -1.
        ASSERT_GE(lastWrite, 0);
        EXPECT_GT(readBack, lastWrite) << "the header and trailer are read back";
        EXPECT_GT(move, close);
        EXPECT_GT(close, readBack);
        if (sync) {
          EXPECT_GT(flush, readBack);
          EXPECT_LT(flush, close) << "flushed while open, before the move";
          EXPECT_EQ(Last(log, "sync temp"), flush) << "once";
          EXPECT_GT(folder, move) << "the folder after the move";
          EXPECT_EQ(Last(log, "sync the folder of out"), folder) << "once";
        } else {
          EXPECT_EQ(flush, -1) << "--no-sync takes no flush";
          EXPECT_EQ(folder, -1);
        }
        // Nothing may touch the files after the final step, whichever one that is.
        EXPECT_EQ(log.back(), sync ? "sync the folder of out" : "move temp over out");
        EXPECT_EQ(ListNames(f.dir / "out"), (std::vector<std::string>{"o.pkg"}));
      }
    }
  }
}

// An archive of many megabytes that is to be flushed goes to the disk while
// it is written, so that the flush waits for its last part only; with
// --no-sync nothing asks for the disk.
TEST(OutputFile, StartsWritingALargeArchiveToTheDiskAsItGoes) {
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synced" : "--no-sync");
    Folder f;
    // 24 << 20 is 25,165,824 bytes, large enough to expect several write-back requests along the
    // way.
    WriteFile(f.dir / "src/big.bin", Deterministic(24 << 20, 7, false));
    f.settings.sync = sync;
    Recorder r(f.out());
    ASSERT_EQ(RunJob(f.settings, r).notification.lParam, pkg::NOTIFY_FINISHED)
        << pkg::FailureDetail;
    const auto log = r.Log();
    const auto hints = std::count(log.begin(), log.end(), "write back temp");
    if (sync) {
      // A single request could be one made at the end; two or more show that the job asks while it
      // is still writing.
      EXPECT_GE(hints, 2);
      EXPECT_LT(Last(log, "write back temp"), First(log, "sync temp"));
    } else {
      EXPECT_EQ(hints, 0);
    }
  }
}

// A disk that loses or alters a write of the temporary archive, as the job
// patches the trailer offset into the header (the last write): every byte
// is damaged only after it was written.
class LosingDisk : public ForwardingPlatform {
 public:
  // kDropPatch skips the write of the patch, kZero and kFlip let it through and then spoil a
  // range, and kFailRead leaves the data whole but fails each read after the patch.
  enum class Kind { kDropPatch, kZero, kFlip, kFailRead };
  // Where Damage::at counts from. An offset from kEnd has to be negative: -1 is the last byte
  // written.
  enum class Base { kFileStart, kTrailer, kEnd };
  struct Damage {
    Kind kind;
    Base base = Base::kFileStart;
    std::int64_t at = 0;
    std::size_t length = 1;
  };
  LosingDisk(std::string out, Damage d) : out_(std::move(out)), d_(d) {}

  // The wrapper goes around the temporary archive; a file created at the output path itself would
  // pass through untouched.
  pkg::Status CreateNewFile(const std::string& p, std::unique_ptr<pkg::PlatformFile>& f) override {
    pkg::Status s = inner_.CreateNewFile(p, f);
    if (s.ok() && p != out_) f = std::make_unique<File>(std::move(f), d_);
    return s;
  }

 private:
  class File : public ForwardingFile {
   public:
    File(std::unique_ptr<pkg::PlatformFile> f, Damage d) : ForwardingFile(std::move(f)), d_(d) {}
    pkg::Status Read(void* b, std::size_t n, std::size_t& got) override {
      // Cleared first, so that the injected failure does not leave a stale count with the caller.
      got = 0;
      if (patched_ && d_.kind == Kind::kFailRead)
        return pkg::Status::Fail("injected read failure of the archive");
      pkg::Status s = inner_->Read(b, n, got);
      pos_ += got;
      return s;
    }
    pkg::Status Seek(std::uint64_t p) override {
      pos_ = p;
      return inner_->Seek(p);
    }
    pkg::Status Write(const void* b, std::size_t n) override {
      const auto* bytes = static_cast<const std::uint8_t*>(b);
      // Recognises the patch as a 4-byte write at the trailer offset's place once more than 24
      // bytes exist. The size test keeps the first writing of the header from being taken for it.
      const bool patch = pos_ == pkg::kHeaderTrailerOffsetOffset && n == 4 && shadow_.size() > 24;
      // The copy is placed by position and not appended, so a write that goes back overwrites the
      // earlier bytes, as it does in the file.
      if (shadow_.size() < pos_ + n) shadow_.resize(pos_ + n);
      std::copy(bytes, bytes + n, shadow_.begin() + static_cast<std::ptrdiff_t>(pos_));
      if (!patch) {
        pos_ += n;
        return inner_->Write(b, n);
      }
      patched_ = true;
      const std::uint64_t after = pos_ + n;
      if (d_.kind == Kind::kDropPatch) {
        pos_ = after;
        // Moves the real file past the gap, so that its position still agrees with pos_ and a
        // later write would not land four bytes early.
        return inner_->Seek(after);  // the write is lost, the caller told it went
      }
      if (pkg::Status s = inner_->Write(b, n); !s.ok()) return s;
      if (d_.kind == Kind::kZero || d_.kind == Kind::kFlip) {
        // The patch itself carries the trailer's offset, which is how kTrailer finds its base. If
        // it holds 5000, a damage at 4 with length 32 covers bytes 5004 to 5035. The range must
        // lie inside what has been written, since it is copied out of shadow_.
        const std::int64_t base = d_.base == Base::kFileStart ? 0
                                  : d_.base == Base::kTrailer
                                      ? static_cast<std::int64_t>(pkg::GetU32LE(bytes))
                                      : static_cast<std::int64_t>(shadow_.size());
        const auto at = static_cast<std::size_t>(base + d_.at);
        Bytes damaged(shadow_.begin() + static_cast<std::ptrdiff_t>(at),
                      shadow_.begin() + static_cast<std::ptrdiff_t>(at + d_.length));
        // Inverting changes any byte, whatever its value. Zeroing changes nothing where the bytes
        // are zero already, so a kZero case needs a target that is not.
        for (auto& x : damaged) x = d_.kind == Kind::kZero ? 0 : static_cast<std::uint8_t>(~x);
        // The damage goes straight to the inner file, past shadow_ and pos_, so the bookkeeping
        // still shows what the job believes it wrote.
        if (pkg::Status s = inner_->Seek(at); !s.ok()) return s;
        if (pkg::Status s = inner_->Write(damaged.data(), damaged.size()); !s.ok()) return s;
      }
      pos_ = after;
      // Puts the position back to where the job expects it after its own write.
      return inner_->Seek(after);
    }

   private:
    Damage d_;
    Bytes shadow_;  // what the job wrote
    // Follows the inner file's position through reads, writes and seeks; recognising the patch
    // depends on it.
    std::uint64_t pos_ = 0;
    bool patched_ = false;
  };

  std::string out_;
  Damage d_;
};

using Kind = LosingDisk::Kind;
using Base = LosingDisk::Base;

TEST(OutputFile, AWriteLostOrAlteredFailsTheJobAndKeepsTheOlderArchive) {
  // The offsets follow the layout: in the header the magic at 0, the type at 8, the trailer offset
  // at 16 and the constant up to byte 23; in the trailer 4 bytes of index size, 32 of digest, then
  // the index from 4 + 32 = 36.
  struct Case {
    const char* what;
    LosingDisk::Damage damage;
    const char* detail;  // in the failure's detail
  };
  // clang-format off
  const Case cases[] = {
    {"the trailer offset never written", {Kind::kDropPatch},                      "byte 16, in the header's trailer offset"},
    {"the magic altered",                {Kind::kFlip, Base::kFileStart, 0},       "byte 0, in the header's magic"},
    {"the type lost",                    {Kind::kZero, Base::kFileStart, 8},       "the header's archive type"},
    {"the constant altered",             {Kind::kFlip, Base::kFileStart, 22},      "byte 22, in the header's constant"},
    {"the index size lost",              {Kind::kZero, Base::kTrailer, 0, 4},      "the trailer's index size"},
    {"the digest lost",                  {Kind::kZero, Base::kTrailer, 4, 32},     "the trailer's digest"},
    {"the index's first byte altered",   {Kind::kFlip, Base::kTrailer, 36},        "the scrambled index"},
    {"the index's last byte altered",    {Kind::kFlip, Base::kEnd, -1},            "the scrambled index"},
    {"the read-back failing",            {Kind::kFailRead},                        "injected read failure of the archive"},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (const bool compress : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (compress ? ", compressed" : ", stored"));
      Folder f;
      f.settings.compress = compress;
      LosingDisk disk(f.out(), c.damage);
      const pkg::PackNotification n = RunJob(f.settings, disk).notification;
      EXPECT_EQ(n.lParam, pkg::NOTIFY_FAILED);
      EXPECT_EQ(n.wParam, pkg::FAIL_WRITE_PKG);
      // Checks the cause as well, so a job that failed for some other reason does not pass.
      EXPECT_NE(pkg::FailureDetail.find(c.detail), std::string::npos) << pkg::FailureDetail;
      EXPECT_EQ(ReadFile(f.dir / "out/o.pkg"), kOlder);
      // The damaged temporary file must be gone too, not just kept away from the output path.
      EXPECT_EQ(ListNames(f.dir / "out"), (std::vector<std::string>{"o.pkg"}));
    }
  }
}

// With FVerifyStored every file's stored bytes are read back, inflated when
// compressed, and compared with the source: damage to a file's data, which
// the header and trailer do not show, fails the job.
TEST(OutputFile, VerifyCatchesADamagedStoredStreamThatTheTrailerDoesNotShow) {
  // The header takes bytes 0 to 23 and a.txt comes first. Its 17 bytes, when stored plain, are 24
  // to 40, so 30 and 26 to 33 both fall inside them. Offset -1 from the trailer is the last byte
  // of file data.
  struct Case {
    const char* what;
    LosingDisk::Damage damage;
  };
  // clang-format off
  const Case cases[] = {
    {"a byte of the first file altered", {Kind::kFlip, Base::kFileStart, 30}},
    {"bytes of the first file lost",     {Kind::kZero, Base::kFileStart, 26, 8}},
    {"the last file's end altered",      {Kind::kFlip, Base::kTrailer, -1}},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (const bool compress : {false, true}) {
      // The run without verify is the control: it finishes despite the damage, so the failure in
      // the other run comes from the comparison with the sources.
      for (const bool verify : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (compress ? ", compressed" : ", stored") +
                     (verify ? ", verified" : ", not verified"));
        Folder f;
        f.settings.compress = compress;
        f.settings.verify = verify;
        LosingDisk disk(f.out(), c.damage);
        const pkg::PackNotification n = RunJob(f.settings, disk).notification;
        if (!verify) {
          // Only the header and the trailer are read back.
          EXPECT_EQ(n.lParam, pkg::NOTIFY_FINISHED) << pkg::FailureDetail;
          // The job finished and replaced the older archive, so the checks below do not apply.
          continue;
        }
        EXPECT_EQ(n.lParam, pkg::NOTIFY_FAILED);
        EXPECT_EQ(n.wParam, pkg::FAIL_WRITE_PKG);
        // Matches up to the source folder, because the file named after it differs between the
        // cases.
        EXPECT_NE(pkg::FailureDetail.find("the bytes stored for '" + f.settings.source),
                  std::string::npos)
            << pkg::FailureDetail;
        EXPECT_EQ(ReadFile(f.dir / "out/o.pkg"), kOlder);
        EXPECT_EQ(ListNames(f.dir / "out"), (std::vector<std::string>{"o.pkg"}));
      }
    }
  }
}

TEST(OutputFile, VerifyPassesASoundArchiveAndChangesNoByte) {
  for (const bool compress : {false, true}) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(compress ? "compressed" : "stored") + ", threads " +
                   std::to_string(threads));
      Folder f;
      f.settings.compress = compress;
      f.settings.threads = threads;
      ASSERT_EQ(RunJob(f.settings).notification.lParam, pkg::NOTIFY_FINISHED);
      // Kept in memory before the second run, which writes to the same path from the same sources.
      const Bytes plain = ReadFile(f.dir / "out/o.pkg");
      f.settings.verify = true;
      ASSERT_EQ(RunJob(f.settings).notification.lParam, pkg::NOTIFY_FINISHED) << pkg::FailureDetail;
      EXPECT_EQ(ReadFile(f.dir / "out/o.pkg"), plain);
    }
  }
}

// A source that changed after it was stored no longer matches the archive:
// verify says so rather than vouching for bytes the tree no longer holds.
TEST(OutputFile, VerifyFailsWhenASourceChangedAfterItWasStored) {
  struct ChangesAfterRead : ForwardingPlatform {
    std::string target;
    // Counts openings of the target alone, as the path is tested first. The text swapped in has
    // the same 17 bytes of length, so the size gives nothing away and the contents must be
    // compared.
    int opens = 0;
    pkg::Status OpenForReading(const std::string& p,
                               std::unique_ptr<pkg::PlatformFile>& f) override {
      // The second opening is the comparison's.
      if (p == target && ++opens == 2) WriteFile(fs::u8path(p), "ALPHA alpha alpha");
      return inner_.OpenForReading(p, f);
    }
  } platform;
  Folder f;
  // The counter has no lock and the test relies on the order of the openings: the first stores the
  // file, the second compares it.
  f.settings.threads = 1;
  f.settings.verify = true;
  // Must match the path the job passes to OpenForReading character for character, or the file is
  // never changed and the job finishes.
  platform.target = U8(f.dir / "src/a.txt");
  const pkg::PackNotification n = RunJob(f.settings, platform).notification;
  EXPECT_EQ(n.wParam, pkg::FAIL_WRITE_PKG);
  // 'A' replaces 'a' in the first letter, so the first difference is at byte 0.
  EXPECT_NE(pkg::FailureDetail.find("differ from the file at byte 0"), std::string::npos)
      << pkg::FailureDetail;
  EXPECT_EQ(ReadFile(f.dir / "out/o.pkg"), kOlder);
}

}  // namespace
