// Waiting in tests for what another thread or process will do: polls until `done` holds, at
// most 20 s of the machine's time, so a test depends on the outcome and never on how fast a
// busy machine gets there.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace wd::test {

inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace wd::test
