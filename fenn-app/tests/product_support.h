// Test support of the product part's channel tests: a context on a fresh folder with a recording
// host whose main window is ready, the part built over the real store and engine (or jobs a
// test puts in), calls made the way the router makes them, and small media made by ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fenn-app/module/entry.h"
#include "fenn-app/module/fenn_module.h"
#include "fenn-app/tests/temp_dir.h"
#include "wd-app/recording_host.h"
#include "wd-core/async/oneshot.h"
#include "wd-core/testing/test_ctx.h"

namespace fenn::testing {

namespace fs = std::filesystem;

template <class... A>
wd::CallArgs args_of(A&&... a) {
  std::vector<Json> list;
  (list.push_back(Json(std::forward<A>(a))), ...);
  return wd::CallArgs(std::move(list));
}

// A recording host whose several-files chooser answers from a queue and keeps the options it
// was shown.
class PickingHost : public wd::RecordingHost {
 public:
  PickingHost() : wd::RecordingHost(false, wd::default_main_kind("Ostra Fenn", {})) {}

  wd::Task<std::vector<std::string>> choose_files(std::string label, wd::FileDialogOptions options) override {
    std::vector<std::string> answer;
    {
      std::lock_guard lock(mutex_);
      shown.push_back({label, options});
      if (!picks.empty()) {
        answer = picks.front();
        picks.pop_front();
      }
    }
    co_return answer;
  }

  // With hold_questions, a question is recorded and then waits until the test answers it.
  wd::Task<size_t> ask(std::optional<std::string> label, wd::Question question) override {
    const size_t recorded = co_await wd::RecordingHost::ask(std::move(label), std::move(question));
    if (!hold_questions) co_return recorded;
    auto [tx, rx] = wd::make_oneshot<size_t>();
    {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(tx));
    }
    auto answer = co_await rx;
    co_return answer.value_or(0);
  }
  void answer_held(size_t answer) {
    wd::OneShotSender<size_t> tx;
    {
      std::lock_guard lock(mutex_);
      if (held_.empty()) return;
      tx = std::move(held_.front());
      held_.pop_front();
    }
    tx.send(answer);
  }

  struct Shown {
    std::string label;
    wd::FileDialogOptions options;
  };
  std::vector<Shown> shown;
  std::deque<std::vector<std::string>> picks;
  bool hold_questions = false;

 private:
  std::mutex mutex_;
  std::deque<wd::OneShotSender<size_t>> held_;
};

// A gate a job waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  bool wait_for(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

inline bool run_ffmpeg(const std::string& args) {
  return std::system(("ffmpeg -nostdin -v error -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

class ProductChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = wd::make_test_ctx(dir_.path(), fenn_app_info());
    host_ = std::make_shared<PickingHost>();
    t_.ctx->set_host(host_);
    t_.ctx->events = wd::Events::create(host_);
    host_->open_window("main", {});
    host_->on_page_ready("main");
  }
  void TearDown() override { t_.ctx->runtime->shutdown(); }

  FennModule& part(EngineJobs jobs = real_engine_jobs()) {
    fenn_ = FennModule::create(t_.ctx, std::move(jobs));
    return *fenn_;
  }

  // The reply the page would get.
  Json call(const std::string& channel, wd::CallArgs args = {}, const std::string& caller = "main") {
    auto reply = wd::block_on(fenn_->call(channel, std::move(args), caller));
    EXPECT_TRUE(reply.ok());
    return reply.ok() ? *reply : Json();
  }
  // A call started now whose reply the test waits for later.
  wd::JoinHandle<wd::Result<Json>> start_call(const std::string& channel, wd::CallArgs args = {}) {
    return wd::watch(fenn_->call(channel, std::move(args), "main"));
  }
  static Json reply_of(wd::JoinHandle<wd::Result<Json>>& call) {
    EXPECT_TRUE(call.block_until(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    auto r = call.take();
    return r.ok() ? *r : Json();
  }
  static std::string error_of(const Json& reply) {
    return reply.contains("error") ? reply["error"].get<std::string>() : "(no error: " + reply.dump() + ")";
  }

  // A one-second 160 x 90 test picture at 30 frames a second with a tone, and a one-second tone.
  void make_media() {
    video_ = dir_ / "media" / "clip.mp4";
    sound_ = dir_ / "media" / "tone.wav";
    fs::create_directories(video_.parent_path());
    ASSERT_TRUE(run_ffmpeg(
        "-f lavfi -i testsrc2=size=160x90:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac " +
        quoted(video_)));
    ASSERT_TRUE(run_ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 " + quoted(sound_)));
  }

  // The project folders in the Projects folder.
  size_t project_folders() const {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(fenn_->store().projects, ec); !ec && it != fs::directory_iterator();
         ++it)
      ++n;
    return n;
  }

  fenn::testing::TempDir dir_;
  wd::TestCtx t_;
  std::shared_ptr<PickingHost> host_;
  std::shared_ptr<FennModule> fenn_;
  fs::path video_, sound_;
};

}  // namespace fenn::testing
