// The smoke test's parts: "test:echo" answers its text argument and the length of its byte blob
// and the video's page address, and sends "test:event" to the caller; "test:done" ends the run.
#pragma once

#include <functional>
#include <mutex>

#include "wd-app/file_urls.h"
#include "wd-app/host.h"
#include "wd-app/protocol.h"

namespace wd::smoke {

class SmokeBackend : public ChannelBackend {
 public:
  SmokeBackend(std::shared_ptr<Host> host, std::string clip, std::function<void(Json)> done)
      : host_(std::move(host)), clip_(std::move(clip)), done_(std::move(done)) {}

  Task<Result<Json>> call_part(std::string channel, CallArgs args, std::string caller) override {
    if (channel == "test:echo") {
      host_->send_event(caller, "test:event", {Json{{"n", 42}}});
      size_t n = args.blobs().empty() ? 0 : args.blobs()[0].size();
      co_return Json{{"echo", {args.text(0), n}}, {"video", path_to_page_url(clip_)}};
    }
    if (channel == "test:done") {
      done_(args.at(0));
      co_return Json(nullptr);
    }
    co_return fail("No part of Smoke answers " + channel + ".");
  }

  Task<Result<Json>> run_test_command(CallArgs) override { co_return fail("not here"); }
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
  std::shared_ptr<Host> host_;
  std::string clip_;
  std::function<void(Json)> done_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace wd::smoke
