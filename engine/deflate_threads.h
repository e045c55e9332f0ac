// The threads a pack job lends its encoders to parse parts of large files on,
// and how many parts, all encoders together, may be held in memory at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "work_threads.h"

namespace pkg::deflate {

class DeflateThreads {
 public:
  // threads threads; parts held at once: one more than there are threads,
  // so that one waits ready while the others are parsed.
  explicit DeflateThreads(unsigned threads);

  unsigned Count() const { return pool_.Count(); }
  void Post(std::function<void()> task) { pool_.Post(std::move(task)); }

  // A place for one more part in memory. TryTake does not wait; Take waits,
  // and may only be called by an encoder that holds none: one that holds
  // some makes room by finishing its own oldest part.
  bool TryTake();
  void Take();
  void Give();

 private:
  std::mutex m_;
  std::condition_variable freed_;
  unsigned free_;
  WorkThreads pool_;  // last: its threads end before the rest goes
};

}  // namespace pkg::deflate
