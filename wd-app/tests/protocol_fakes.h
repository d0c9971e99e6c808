// Fakes for driving the channel protocol headless: a responder that collects answers, a backend
// with scripted parts (quick ones answer at once, gated ones wait until the test opens the gate).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "wd-app/protocol.h"
#include "wd-core/async/oneshot.h"

namespace wd::test {

inline std::string make_body(const nlohmann::json& args, const std::vector<std::string>& blobs = {}) {
  nlohmann::json sizes = nlohmann::json::array();
  for (const auto& b : blobs) sizes.push_back(b.size());
  std::string json = nlohmann::json{{"args", args}, {"sizes", sizes}}.dump();
  uint32_t n = static_cast<uint32_t>(json.size());
  std::string body(4, '\0');
  for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  body += json;
  for (const auto& b : blobs) body += b;
  return body;
}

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
  using Part = std::function<Task<Result<nlohmann::json>>(nlohmann::json args, std::string caller)>;
  std::map<std::string, Part> parts;
  bool self_test = false;
  std::function<Task<Result<nlohmann::json>>(nlohmann::json)> test_command;

  Result<nlohmann::json> decode_args(std::string_view body) override {
    if (body.size() < 4) return fail("Test App couldn't read that message.");
    uint32_t n;
    std::memcpy(&n, body.data(), 4);
    if (body.size() - 4 < n) return fail("Test App couldn't read that message.");
    auto j = nlohmann::json::parse(body.substr(4, n), nullptr, false);
    if (!j.is_object() || !j.contains("args") || !j["args"].is_array()) return fail("Test App couldn't read that message.");
    return j["args"];
  }

  Task<Result<nlohmann::json>> call_part(std::string channel, std::string body, std::string caller) override {
    auto args = decode_args(body);
    if (!args) co_return args.error();
    auto it = parts.find(channel);
    if (it == parts.end()) {
      log("ipc", "No part of Test App answers " + channel + ".");
      co_return fail("No part of Test App answers " + channel + ".");
    }
    co_return co_await it->second(*args, caller);
  }

  Task<Result<nlohmann::json>> run_test_command(std::string body) override {
    auto args = decode_args(body);
    if (!args) co_return args.error();
    co_return co_await test_command(*args);
  }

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
  std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace wd::test
