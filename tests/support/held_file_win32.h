// A file that another program holds open for reading, as an editor or a
// virus scanner does, until the object goes or Release is called. Windows
// only: there, a file open without write sharing cannot be written, replaced
// or removed.
#pragma once

#include <windows.h>

#include <filesystem>

namespace pkgtest {

class HeldFile {
 public:
  enum class Sharing : DWORD {
    kNobody = 0,                     // not even reading
    kReadersOnly = FILE_SHARE_READ,  // others may read it, nobody may write it
  };
  HeldFile(const std::filesystem::path& path, Sharing sharing)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, static_cast<DWORD>(sharing), nullptr,
                            OPEN_EXISTING, 0, nullptr)) {}
  ~HeldFile() { Release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (held()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

}  // namespace pkgtest
