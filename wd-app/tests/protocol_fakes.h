// Fakes for driving the channel protocol headless: a responder that collects answers, a backend
// with scripted parts (quick ones answer at once, gated ones wait until the test opens the gate).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "wd-app/protocol.h"
#include "wd-core/async/oneshot.h"

namespace wd::test {

inline std::string make_body(const Json& args, const std::vector<std::string>& blobs = {}) {
  return encode_ipc_body(args, blobs);
}

// Shared by the responders, which may answer on worker threads, and the test. The list keeps the
// order in which answers came in, which the tests on ordering rely on.
struct Answers {
  struct Entry {
    std::string tag;
    HttpResponse response;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Entry> list;

  void add(std::string tag, HttpResponse r) {
    std::lock_guard lock(m);
    list.push_back({std::move(tag), std::move(r)});
    cv.notify_all();
  }
  // True once at least n answers are in, false when the time runs out first.
  bool wait_count(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return list.size() >= n; });
  }
  std::vector<std::string> tags() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (auto& e : list) out.push_back(e.tag);
    return out;
  }
  // Returns a copy, because the list may grow and move its entries once the lock is released.
  Entry at(size_t i) {
    std::lock_guard lock(m);
    return list.at(i);
  }
  // The answer with this tag (waits for it).
  Entry of(const std::string& tag) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] {
      for (auto& e : list) {
        if (e.tag == tag) return true;
      }
      return false;
    });
    for (auto& e : list) {
      if (e.tag == tag) return e;
    }
    // After five seconds without the tag an empty entry comes back, so the test fails on its
    // comparison and doesn't hang.
    return {};
  }
};

class TagResponder : public Responder {
 public:
  TagResponder(std::shared_ptr<Answers> answers, std::string tag) : answers_(std::move(answers)), tag_(std::move(tag)) {}
  void respond(HttpResponse r) override {
    if (done_) std::abort();  // exactly one answer
    done_ = true;
    answers_->add(tag_, std::move(r));
  }

 private:
  std::shared_ptr<Answers> answers_;
  std::string tag_;
  bool done_ = false;
};

// A gate a slow part waits on; opened by the test.
struct Gate {
  OneShotSender<bool> tx;
  // A one-shot carries a single value to a single receiver, so each slow call needs a gate of its
  // own.
  OneShotReceiver<bool> rx;
  Gate() {
    auto p = make_oneshot<bool>();
    tx = std::move(p.first);
    rx = std::move(p.second);
  }
  void open() { tx.send(true); }
};

class FakeBackend : public ChannelBackend {
 public:
  using Part = std::function<Task<Result<Json>>(CallArgs args, std::string caller)>;
  // Not guarded by the mutex, which covers the log lines only. Tests fill it before they send the
  // calls that read it.
  std::map<std::string, Part> parts;
  bool self_test = false;
  std::function<Task<Result<Json>>(CallArgs)> test_command;

  // Looks the part up by its exact name at once and passes on the part's own task. An unknown
  // channel is both logged and answered with the same text.
  Task<Result<Json>> call_part(std::string channel, CallArgs args, std::string caller) override {
    auto it = parts.find(channel);
    if (it == parts.end()) {
      log("router", "No part of Test App answers " + channel + ".");
      return fail_task("No part of Test App answers " + channel + ".");
    }
    return it->second(std::move(args), std::move(caller));
  }

  // test_command must be set before this runs, as calling an empty std::function throws.
  Task<Result<Json>> run_test_command(CallArgs args) override { return test_command(std::move(args)); }

  bool selftest() const override { return self_test; }
  std::string display_name() const override { return "Test App"; }

  void log(std::string_view tag, std::string text) override {
    std::lock_guard lock(m_);
    lines_.push_back(std::string(tag) + " " + text);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }

 private:
  // Takes the text by value so that the coroutine owns it for as long as it runs.
  static Task<Result<Json>> fail_task(std::string text) { co_return fail(std::move(text)); }

  std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace wd::test
