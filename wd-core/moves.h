// The folder-layout migration: a product's numbered steps plan moves, and the kit carries them
// out once, at start-up, never overwriting anything (a rename that refuses to replace), writing a
// journal of what moved (userData/moves/<local stamp>-moves.json), remembering in the settings
// which layout the files are in ("/layoutVersion") and which steps must run again
// ("/layoutRetry", at most 10 runs a step), and collecting a notice for the person
// ("/layoutNotice", sent to "main" as "layout:notice").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wd-core/json.h"
#include "wd-core/json_file.h"
#include "wd-core/result.h"

namespace wd {

struct Ctx;

inline constexpr uint64_t kMaxStepRuns = 10;

struct PlannedMove {
  std::filesystem::path from;
  std::filesystem::path to;
  Json data;                        // the step's own, carried along untouched
  std::optional<std::string> skip;  // when present the move is not tried; the text is its outcome
};

struct NotMoved {
  std::optional<PlannedMove> move;  // none for a failed plan or finish
  std::string outcome;              // "gone", "taken", a skip text or the system's error text
};

struct StepResults {
  std::vector<PlannedMove> moved;
  std::vector<NotMoved> not_moved;
};

struct NoticeFolder {
  std::filesystem::path path;
  std::string what;
};

struct StepNotice {
  std::string body;
  std::vector<NoticeFolder> folders;
};

class MoveJournal {
 public:
  MoveJournal(std::filesystem::path file, std::string at) : file_(std::move(file)), at_(std::move(at)) {}
  void set_step(uint64_t step) { step_ = step; }
  // Adds {"from", "to", "step"} and writes the whole journal.
  Result<void> record(const std::filesystem::path& from, const std::filesystem::path& to);
  Result<void> write() const;
  const std::filesystem::path& file() const { return file_; }
  const Json& entries() const { return entries_; }

 private:
  std::filesystem::path file_;
  std::string at_;
  uint64_t step_ = 0;
  Json entries_ = Json::array();
};

class LayoutStep {
 public:
  virtual ~LayoutStep() = default;
  virtual uint64_t version() const = 0;
  virtual Result<std::vector<PlannedMove>> plan() = 0;
  virtual Result<void> finish(const StepResults& results, const MoveJournal& journal) = 0;
  virtual std::optional<StepNotice> notice(const StepResults& results) = 0;
};

struct RetryEntry {
  uint64_t n = 0;
  uint64_t tries = 0;
  bool told = false;
};

struct MovesOutcome {
  std::optional<std::filesystem::path> journal;  // when at least one move was made
  std::map<uint64_t, StepResults> results;
  std::optional<Json> notice;
};

// A number or a text holding one; below 0 is 0, past the largest 64-bit value that value, a
// fraction truncated; anything else 0.
uint64_t read_layout_version(const JsonFile& settings);
std::vector<RetryEntry> read_layout_retry(const Json& value);

// Nothing to do (no step above "/layoutVersion" or listed for a retry) answers none and writes
// nothing.
std::optional<MovesOutcome> run_layout_steps(const std::vector<std::shared_ptr<LayoutStep>>& steps, JsonFile& settings,
                                             const std::filesystem::path& base,
                                             std::chrono::system_clock::time_point start);
// run_layout_steps on the context's settings and data folder; a notice goes to "main".
std::optional<MovesOutcome> run_moves(const std::shared_ptr<Ctx>& ctx, const std::vector<std::shared_ptr<LayoutStep>>& steps);

}  // namespace wd
