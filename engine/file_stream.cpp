/*
 * Wraps a platform file as a stream that throws on failure, and puts a write buffer in front of
 * it. The file stream keeps its own position and, once asked, its size, so reads, writes, copies
 * and seeks must pass through it for these to stay true. Buffered bytes are not part of that
 * position until they are flushed, so the buffering stream adds them when asked where it is. Its
 * owner must call Flush after the last write.
 */
#include "file_stream.h"

#include <algorithm>
#include <cstring>

namespace pkg {

TPlatformFileStream::TPlatformFileStream(std::unique_ptr<PlatformFile> file,
                                         const std::atomic<bool>* stop)
    : file_(std::move(file)), stop_(stop) {}

std::size_t TPlatformFileStream::Read(void* buffer, std::size_t count) {
  CheckStop();
  std::size_t got = 0;
  if (Status s = file_->Read(buffer, count, got); !s.ok()) throw EStreamError(s.message());
  pos_ += static_cast<std::int64_t>(got);
  return got;
}

void TPlatformFileStream::Write(const void* buffer, std::size_t count) {
  CheckStop();
  if (Status s = file_->Write(buffer, count); !s.ok()) throw EStreamError(s.message());
  Wrote(count);
}

// Does the bookkeeping after bytes reached the file. With a step of 100 and the mark at 0, two
// writes of 60 hand over nothing at 60, then the range 0 to 120, and the mark moves to 120.
void TPlatformFileStream::Wrote(std::size_t count) {
  pos_ += static_cast<std::int64_t>(count);
  // An unknown size stays -1 until Size asks for it; a known one grows only when writing passes
  // the old end.
  if (size_ >= 0 && pos_ > size_) size_ = pos_;
  // Bytes written again behind the mark (a header filled in last) are left
  // to the flush.
  if (writeBackStep_ != 0 && pos_ - writtenBack_ >= static_cast<std::int64_t>(writeBackStep_)) {
    file_->StartWriteBack(static_cast<std::uint64_t>(writtenBack_),
                          static_cast<std::uint64_t>(pos_ - writtenBack_));
    writtenBack_ = pos_;
  }
}

std::int64_t TPlatformFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) {
    if (offset == 0) return pos_;
    target = pos_ + offset;
  } else if (origin == TSeekOrigin::soEnd) {
    target = Size() + offset;
  }
  if (target < 0) throw EStreamError("cannot seek before the start of a file");
  if (target != pos_) {
    if (Status s = file_->Seek(static_cast<std::uint64_t>(target)); !s.ok())
      throw EStreamError(s.message());
    pos_ = target;
  }
  return pos_;
}

std::int64_t TPlatformFileStream::Size() {
  if (size_ < 0) {
    std::uint64_t size = 0;
    if (Status s = file_->Size(size); !s.ok()) throw EStreamError(s.message());
    size_ = static_cast<std::int64_t>(size);
  }
  return size_;
}

Status TPlatformFileStream::Close() {
  return file_->Close();
}

std::size_t TPlatformFileStream::CopyFrom(Platform& platform, PlatformFile& source,
                                          std::size_t count, std::span<std::uint8_t> scratch) {
  CheckStop();
  std::size_t copied = 0;
  if (Status s = platform.CopyData(source, *file_, count, scratch, copied); !s.ok())
    throw EStreamError(s.message());
  // The platform wrote these bytes without going through Write, so they are counted here;
  // otherwise the position would fall behind the file.
  Wrote(copied);
  return copied;
}

TBufferedWriteStream::TBufferedWriteStream(TPlatformFileStream& file, std::size_t capacity)
    : file_(file), buffer_(new std::uint8_t[capacity]), capacity_(capacity) {}

std::size_t TBufferedWriteStream::Read(void*, std::size_t) {
  throw EStreamError("cannot read from a write-only stream");
}

void TBufferedWriteStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;  // an empty write may come with no buffer at all
  // Subtracting cannot wrap, as used_ stays within capacity_, whereas used_ + count could
  // overflow.
  if (count <= capacity_ - used_) {
    std::memcpy(buffer_.get() + used_, buffer, count);
    used_ += count;
    return;
  }
  Flush();
  // Large pieces go straight through rather than being copied once more.
  if (count >= capacity_ / 2) {
    file_.Write(buffer, count);
    return;
  }
  // Less than half the capacity is left to store, so it fits the buffer just emptied.
  std::memcpy(buffer_.get(), buffer, count);
  used_ = count;
}

std::int64_t TBufferedWriteStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t here = file_.Position() + static_cast<std::int64_t>(used_);
  if ((origin == TSeekOrigin::soCurrent && offset == 0) ||
      (origin == TSeekOrigin::soBeginning && offset == here))
    return here;
  // The buffered bytes belong at the old position and must be written before the file moves. A
  // seek from the end also needs them counted in the size.
  Flush();
  return file_.Seek(offset, origin);
}

std::int64_t TBufferedWriteStream::Size() {
  Flush();
  return file_.Size();
}

void TBufferedWriteStream::Flush() {
  if (used_ == 0) return;
  file_.Write(buffer_.get(), used_);
  // Cleared only after the write succeeded: if it throws, the bytes are still held.
  used_ = 0;
}

std::size_t TBufferedWriteStream::CopyFrom(Platform& platform, PlatformFile& source,
                                           std::size_t count, std::span<std::uint8_t> scratch) {
  Flush();
  return file_.CopyFrom(platform, source, count, scratch);
}

std::size_t TBufferedWriteStream::ReadFrom(PlatformFile& source, std::size_t count) {
  // Without this a full buffer would ask for 0 bytes, and the caller would take the result for the
  // end of source.
  if (used_ == capacity_) Flush();
  std::size_t got = 0;
  if (Status s = source.Read(buffer_.get() + used_, std::min(count, capacity_ - used_), got);
      !s.ok())
    throw EStreamError(s.message());
  used_ += got;
  return got;
}

}  // namespace pkg
