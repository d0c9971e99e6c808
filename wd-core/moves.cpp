/*
 * Layout steps above the stored version, or listed for a retry, run in ascending order. For each,
 * run_layout_steps asks for a plan, lets try_move carry out the moves, journals those that
 * succeed, then calls finish and notice with the results. The version and retry list are patched
 * into the settings after each step, so progress doesn't wait for the last one. Notices are merged
 * at the end with one still stored there, and run_moves announces the merged notice as an event.
 */
#include "wd-core/moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "wd-core/app_info.h"
#include "wd-core/ctx.h"
#include "wd-core/fs.h"
#include "wd-core/log.h"
#include "wd-core/stamps.h"

namespace wd {

namespace fs = std::filesystem;

namespace {

// Takes non-negative integers only: 3 passes, while -1, 3.0 and "3" give none.
std::optional<uint64_t> whole_number(const Json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer() && j.get<int64_t>() >= 0) return static_cast<uint64_t>(j.get<int64_t>());
  return std::nullopt;
}

// Empty arrays and objects count as true; null, 0 and "" count as false.
bool truthy(const Json& j) {
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number()) return j.get<double>() != 0;
  if (j.is_string()) return !j.get_ref<const std::string&>().empty();
  return j.is_array() || j.is_object();
}

std::string os_text(int code) { return os_error(code).message; }

// One planned move, never replacing what is at the destination.
std::optional<std::string> try_move(const PlannedMove& move) {
  if (move.skip) return *move.skip;
  struct stat st {};
  // stat follows links, so a symbolic link whose target is missing is "gone" too.
  if (::stat(move.from.c_str(), &st) != 0) return std::string("gone");
  struct stat there {};
  // lstat doesn't follow links, so even a dangling link at the destination counts as taken.
  if (::lstat(move.to.c_str(), &there) == 0) return std::string("taken");
  std::error_code ec;
  if (move.to.has_parent_path()) fs::create_directories(move.to.parent_path(), ec);
  if (ec) return os_text(ec.value());
  // The check above can be outdated by now; the kernel refuses an existing name as part of the
  // rename itself.
  if (::renameat2(AT_FDCWD, move.from.c_str(), AT_FDCWD, move.to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  int code = errno;
  // A file system without the no-replace rename: a file can still be moved by a new link, which
  // refuses an existing name too; a folder can't.
  if (code == EINVAL && !S_ISDIR(st.st_mode)) {
    if (::link(move.from.c_str(), move.to.c_str()) == 0) {
      // If the old name can't be removed, the new link is taken away again, so the file is left
      // under its old name and the move reports failure.
      if (::unlink(move.from.c_str()) == 0) return std::nullopt;
      code = errno;
      ::unlink(move.to.c_str());
      return os_text(code);
    }
    // The link's own error replaces EINVAL, so a name taken meanwhile is reported as "taken"
    // below.
    code = errno;
  }
  if (code == EEXIST) return std::string("taken");
  return os_text(code);
}

Json retry_json(const std::vector<RetryEntry>& list) {
  Json out = Json::array();
  for (const auto& e : list) out.push_back(Json{{"n", e.n}, {"tries", e.tries}, {"told", e.told}});
  return out;
}

}  // namespace

Result<void> MoveJournal::record(const fs::path& from, const fs::path& to) {
  entries_.push_back(Json{{"from", path_text(from)}, {"to", path_text(to)}, {"step", step_}});
  return write();
}

Result<void> MoveJournal::write() const {
  Json doc{{"at", at_}, {"moves", entries_}};
  // The whole document is rewritten for each move, so a run cut short still leaves the earlier
  // entries. Bytes that aren't valid UTF-8 are replaced, where dump would otherwise throw.
  return write_atomically(file_, doc.dump(2, ' ', false, Json::error_handler_t::replace));
}

uint64_t read_layout_version(const JsonFile& settings) {
  auto v = settings.number_at("/layoutVersion");
  if (!v || *v <= 0) return 0;
  // 2^64 as a double; anything at or past it is the largest value.
  if (*v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(std::floor(*v));
}

std::vector<RetryEntry> read_layout_retry(const Json& value) {
  std::vector<RetryEntry> out;
  if (!value.is_array()) return out;
  for (const auto& e : value) {
    if (!e.is_object()) continue;
    auto n = e.find("n");
    if (n == e.end()) continue;
    auto number = whole_number(*n);
    if (!number) continue;
    RetryEntry entry;
    entry.n = *number;
    // A missing or unusable count reads as 0, which makes the next run attempt 1.
    if (auto t = e.find("tries"); t != e.end()) entry.tries = whole_number(*t).value_or(0);
    if (auto t = e.find("told"); t != e.end()) entry.told = truthy(*t);
    out.push_back(entry);
  }
  return out;
}

std::optional<MovesOutcome> run_layout_steps(const std::vector<std::shared_ptr<LayoutStep>>& steps, JsonFile& settings,
                                             const fs::path& base, std::chrono::system_clock::time_point start) {
  uint64_t v = read_layout_version(settings);
  std::vector<RetryEntry> retry = read_layout_retry(settings.at("/layoutRetry"));
  auto listed = [&](uint64_t n) {
    return std::any_of(retry.begin(), retry.end(), [n](const RetryEntry& e) { return e.n == n; });
  };
  std::vector<std::shared_ptr<LayoutStep>> chosen;
  for (const auto& s : steps) {
    // With layoutVersion 5 and a retry entry for 3, steps 3 and 6 are chosen and step 4 is not.
    // Null steps are passed over.
    if (s && (s->version() > v || listed(s->version()))) chosen.push_back(s);
  }
  if (chosen.empty()) return std::nullopt;
  std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a->version() < b->version(); });

  std::time_t t = std::chrono::system_clock::to_time_t(start);
  std::tm local{};
  localtime_r(&t, &local);
  MoveJournal journal(base / "moves" / (stamp_seconds(local) + "-moves.json"), iso_time(start));
  MovesOutcome outcome;
  std::vector<StepNotice> notices;

  for (const auto& step : chosen) {
    const uint64_t version = step->version();
    journal.set_step(version);
    uint64_t attempt = 1;
    bool told = false;
    for (const auto& e : retry) {
      if (e.n == version) {
        // tries counts the runs already made. An entry with tries 9 gives attempt 10, the last,
        // since the test against kMaxStepRuns below then drops the step from the list.
        attempt = e.tries + 1;
        told = e.told;
        break;
      }
    }
    StepResults results;
    auto plan = step->plan();
    if (!plan) {
      results.not_moved.push_back({std::nullopt, plan.error().message});
    } else {
      for (const auto& move : *plan) {
        if (auto why = try_move(move)) {
          results.not_moved.push_back({move, *why});
          continue;
        }
        // The file has already moved, so a journal that can't be written is logged and the move
        // still counts.
        if (auto written = journal.record(move.from, move.to); !written)
          log_line("moves", "couldn't write the log: " + written.error().message);
        results.moved.push_back(move);
      }
      // A failed finish replaces the results with that one failure: notice sees no moved files,
      // and the step is listed again while runs remain. The moves themselves are not undone.
      if (auto finished = step->finish(results, journal); !finished) {
        results = StepResults{};
        results.not_moved.push_back({std::nullopt, finished.error().message});
      }
    }
    // told travels with the retry entry, so a step that has given its notice isn't asked for
    // another on later runs.
    if (!told) {
      if (auto notice = step->notice(results)) {
        notices.push_back(std::move(*notice));
        told = true;
      }
    }
    // The old entry goes first, so a step has at most one entry in the list.
    retry.erase(std::remove_if(retry.begin(), retry.end(), [version](const RetryEntry& e) { return e.n == version; }),
                retry.end());
    if (!results.not_moved.empty() && attempt < kMaxStepRuns) retry.push_back({version, attempt, told});
    outcome.results[version] = std::move(results);
    uint64_t v_now = read_layout_version(settings);
    // The version rises even when moves failed; the retry entry is what brings the step back. max
    // keeps a retried step 3 from lowering a stored 5.
    settings.patch(Json{{"layoutVersion", std::max(v_now, version)}, {"layoutRetry", retry_json(retry)}});
  }

  if (!notices.empty()) {
    // A notice still in the settings is extended rather than replaced: its body comes first, and
    // its folders are kept.
    Json old = settings.at("/layoutNotice");
    Json folders = old.is_object() && old.contains("folders") && old["folders"].is_array() ? old["folders"] : Json::array();
    std::vector<std::string> bodies;
    if (old.is_object() && old.contains("body") && old["body"].is_string() && !old["body"].get<std::string>().empty())
      bodies.push_back(old["body"].get<std::string>());
    for (const auto& n : notices) {
      for (const auto& f : n.folders) {
        std::string path = path_text(f.path);
        // Folders are matched by path alone, so the first description of a path wins.
        bool known = std::any_of(folders.begin(), folders.end(), [&](const Json& j) {
          return j.is_object() && j.contains("path") && j["path"] == path;
        });
        if (!known) folders.push_back(Json{{"path", path}, {"what", f.what}});
      }
      if (!n.body.empty()) bodies.push_back(n.body);
    }
    std::string body;
    for (const auto& b : bodies) body += (body.empty() ? "" : " ") + b;
    Json notice{{"title", current_app_info().display_name + " tidied your files"}, {"body", body}, {"folders", folders}};
    settings.patch(Json{{"layoutNotice", notice}});
    outcome.notice = notice;
  }
  if (!journal.entries().empty()) outcome.journal = journal.file();
  return outcome;
}

std::optional<MovesOutcome> run_moves(const std::shared_ptr<Ctx>& ctx, const std::vector<std::shared_ptr<LayoutStep>>& steps) {
  auto outcome = run_layout_steps(steps, *ctx->settings, ctx->folders.user_data, std::chrono::system_clock::now());
  // The settings hold the notice by this point, so without an event hub it goes unannounced but
  // stays stored.
  if (outcome && outcome->notice && ctx->events) ctx->events->emit_to({"main"}, "layout:notice", *outcome->notice);
  return outcome;
}

}  // namespace wd
