// The threads a pack job lends its encoders to parse parts of large files on,
// and how many parts, all encoders together, may be held in memory at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "work_threads.h"

namespace pkg::deflate {

class DeflateThreads {
 public:
  // Parts held at once beyond one per thread. Parts take unequal times (text
  // against random data), and are joined in order: a thread that finished a
  // part early would otherwise wait, idle, for the older ones. With 2 threads
  // on 2 cores, 1 GiB of the benchmark's big file took 10.8 to 11.2 s with
  // one, 9.5 to 10.3 with two, 8.9 to 9.5 with three and 8.9 with five.
  static constexpr unsigned kPartsAhead = 3;

  // The threads start when a large file first needs them: most packs have
  // none, and starting a thread is far from free (about 4 ms under Wine).
  explicit DeflateThreads(unsigned threads);

  unsigned Count() { return Pool().Count(); }
  // How many parts, all encoders together, may be held in memory at once.
  unsigned Places() { return Count() + kPartsAhead; }
  void Post(std::function<void()> task) { Pool().Post(std::move(task)); }

  // A place for one more part in memory. TryTake does not wait; Take waits,
  // and may only be called by an encoder that holds none: one that holds
  // some makes room by finishing its own oldest part.
  bool TryTake();
  void Take();
  void Give();

 private:
  WorkThreads& Pool();

  std::mutex m_;
  std::condition_variable freed_;
  unsigned free_;
  const unsigned threads_;
  std::once_flag started_;
  std::unique_ptr<WorkThreads> pool_;  // last: its threads end before the rest goes
};

}  // namespace pkg::deflate
