/*
 * A line is built once, written to standard error without a lock, then moved into a mutex-guarded
 * deque that drops its oldest entry when full; log_snapshot copies the deque under that same
 * mutex.
 */
#include "wd-core/log.h"

#include <unistd.h>

#include <deque>
#include <mutex>

namespace wd {

namespace {
// Function-local statics are built on first use, so logging from another file's static initialiser
// works.
std::mutex& ring_mutex() {
  static std::mutex m;
  return m;
}
std::deque<std::string>& ring() {
  static std::deque<std::string> r;
  return r;
}
}  // namespace

void log_str(std::string_view tag, std::string_view message) {
  std::string line;
  line.reserve(tag.size() + message.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += message;
  // One write call per line, before the ring's lock; a missing or failing stream is ignored.
  std::string out = line + "\n";
  size_t done = 0;
  while (done < out.size()) {
    // A write may take fewer bytes than asked; done marks where to resume.
    ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::lock_guard lock(ring_mutex());
  auto& r = ring();
  if (r.size() >= kLogRingLines) r.pop_front();
  r.push_back(std::move(line));
}

void log_line(std::string_view tag, std::string message) { log_str(tag, message); }

std::vector<std::string> log_snapshot() {
  std::lock_guard lock(ring_mutex());
  return {ring().begin(), ring().end()};
}

}  // namespace wd
