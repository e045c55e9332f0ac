/*
 * Each thread loops in Main, sleeping on the condition variable until Post queues a task or the
 * destructor sets stopping_, with both guarded by the one mutex.
 */
#include "work_threads.h"

#include <system_error>

namespace pkg {

WorkThreads::WorkThreads(unsigned count) {
  threads_.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back(&WorkThreads::Main, this);
  } catch (const std::system_error&) {
    // Fewer threads than asked; Count() tells how many.
  }
}

WorkThreads::~WorkThreads() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
    tasks_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkThreads::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkThreads::Main() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run with the mutex released, so other threads can take tasks meanwhile and a task may itself
    // call Post.
    task();
  }
}

}  // namespace pkg
