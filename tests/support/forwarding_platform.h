// A Platform that passes every call to another one; tests derive from it and
// override the calls they script or break.
#pragma once

#include <memory>
#include <utility>

#include "forwarding_file.h"
#include "platform.h"

namespace pkgtest {

// Overrides in a derived class see only the calls made on this object. When the inner platform
// calls one of its own methods while serving a request, that call goes straight to the inner
// object and is neither scripted nor counted here.
class ForwardingPlatform : public pkg::Platform {
 public:
  // Only a reference is kept, so the inner platform must outlive this one.
  explicit ForwardingPlatform(pkg::Platform& inner = pkg::SystemPlatform()) : inner_(inner) {}

  // The opened file is handed back as the inner platform made it. A derived class that wants to
  // break reads or writes as well must wrap it in each of the three opening calls, as
  // FaultPlatform does.
  pkg::Status CreateNewFile(const std::string& p, std::unique_ptr<pkg::PlatformFile>& f) override {
    return inner_.CreateNewFile(p, f);
  }
  pkg::Status OpenExistingForWriting(const std::string& p,
                                     std::unique_ptr<pkg::PlatformFile>& f) override {
    return inner_.OpenExistingForWriting(p, f);
  }
  pkg::Status OpenForReading(const std::string& p, std::unique_ptr<pkg::PlatformFile>& f) override {
    return inner_.OpenForReading(p, f);
  }
  pkg::Status RemoveFile(const std::string& p) override { return inner_.RemoveFile(p); }
  pkg::Status MoveFileOver(const std::string& a, const std::string& b) override {
    return inner_.MoveFileOver(a, b);
  }
  pkg::Status SyncFolderOf(const std::string& p) override { return inner_.SyncFolderOf(p); }
  // Both files are passed on as the caller holds them, so wrappers added by a derived class are
  // not taken off first.
  pkg::Status CopyData(pkg::PlatformFile& from, pkg::PlatformFile& to, std::size_t count,
                       std::span<std::uint8_t> scratch, std::size_t& copied) override {
    return inner_.CopyData(from, to, count, scratch, copied);
  }
  pkg::Status ListDirectory(const std::string& p, std::vector<pkg::DirEntry>& e,
                            bool& missing) override {
    return inner_.ListDirectory(p, e, missing);
  }
  pkg::PathKind KindOf(const std::string& p) override { return inner_.KindOf(p); }
  pkg::Status IdentityOf(const std::string& p, pkg::FileIdentity& id) override {
    return inner_.IdentityOf(p, id);
  }
  pkg::Status StampOf(const std::string& p, pkg::FileStamp& s) override {
    return inner_.StampOf(p, s);
  }
  std::string JoinRelative(const std::string& d, const std::string& r) override {
    return inner_.JoinRelative(d, r);
  }
  std::string SiblingTempPath(const std::string& p) override { return inner_.SiblingTempPath(p); }
  bool ToCodePage936(std::string_view u, std::string& c) override {
    return inner_.ToCodePage936(u, c);
  }
  bool FromCodePage936(std::string_view c, std::string& u) override {
    return inner_.FromCodePage936(c, u);
  }
  bool SameTextIgnoreCase(std::string_view a, std::string_view b) override {
    return inner_.SameTextIgnoreCase(a, b);
  }
  std::uint32_t TickCount() override { return inner_.TickCount(); }

 protected:
  // Protected so that an override can do its own part and then pass the call on.
  pkg::Platform& inner_;
};

}  // namespace pkgtest
