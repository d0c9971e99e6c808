// The self-test run: a script from WD_SELFTEST_RUN evaluated in the main window's page, the
// checks it writes and the pages' complaints gathered into results.json, one summary line in the
// log and on standard output, and the program ended with 0 (passed) or 1 (failed).
//
// Locks: the check list and the expected words each have their own; unexpected_page_errors takes
// the expected words first and then the host's page-line lock, and holds both while it copies.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wd-app/host.h"
#include "wd-core/async/task.h"
#include "wd-core/ctx.h"
#include "wd-core/json.h"

namespace wd {

inline constexpr auto kSelftestLimit = std::chrono::seconds(600);

// One process-wide list each, started empty and never cleared: one process serves one run.
class CheckList {
 public:
  void add(Json record);
  std::vector<Json> copy() const;

 private:
  mutable std::mutex m_;
  std::vector<Json> records_;
};

class ExpectedErrorWords {
 public:
  void add(std::string words);
  // The complaints of the host whose "text" holds none of the words, in recording order; one
  // whose "text" is missing or not a text is always kept.
  std::vector<Json> unexpected(const Host& host) const;

 private:
  mutable std::mutex m_;
  std::vector<std::string> words_;
};

CheckList& check_list();
ExpectedErrorWords& expected_error_words();

std::vector<Json> unexpected_page_errors(const Host& host);

// {"name", "ok", "info"}.
Json check_record(std::string name, bool ok, Json info);
// The records whose "ok" is not the JSON value true.
size_t count_failed_checks(const std::vector<Json>& checks);
// No failure text, no failed check, no unexpected complaint, and at least one check.
bool selftest_passed(const std::optional<std::string>& failure, const std::vector<Json>& checks, size_t errors);
// "{} checks, {} failed, {} errors in the pages{}".
std::string selftest_summary(size_t checks, size_t failed, size_t errors, const std::optional<std::string>& failure);
// {"ok", "failed", "checks", "errors", "log"}.
Json selftest_results(bool passed, const std::optional<std::string>& failure, std::vector<Json> checks,
                      std::vector<Json> errors, const std::vector<std::string>& log);
// "await (async (t) => {\n" script "\n})(window.__selftest)".
std::string wrap_selftest_script(const std::string& script);

struct SelftestRunOptions {
  std::chrono::nanoseconds limit = kSelftestLimit;
  // What ends the run; finish_selftest spawned on the runtime unless set (tests).
  std::function<void(int exit_code)> finish;
};

// Whether the tray icon is set up: always outside self-test mode; in it only when
// WD_SELFTEST_VISIBLE is present (whatever its value, the empty text included).
bool tray_icon_wanted(bool selftest);

// Called once by the start task in self-test mode: with WD_SELFTEST_RUN present, spawns the run on
// the runtime and returns at once; otherwise nothing.
void start_selftest_run(std::shared_ptr<Ctx> ctx, std::shared_ptr<Host> host);
Task<void> run_selftest_script(std::filesystem::path script, std::shared_ptr<Ctx> ctx, std::shared_ptr<Host> host,
                               SelftestRunOptions options = {});
// The quit sequence with the exit code, without the quit hooks.
Task<void> finish_selftest(std::shared_ptr<Ctx> ctx, int exit_code);

}  // namespace wd
