#include "fenn-engine/io/bands.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace fenn {

namespace {

// One call's tasks: `next` is the first not yet taken, `left` how many have not ended.
struct Batch {
  const std::function<void(size_t)>* task = nullptr;
  size_t count = 0;
  size_t next = 1;  // task 0 is the caller's
  size_t left = 0;  // under the pool's mutex
};

class Pool {
 public:
  // The process's pool: one thread per processor, at most 32. Never destroyed: its threads wait
  // for work until the process ends.
  static Pool& shared() {
    static Pool* pool = new Pool();
    return *pool;
  }

  bool has_threads() const { return started_ > 0; }

  void run(Batch& b) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&b);
    }
    // As many threads as there are tasks for them: waking the whole pool for a pass of a few
    // bands costs every other thread of the process a switch.
    const size_t wake = std::min<size_t>(b.count - 1, started_);
    for (size_t i = 0; i < wake; ++i) work_.notify_one();
    std::exception_ptr failure;
    auto run_one = [&](size_t k) {
      try {
        (*b.task)(k);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      finish(b);
    };
    run_one(0);
    // Tasks of this call no pool thread has taken yet run here.
    for (;;) {
      size_t k;
      {
        std::lock_guard lock(mutex_);
        if (b.next >= b.count) break;
        k = take(b);
      }
      run_one(k);
    }
    {
      // The batch lives on this stack: a pool thread touches it only under the mutex, so once
      // `left` is 0 here no thread reads it again.
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&b] { return b.left == 0; });
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  Pool() {
    unsigned n = std::thread::hardware_concurrency();
    n = std::clamp(n == 0 ? 4u : n, 1u, 32u);
    for (unsigned i = 0; i < n; ++i) {
      try {
        std::thread([this] { serve(); }).detach();
        ++started_;
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  // Under mutex_: the batch's next task, the batch leaving the queue once all are taken.
  size_t take(Batch& b) {
    const size_t k = b.next++;
    if (b.next >= b.count) {
      for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (*it == &b) {
          queue_.erase(it);
          break;
        }
    }
    return k;
  }

  void finish(Batch& b) {
    std::lock_guard lock(mutex_);
    if (--b.left == 0) done_.notify_all();
  }

  void serve() {
    for (;;) {
      Batch* b;
      size_t k;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return !queue_.empty(); });
        b = queue_.front();
        k = take(*b);
      }
      (*b->task)(k);  // a band that throws ends the process, as on a thread of its own
      finish(*b);
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Batch*> queue_;
  unsigned started_ = 0;
};

}  // namespace

void run_on_pool(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  Pool& pool = Pool::shared();
  if (count == 1 || !pool.has_threads()) {
    for (size_t k = 0; k < count; ++k) task(k);
    return;
  }
  Batch b;
  b.task = &task;
  b.count = count;
  b.left = count;
  pool.run(b);
}

}  // namespace fenn
