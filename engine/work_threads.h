// A fixed set of threads that run posted tasks in the order they were posted.
// Tasks must not throw; they report their own failures to whoever waits for them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pkg {

class WorkThreads {
 public:
  explicit WorkThreads(unsigned count);
  // Tasks not started yet are dropped; those running are waited for.
  ~WorkThreads();
  WorkThreads(const WorkThreads&) = delete;
  WorkThreads& operator=(const WorkThreads&) = delete;

  // Threads running: fewer than asked when the system would not create more.
  unsigned Count() const { return static_cast<unsigned>(threads_.size()); }
  void Post(std::function<void()> task);

 private:
  void Main();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pkg
