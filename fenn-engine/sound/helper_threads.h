// HelperThreads: a few threads kept for the life of their owner (a mixer, a cleaner) that run a
// batch of independent tasks side by side with the calling thread. A batch ends when every task
// has run. Tasks go to whoever claims them first, so helpers that wake late find nothing left
// and are not waited for: a batch never takes much longer than running it all on the caller.
// A task that throws (out of memory, say) does not end the process: the batch still runs its
// other tasks and then answers the first failure as an EngineError.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fenn-engine/io/result.h"

namespace fenn {

class HelperThreads {
 public:
  explicit HelperThreads(unsigned helpers);
  ~HelperThreads();
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // Runs task(i) for every i below count, on the helpers and on the calling thread; returns
  // once all have run: System "making the video" when a task threw. One batch at a time: only
  // the owner calls this.
  Status run(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  void loop();
  // Runs one task, keeping the first failure of the batch. Called without the lock.
  void run_one(const std::function<void(std::size_t)>& task, std::size_t i);

  std::mutex mu_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;     // tasks of the current batch
  std::size_t next_ = 0;      // next task to claim
  std::size_t finished_ = 0;  // tasks run
  std::exception_ptr failed_;  // the batch's first failure
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace fenn
