/*
 * Pins down how tasks run and end: a body runs on the caller's thread up to its first real wait
 * and is then resumed by the runtime. Results come back to the test's thread through block_on,
 * join handles and one-shots. Upper time limits are wide, so that a slow machine doesn't fail the
 * tests, while the lower ones show that a wait really took place. Coroutines get raw pointers to
 * the runtime and the log, so a test has to wait for its tasks before those go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "wd-core/testing/eventually.h"
#include "wd-core/async/join.h"
#include "wd-core/async/oneshot.h"
#include "wd-core/async/queue.h"
#include "wd-core/async/runtime.h"
#include "wd-core/async/task.h"

using namespace std::chrono_literals;
using wd::Runtime;
using wd::Task;

namespace {

// Lines in the order they were added, by the test's thread and by workers alike; get() copies them
// under the lock.
struct Log {
  std::mutex m;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lock(m);
    lines.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(m);
    return lines;
  }
};

Task<int> answer_now(Log* log) {
  log->add("body");
  co_return 42;
}

Task<int> answer_after_sleep(Runtime* rt, Log* log, std::chrono::milliseconds d) {
  log->add("before");
  co_await wd::sleep_for(*rt, d);
  log->add("after");
  co_return 7;
}

}  // namespace

TEST(Task, BodyRunsInlineUntilItFirstWaits) {
  auto rt = Runtime::create({2, 2});
  Log log;
  auto caller = std::this_thread::get_id();
  std::thread::id body_thread;
  // The lambda takes pointers as parameters instead of capturing: parameters are copied into the
  // coroutine's frame, while captures would live in the closure, a temporary that is gone after
  // this statement.
  auto t = [](Log* log, std::thread::id* where) -> Task<int> {
    *where = std::this_thread::get_id();
    log->add("body");
    co_return 1;
  }(&log, &body_thread);
  log.add("returned");
  // A body that never waits has finished, on the caller's thread, before the call returns.
  EXPECT_TRUE(t.ready());
  EXPECT_EQ(body_thread, caller);
  EXPECT_EQ(log.get(), (std::vector<std::string>{"body", "returned"}));
  EXPECT_EQ(t.take(), 1);

  Log log2;
  // The call logs "before", suspends in the sleep and comes back unfinished, so "returned" lands
  // between the two lines of the body.
  auto t2 = answer_after_sleep(rt.get(), &log2, 30ms);
  log2.add("returned");
  EXPECT_FALSE(t2.ready());
  EXPECT_EQ(wd::block_on(std::move(t2)), 7);
  EXPECT_EQ(log2.get(), (std::vector<std::string>{"before", "returned", "after"}));
}

TEST(Task, AwaitingAFinishedTaskDoesNotSuspend) {
  Log log;
  // There is no runtime in this test, so nothing could resume the outer task if the await
  // suspended; ready() right after the call shows that it ran straight through, 42 + 1 = 43.
  auto outer = [](Log* log) -> Task<int> {
    int v = co_await answer_now(log);
    log->add("outer");
    co_return v + 1;
  }(&log);
  EXPECT_TRUE(outer.ready());
  EXPECT_EQ(outer.take(), 43);
  EXPECT_EQ(log.get(), (std::vector<std::string>{"body", "outer"}));
}

TEST(Task, DroppedTaskRunsOnAndExceptionsReachTheAwaiter) {
  auto rt = Runtime::create({2, 2});
  std::atomic<bool> ran{false};
  {
    // The task object dies at the closing brace while the sleep is still pending. The coroutine
    // must not be destroyed with it, or the flag would never be set.
    auto t = [](Runtime* rt, std::atomic<bool>* ran) -> Task<void> {
      co_await wd::sleep_for(*rt, 10ms);
      ran->store(true);
    }(rt.get(), &ran);
  }  // dropped unfinished
  EXPECT_TRUE(wd::test::eventually([&] { return ran.load(); }));

  // The throw comes after a wait, when the call has already returned; the task has to keep the
  // exception until block_on rethrows it here.
  auto failing = [](Runtime* rt) -> Task<int> {
    co_await wd::schedule(*rt);
    throw std::runtime_error("boom");
  }(rt.get());
  EXPECT_THROW(wd::block_on(std::move(failing)), std::runtime_error);
}

TEST(Task, TasksCompleteInTheOrderOfTheirWaitsNotTheirStarts) {
  auto rt = Runtime::create({4, 2});
  Log log;
  std::vector<wd::JoinHandle<void>> handles;
  // Started as slow, fast, mid with waits of 120, 10 and 60 ms, so they log as fast, mid, slow.
  // The name goes in by value because the loop variable is gone before the sleep ends.
  for (auto [name, ms] : std::vector<std::pair<std::string, int>>{{"slow", 120}, {"fast", 10}, {"mid", 60}}) {
    handles.push_back(wd::watch([](Runtime* rt, Log* log, std::string name, int ms) -> Task<void> {
      co_await wd::sleep_for(*rt, std::chrono::milliseconds(ms));
      log->add(name);
    }(rt.get(), &log, name, ms)));
  }
  for (auto& h : handles) ASSERT_TRUE(h.block_until(Runtime::Clock::now() + 5s));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"fast", "mid", "slow"}));
}

TEST(Runtime, SpawnStartsOnAWorkerAndRunBlockingUsesThePool) {
  auto rt = Runtime::create({2, 2});
  auto h = wd::spawn(*rt, [r = rt.get()]() -> Task<std::string> {
    bool on_worker = r->on_worker();
    // The pool's function gives -1 if it finds itself on a worker, so the 5 in "1/5/1" shows that
    // blocking work runs elsewhere; the ones around it are on_worker() before and after.
    int v = co_await wd::run_blocking(*r, [r] { return r->on_worker() ? -1 : 5; });
    // After blocking work the task is back on a worker.
    co_return std::to_string(on_worker) + "/" + std::to_string(v) + "/" + std::to_string(r->on_worker());
  });
  ASSERT_TRUE(h.block_until(Runtime::Clock::now() + 5s));
  ASSERT_FALSE(h.faulted());
  EXPECT_EQ(h.take(), "1/5/1");

  // The co_return is never reached, but it makes the lambda a coroutine. Without it the exception
  // would leave the call itself instead of being stored in the task as its fault.
  auto bad = wd::spawn(*rt, []() -> Task<void> {
    throw std::runtime_error("stop hit a fault");
    co_return;
  });
  ASSERT_TRUE(bad.block_until(Runtime::Clock::now() + 5s));
  EXPECT_TRUE(bad.faulted());
  EXPECT_NE(bad.fault().find("stop hit a fault"), std::string::npos);
}

TEST(Deadline, SeveralTasksUnderOneSharedDeadline) {
  auto rt = Runtime::create({4, 2});
  std::stop_source never_ends;
  auto sleeper = [](Runtime* rt, std::chrono::milliseconds d, std::stop_token stop) -> Task<void> {
    // The sleep's answer is dropped, so a sleeper ended by its stop flag finishes normally, just
    // like one that slept its full time.
    co_await wd::sleep_for(*rt, d, stop);
  };
  std::vector<wd::JoinHandle<void>> hs;
  hs.push_back(wd::watch(sleeper(rt.get(), 20ms, {})));
  hs.push_back(wd::watch(sleeper(rt.get(), 10s, never_ends.get_token())));  // runs past the deadline
  hs.push_back(wd::watch(sleeper(rt.get(), 40ms, {})));                     // done before the deadline
  hs.push_back(wd::spawn(*rt, []() -> Task<void> {
    throw std::runtime_error("x");
    co_return;
  }));
  hs.push_back(wd::watch(sleeper(rt.get(), 10s, never_ends.get_token())));  // gets its answer at once
  auto start = Runtime::Clock::now();
  // Statuses come in the order of the handles, not of finishing: 20 ms and 40 ms are done by the
  // 300 ms deadline, the two 10 s sleepers are not, and the throwing task counts as faulted.
  auto statuses = wd::block_on(wd::wait_all_until(*rt, hs, start + 300ms));
  auto took = Runtime::Clock::now() - start;
  using S = wd::JoinStatus;
  EXPECT_EQ(statuses, (std::vector<S>{S::finished, S::timed_out, S::finished, S::faulted, S::timed_out}));
  // One deadline for all: the second late task does not add its own 300 ms.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
  // Nothing was cancelled: the late tasks still run until their own stop flag.
  EXPECT_FALSE(hs[1].finished());
  // One stop source serves both late sleepers, so this single request ends them long before their
  // 10 s are over.
  never_ends.request_stop();
  EXPECT_TRUE(hs[1].block_until(Runtime::Clock::now() + 2s));
  EXPECT_TRUE(hs[4].block_until(Runtime::Clock::now() + 2s));
}

TEST(Cancellation, StopFlagEndsASleepEarly) {
  auto rt = Runtime::create({2, 2});
  std::stop_source stop;
  auto t = [](Runtime* rt, std::stop_token tok) -> Task<bool> {
    co_return co_await wd::sleep_for(*rt, 30s, tok);
  }(rt.get(), stop.get_token());
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(t.ready());
  auto start = Runtime::Clock::now();
  stop.request_stop();
  EXPECT_FALSE(wd::block_on(std::move(t)));  // false: ended by the flag
  EXPECT_LT(Runtime::Clock::now() - start, 2s);

  // A flag raised before the wait: the sleep answers false without suspending.
  auto t2 = [](Runtime* rt, std::stop_token tok) -> Task<bool> {
    co_return co_await wd::sleep_for(*rt, 30s, tok);
  }(rt.get(), stop.get_token());
  EXPECT_TRUE(t2.ready());
  EXPECT_FALSE(t2.take());

  // A sleep that is not stopped answers true.
  EXPECT_TRUE(wd::block_on([](Runtime* rt) -> Task<bool> { co_return co_await wd::sleep_for(*rt, 5ms); }(rt.get())));
}

TEST(OneShot, ValueCloseAndDeadline) {
  auto rt = Runtime::create({2, 2});
  {
    auto [tx, rx] = wd::make_oneshot<int>();
    // The receiver is copied into the coroutine's frame, so the waiting task doesn't depend on the
    // local rx.
    auto t = [](wd::OneShotReceiver<int> rx) -> Task<std::optional<int>> { co_return co_await rx; }(rx);
    EXPECT_FALSE(t.ready());
    std::thread([tx = std::move(tx)]() mutable { tx.send(9); }).join();
    EXPECT_EQ(wd::block_on(std::move(t)), 9);
  }
  {
    auto [tx, rx] = wd::make_oneshot<int>();
    { auto dropped = std::move(tx); }  // closed without a value
    EXPECT_EQ(rx.wait_for(1s), std::nullopt);
  }
  {
    auto [tx, rx] = wd::make_oneshot<int>();
    auto start = Runtime::Clock::now();
    auto got = wd::block_on([](Runtime* rt, wd::OneShotReceiver<int> rx) -> Task<std::optional<int>> {
      co_return co_await rx.until(*rt, Runtime::Clock::now() + 50ms);
    }(rt.get(), rx));
    // The sender is still alive here, so it was the deadline that ended the wait. The answer is
    // the same nullopt as for a sender dropped without a value; a caller can't tell the two apart
    // by it.
    EXPECT_EQ(got, std::nullopt);
    EXPECT_GE(Runtime::Clock::now() - start, 45ms);
    tx.send(3);  // too late: nobody takes it, nothing breaks
  }
  {
    // Sent before the deadline: the value, at once.
    auto [tx, rx] = wd::make_oneshot<std::string>();
    std::thread sender([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(10ms);
      tx.send("yes");
    });
    auto start = Runtime::Clock::now();
    auto got = wd::block_on([](Runtime* rt, wd::OneShotReceiver<std::string> rx) -> Task<std::optional<std::string>> {
      co_return co_await rx.until(*rt, Runtime::Clock::now() + 10s);
    }(rt.get(), rx));
    sender.join();
    EXPECT_EQ(got, "yes");
    // The deadline is 10 s away, so an answer within 5 s shows that the value sent after about 10
    // ms woke the waiter.
    EXPECT_LT(Runtime::Clock::now() - start, 5s);
  }
}

TEST(Queue, KeepsOrderServesWaitersAndCloses) {
  auto rt = Runtime::create({3, 2});
  auto q = std::make_shared<wd::AsyncQueue<int>>();
  q->push(1);
  q->push(2);
  // Two items are queued before the consumer exists; the others may come while it waits. pop()
  // gives nothing once the queue is closed and drained, which ends the loop; items still queued at
  // close() are handed out first.
  auto consumer = wd::spawn(*rt, [q]() -> Task<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await q->pop()) got.push_back(*v);
    co_return got;
  });
  std::thread producer([q] {
    for (int i = 3; i <= 200; ++i) {
      q->push(i);
      // Pauses after 50, 100, 150 and 200 let the consumer catch up and wait on an empty queue, so
      // both ways of getting an item are exercised.
      if (i % 50 == 0) std::this_thread::sleep_for(2ms);
    }
    q->close();
  });
  producer.join();
  ASSERT_TRUE(consumer.block_until(Runtime::Clock::now() + 5s));
  auto got = consumer.take();
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], i + 1);
  EXPECT_FALSE(q->push(5));  // closed
}

TEST(Queue, ConsumerResumesOnTheRuntimeNotOnThePushingThread) {
  auto rt = Runtime::create({2, 2});
  auto q = std::make_shared<wd::AsyncQueue<int>>();
  auto where = wd::spawn(*rt, [q, r = rt.get()]() -> Task<bool> {
    co_await q->pop();
    co_return r->on_worker();
  });
  // Gives the consumer time to suspend in pop(). If the item were there already, pop() would not
  // need to wait and the test would say nothing about where a waiter resumes.
  std::this_thread::sleep_for(20ms);
  q->push(1);  // from the test's own thread, standing in for the user-interface thread
  ASSERT_TRUE(where.block_until(Runtime::Clock::now() + 5s));
  EXPECT_TRUE(where.take());
}

TEST(Deadline, DeadlinesAlreadyPastAndZeroSleepsUnderStress) {
  // A timer that fires at once may wake the waiter while it is still suspending.
  auto rt = Runtime::create({4, 2});
  auto h = wd::spawn(*rt, [r = rt.get()]() -> Task<int> {
    int timeouts = 0;
    for (int i = 0; i < 3000; ++i) {
      auto [tx, rx] = wd::make_oneshot<int>();
      if (i % 3 == 0) tx.send(i);
      // The deadline is the present moment, so the wait and its timer race. tx lives to the end of
      // the round, so an empty answer without a send comes from the deadline and not from a closed
      // channel.
      auto got = co_await rx.until(*r, Runtime::Clock::now());
      if (!got && i % 3 != 0) ++timeouts;
      if (got) {
        EXPECT_EQ(*got, i);
      }
      co_await wd::sleep_for(*r, 0ms);
    }
    co_return timeouts;
  });
  ASSERT_TRUE(h.block_until(Runtime::Clock::now() + 30s));
  ASSERT_FALSE(h.faulted());
  // Of the rounds 0 to 2999, the 1000 divisible by 3 send a value first; the remaining 2000 can
  // only time out.
  EXPECT_EQ(h.take(), 2000);
}
