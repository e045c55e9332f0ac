/*
 * Counts free places for parts under one mutex and starts the worker threads at the first use of
 * the pool. Each place taken must come back through Give.
 */
#include "deflate_threads.h"

namespace pkg::deflate {

DeflateThreads::DeflateThreads(unsigned threads)
    : free_(threads + kPartsAhead), threads_(threads) {}

WorkThreads& DeflateThreads::Pool() {
  std::call_once(started_, [this] { pool_ = std::make_unique<WorkThreads>(threads_); });
  return *pool_;
}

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
  // Notified after the lock is released, so the woken waiter can take it.
  freed_.notify_one();
}

}  // namespace pkg::deflate
