// The platform file that test files derive from to script or break calls.
#pragma once

#include <memory>
#include <utility>

#include "platform.h"

namespace pkgtest {

// A file that passes every call to another one; tests derive from it to
// script or break the calls of the files a platform opens.
class ForwardingFile : public pkg::PlatformFile {
 public:
  explicit ForwardingFile(std::unique_ptr<pkg::PlatformFile> inner) : inner_(std::move(inner)) {}
  pkg::Status Read(void* b, std::size_t n, std::size_t& got) override {
    return inner_->Read(b, n, got);
  }
  pkg::Status Write(const void* b, std::size_t n) override { return inner_->Write(b, n); }
  pkg::Status Seek(std::uint64_t p) override { return inner_->Seek(p); }
  pkg::Status Size(std::uint64_t& s) override { return inner_->Size(s); }
  pkg::Status Identity(pkg::FileIdentity& id) override { return inner_->Identity(id); }
  pkg::Status Stamp(pkg::FileStamp& st) override { return inner_->Stamp(st); }
  pkg::Status Sync() override { return inner_->Sync(); }
  void StartWriteBack(std::uint64_t offset, std::uint64_t length) override {
    inner_->StartWriteBack(offset, length);
  }
  pkg::Status Close() override { return inner_->Close(); }

 protected:
  std::unique_ptr<pkg::PlatformFile> inner_;
};

}  // namespace pkgtest
