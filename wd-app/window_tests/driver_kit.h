// What the window-test programs share: a channel backend without parts, a failed step, bounded
// polling, and the run of a driver thread beside the GTK main loop. Header only; each program
// includes it once.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "wd-app/linux/gtk_host.h"
#include "wd-app/protocol.h"
#include "wd-core/async/runtime.h"
#include "wd-core/log.h"

namespace wd::window_test {

class NoParts : public ChannelBackend {
 public:
  explicit NoParts(std::string name) : name_(std::move(name)) {}
  Task<Result<Json>> call_part(std::string channel, CallArgs, std::string) override {
    co_return fail("No part answers " + channel + ".");
  }
  Task<Result<Json>> run_test_command(CallArgs) override { co_return fail("not here"); }
  bool selftest() const override { return false; }
  std::string display_name() const override { return name_; }
  void log(std::string_view tag, std::string text) override {
    std::fprintf(stderr, "[%s] %s\n", std::string(tag).c_str(), text.c_str());
  }

 private:
  std::string name_;
};

struct Failed {
  std::string step, why;
};

// Polls `ok` every 20 ms until it holds or `limit` passes; a late step names itself.
template <class F>
void wait_for(const std::string& step, F ok, const std::string* last_seen = nullptr,
              std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > until) {
      throw Failed{step, "took longer than " + std::to_string(limit.count() / 1000) + " s" +
                             (last_seen ? "; last seen: " + *last_seen : std::string())};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether the log ring holds `line` among the lines written after the first `from`.
inline bool logged_since(size_t from, const std::string& line) {
  auto lines = log_snapshot();
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == line) return true;
  return false;
}

// Runs `drive` on a thread of its own while this thread runs GTK, then takes the host down.
// A driver that hangs outside its bounded steps ends the process with 3 after `hang_s`.
// Prints "<name>: passed" or "<name>: FAILED" and answers the exit code.
template <class State>
int run_driver(const char* name, int hang_s, std::shared_ptr<GtkHost>& host, std::shared_ptr<State>& state,
               const std::shared_ptr<Runtime>& runtime, const std::function<void()>& drive) {
  std::atomic<int> status{2};
  std::thread driver([&] {
    try {
      drive();
      status = 0;
    } catch (const Failed& f) {
      std::fprintf(stderr, "%s: step \"%s\" failed: %s\n", name, f.step.c_str(), f.why.c_str());
      status = 1;
    }
    host->ui_thread().post_queued([] { gtk_main_quit(); });
  });
  static const char* hung_name;
  static int hung_s;
  hung_name = name;
  hung_s = hang_s;
  g_timeout_add_seconds(static_cast<guint>(hang_s), [](gpointer) -> gboolean {
    std::fprintf(stderr, "%s: the driver did not finish in %d s\n", hung_name, hung_s);
    std::fflush(stderr);
    std::_Exit(3);
  }, nullptr);
  gtk_main();
  host->event_loop_ended();
  driver.join();
  host.reset();
  state.reset();
  runtime->shutdown();
  std::printf("%s: %s\n", name, status == 0 ? "passed" : "FAILED");
  return status;
}

}  // namespace wd::window_test
