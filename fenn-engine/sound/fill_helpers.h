// FillHelpers: a few threads kept for the life of a mixer that run a block's independent tasks
// side by side with the calling thread. A batch ends when every task has run; helpers that wake
// too late for a batch find nothing left and are not waited for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fenn {

class FillHelpers {
 public:
  explicit FillHelpers(unsigned helpers);
  ~FillHelpers();
  FillHelpers(const FillHelpers&) = delete;
  FillHelpers& operator=(const FillHelpers&) = delete;

  // Runs task(i) for every i below count, on the helpers and on the calling thread; returns
  // once all have run. One batch at a time: only the owner calls this.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;     // tasks of the current batch
  std::size_t next_ = 0;      // next task to claim
  std::size_t finished_ = 0;  // tasks run
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace fenn
