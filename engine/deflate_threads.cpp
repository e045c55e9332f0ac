#include "deflate_threads.h"

namespace pkg::deflate {

DeflateThreads::DeflateThreads(unsigned threads) : free_(threads + kPartsAhead), pool_(threads) {}

bool DeflateThreads::TryTake() {
  std::lock_guard<std::mutex> lock(m_);
  if (free_ == 0) return false;
  --free_;
  return true;
}

void DeflateThreads::Take() {
  std::unique_lock<std::mutex> lock(m_);
  freed_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

void DeflateThreads::Give() {
  {
    std::lock_guard<std::mutex> lock(m_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace pkg::deflate
