// The smoke test's parts: "test:echo" answers its text argument and the length of its byte blob
// and the video's page address, and sends "test:event" to the caller; "test:done" ends the run.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>

#include "wd-app/file_urls.h"
#include "wd-app/host.h"
#include "wd-app/protocol.h"

namespace wd::smoke {

class SmokeBackend : public ChannelBackend {
 public:
  SmokeBackend(std::shared_ptr<Host> host, std::string clip, std::function<void(nlohmann::json)> done)
      : host_(std::move(host)), clip_(std::move(clip)), done_(std::move(done)) {}

  Result<nlohmann::json> decode_args(std::string_view body) override {
    auto parsed = parse(body);
    if (!parsed) return parsed.error();
    return parsed->first;
  }

  Task<Result<nlohmann::json>> call_part(std::string channel, std::string body, std::string caller) override {
    auto parsed = parse(body);
    if (!parsed) co_return parsed.error();
    auto& [args, blobs] = *parsed;
    if (channel == "test:echo") {
      host_->send_event(caller, "test:event", {nlohmann::json{{"n", 42}}});
      size_t n = blobs.empty() ? 0 : blobs[0].size();
      co_return nlohmann::json{{"echo", {arg_text(args, 0), n}}, {"video", path_to_page_url(clip_)}};
    }
    if (channel == "test:done") {
      done_(args.empty() ? nlohmann::json() : args[0]);
      co_return nlohmann::json(nullptr);
    }
    co_return fail("No part of Smoke answers " + channel + ".");
  }

  Task<Result<nlohmann::json>> run_test_command(std::string) override { co_return fail("not here"); }
  bool selftest() const override { return false; }
  std::string display_name() const override { return "Smoke"; }
  void log(std::string_view tag, std::string text) override {
    std::lock_guard lock(m_);
    lines_.push_back(std::string(tag) + " " + text);
  }
  std::vector<std::string> log_lines() {
    std::lock_guard lock(m_);
    return lines_;
  }

 private:
  // The message body: u32 little-endian JSON length, the JSON, then the blobs of "sizes".
  static Result<std::pair<nlohmann::json, std::vector<std::string>>> parse(std::string_view body) {
    if (body.size() < 4) return fail("Smoke couldn't read that message.");
    uint32_t n;
    std::memcpy(&n, body.data(), 4);
    if (body.size() - 4 < n) return fail("Smoke couldn't read that message.");
    auto j = nlohmann::json::parse(body.substr(4, n), nullptr, false);
    if (!j.is_object() || !j["args"].is_array()) return fail("Smoke couldn't read that message.");
    std::vector<std::string> blobs;
    size_t at = 4 + n;
    if (j["sizes"].is_array()) {
      for (auto& s : j["sizes"]) {
        size_t len = s.get<size_t>();
        if (body.size() - at < len) return fail("Smoke couldn't read that message.");
        blobs.emplace_back(body.substr(at, len));
        at += len;
      }
    }
    return std::make_pair(j["args"], std::move(blobs));
  }

  std::shared_ptr<Host> host_;
  std::string clip_;
  std::function<void(nlohmann::json)> done_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace wd::smoke
