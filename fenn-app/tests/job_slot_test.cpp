/*
 * Checks that a slot admits one job at a time and gives each job its own stop flag. begin() yields
 * a flag or nothing, stop() sets the flag of the job that runs, and end() or the destructor of a
 * ticket frees the slot again. follow_in_slot is then driven against such a slot, once while it is
 * taken and once while it is free.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fenn-app/analysis_tasks.h"
#include "fenn-app/job_slot.h"

namespace fenn {
namespace {

TEST(JobSlot, OneJobAtATimeAndAFreshFlagForTheNext) {
  JobSlot slot;
  slot.stop();  // nothing runs: nothing happens
  EXPECT_TRUE(slot.empty());
  auto first = slot.begin();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(slot.begin().has_value());  // a second job is refused while the first runs
  slot.stop();
  EXPECT_TRUE(first->is_set());
  slot.end();
  EXPECT_TRUE(slot.empty());
  auto next = slot.begin();
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->is_set());  // the stopped flag is not handed on
  EXPECT_FALSE(*next == *first);
  slot.end();
}

TEST(JobSlot, TicketEmptiesTheSlotOnEveryWayOut) {
  JobSlot slot;
  try {
    // The ticket takes over a slot that begin() has already claimed. Unwinding from the throw
    // destroys it before the handler is entered.
    JobSlotTicket ticket(slot, *slot.begin());
    EXPECT_FALSE(slot.empty());
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(slot.empty());
}

TEST(JobSlot, RacingBeginsLetExactlyOneIn) {
  JobSlot slot;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  // No thread calls end(), so a late starter still finds the slot taken and the count is 1
  // whatever the interleaving.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { if (slot.begin()) ++admitted; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 1);
}

TEST(FollowSlot, ASecondFollowIsRefusedAndTheSlotEmptiesAfterEachFollow) {
  JobSlot slot;
  FollowRequest request;
  request.path = "/nonexistent/clip.mp4";
  request.to = 1;
  request.box = {0.5, 0.5, 0.2, 0.2};
  auto running = slot.begin();
  EXPECT_FALSE(follow_in_slot(slot, request, nullptr).has_value());  // refused: nothing is opened
  EXPECT_FALSE(running->is_set());
  slot.end();

  auto failed = follow_in_slot(slot, request, nullptr);
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok());  // the file can't be read
  EXPECT_TRUE(slot.empty());
}

}  // namespace
}  // namespace fenn
