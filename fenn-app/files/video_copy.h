// Copies of HDR, wide-gamut and full-range videos for the pages. The web view's player shows a
// video that declares HLG or PQ, or BT.2020 primaries, as if it were BT.709 (washed out), while
// the engine tone maps it; and it stretches full-range levels a second time (a dark 30 shows as
// 17, a light 220 as 238). The page is given a copy made with the engine's reader and MP4 writer
// (limited-range BT.709, which every player shows as the engine reads it), kept under
// the cache base as videos/<key>.mp4, so a changed file gets a new copy. The copy is made in the
// background, one at a time; until it is there the page gets the file itself, and is told when it
// is ready. The tidy removes copies made more than 30 days ago.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "fenn-engine/io/stop_flag.h"

namespace fenn {

// videos/ under the cache base.
std::filesystem::path videos_folder(const std::filesystem::path& cache_base);

// Whether the page must get a copy of this file: a video ending, and a video stream that declares
// HLG, PQ or BT.2020 primaries, or full-range levels. A file the probe can't open needs none.
bool needs_video_copy(const std::filesystem::path& canonical);

// videos/<key>.colour: what the probe said of a video's colours ("hdr" or "sdr"), kept so that a
// later run knows it without opening the file. The key names the file's size and time, so a
// changed file is probed again.
std::filesystem::path colour_answer_file(const std::filesystem::path& cache_base, std::string_view key);

class VideoCopies {
 public:
  // Told on the copier's thread, with the path the page asked with, once its copy is made.
  using Ready = std::function<void(const std::string& asked)>;

  // The probe's answers are kept under the cache base; without one only for this run.
  explicit VideoCopies(std::filesystem::path cache_base = {}) : cache_base_(std::move(cache_base)) {}
  ~VideoCopies();  // stops the copy being made and waits for the thread
  VideoCopies(const VideoCopies&) = delete;
  VideoCopies& operator=(const VideoCopies&) = delete;

  void on_ready(Ready fn);
  // needs_video_copy of a file, probed once per media key: in this run, and in later runs too when
  // the probe could read the file.
  bool needs_copy(const std::string& key, const std::filesystem::path& canonical);
  // needs_copy's answer when it is had without opening the file (an answer of this run, a kept
  // one, or a file that isn't a video); none otherwise.
  std::optional<bool> known_needs_copy(const std::string& key, const std::filesystem::path& canonical);
  // The copy at `target` when it was made; otherwise none, and it is made after those asked
  // before (once per target; not again in this run after a failure, which is logged).
  std::optional<std::filesystem::path> copy_or_queue(const std::filesystem::path& target,
                                                     const std::filesystem::path& canonical,
                                                     const std::string& asked);
  // Whether the copy at `target` is queued or being made.
  bool pending(const std::filesystem::path& target);
  // Whether the video declares full-range levels (probe_full_range), probed once per media key
  // in this run; false for a file the probe can't read.
  bool full_range(const std::string& key, const std::filesystem::path& canonical);
  // Ends the copy being made (its part-written file is removed) and takes no more.
  void stop();
  // Waits until nothing is queued or being made.
  void wait_idle();

 private:
  struct Job {
    std::filesystem::path target, source;
    std::string asked;
  };
  void run();

  const std::filesystem::path cache_base_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::set<std::filesystem::path> known_;  // queued, being made, made or failed in this run
  std::map<std::string, bool> needs_;      // needs_copy's answers by media key
  std::map<std::string, bool> full_;       // full_range's answers by media key
  bool busy_ = false;
  std::filesystem::path making_;  // the target of the copy being made
  bool stopping_ = false;
  StopFlag stop_;
  Ready ready_;
  std::thread thread_;  // started with the first copy
};

}  // namespace fenn
