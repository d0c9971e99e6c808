/*
 * Runs a script in the main window's page and turns what it leaves behind into one verdict. A
 * script that can't be read, fails or takes too long only sets a failure text, so gathering and
 * reporting happen in those cases too. The process-wide check list and expected words fill up
 * while the script runs and are read once afterwards, so later additions don't count. The results
 * file, the log line, the printed line and the exit code all follow from that one verdict.
 */
#include "wd-app/selftest/selftest_run.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "wd-app/quit.h"
#include "wd-core/async/join.h"
#include "wd-core/fs.h"
#include "wd-core/log.h"
#include "wd-core/utf8.h"

namespace wd {

void CheckList::add(Json record) {
  std::lock_guard lock(m_);
  records_.push_back(std::move(record));
}

std::vector<Json> CheckList::copy() const {
  std::lock_guard lock(m_);
  return records_;
}

void ExpectedErrorWords::add(std::string words) {
  std::lock_guard lock(m_);
  words_.push_back(std::move(words));
}

std::vector<Json> ExpectedErrorWords::unexpected(const Host& host) const {
  // Code that holds the host's page-line lock must not call into this list, or two threads could
  // wait for each other.
  std::lock_guard lock(m_);
  std::vector<Json> lines = host.page_lines();  // the host's lock, inside ours
  std::vector<Json> out;
  for (auto& line : lines) {
    // The contains test comes first because operator[] on a non-const object would insert a null
    // "text" into the line being reported.
    const Json* text = line.is_object() && line.contains("text") ? &line["text"] : nullptr;
    bool expected = false;
    if (text && text->is_string()) {
      const auto& s = text->get_ref<const std::string&>();
      for (const auto& w : words_) {
        // A case-sensitive search anywhere in the text; an empty expected text matches every line
        // that has a text.
        if (s.find(w) != std::string::npos) {
          expected = true;
          break;
        }
      }
    }
    if (!expected) out.push_back(std::move(line));
  }
  return out;
}

CheckList& check_list() {
  static CheckList list;
  return list;
}

ExpectedErrorWords& expected_error_words() {
  static ExpectedErrorWords words;
  return words;
}

std::vector<Json> unexpected_page_errors(const Host& host) { return expected_error_words().unexpected(host); }

Json check_record(std::string name, bool ok, Json info) {
  Json record = Json::object();
  record["name"] = std::move(name);
  record["ok"] = ok;
  record["info"] = std::move(info);
  return record;
}

size_t count_failed_checks(const std::vector<Json>& checks) {
  size_t failed = 0;
  for (const auto& c : checks) {
    const Json* ok = c.is_object() && c.contains("ok") ? &c["ok"] : nullptr;
    // Only a real true passes: [{"ok": true}, {"ok": 1}, {}] counts two failures.
    if (!ok || *ok != Json(true)) ++failed;
  }
  return failed;
}

// A run without checks fails, so a script that ends before its first check isn't taken for a
// success.
bool selftest_passed(const std::optional<std::string>& failure, const std::vector<Json>& checks, size_t errors) {
  return !failure && !checks.empty() && count_failed_checks(checks) == 0 && errors == 0;
}

// With 12, 1, 0 and the failure "boom" this gives "12 checks, 1 failed, 0 errors in the pages,
// boom".
std::string selftest_summary(size_t checks, size_t failed, size_t errors, const std::optional<std::string>& failure) {
  return fmt::format("{} checks, {} failed, {} errors in the pages{}", checks, failed, errors,
                     failure ? ", " + *failure : std::string());
}

Json selftest_results(bool passed, const std::optional<std::string>& failure, std::vector<Json> checks,
                      std::vector<Json> errors, const std::vector<std::string>& log) {
  Json out = Json::object();
  out["ok"] = passed;
  out["failed"] = failure ? Json(*failure) : Json(nullptr);
  out["checks"] = Json(std::move(checks));
  out["errors"] = Json(std::move(errors));
  Json lines = Json::array();
  for (const auto& l : log) lines.push_back(l);
  out["log"] = std::move(lines);
  return out;
}

std::string wrap_selftest_script(const std::string& script) {
  // The newline after the script keeps a closing // comment from swallowing the brackets. The
  // script sees window.__selftest as t, and its return leaves only this wrapper.
  return "await (async (t) => {\n" + script + "\n})(window.__selftest)";
}

namespace {

Result<std::string> read_script(const std::filesystem::path& path) {
  // Cleared because a stream need not set errno; a stale value would otherwise name the wrong
  // cause.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path_text(path) + ": " + os_error(errno ? errno : ENOENT).message);
  std::ostringstream text;
  // An empty file sets the fail bit on text, not on in, so it comes back as an empty script.
  text << in.rdbuf();
  if (in.bad()) return fail(path_text(path) + ": " + os_error(errno ? errno : EIO).message);
  // The page gets the script as text: bytes that are not UTF-8 fail like an unreadable file.
  if (!is_valid_utf8(text.view())) return fail(path_text(path) + ": " + os_error(EILSEQ).message);
  return text.str();
}

// A plain write over any earlier file.
Result<void> write_results(const std::filesystem::path& file, const std::string& text) {
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return os_error(errno ? errno : EACCES);
  out << text;
  // Flushed before the check, since an error in writing buffered bytes would go unseen in the
  // destructor.
  out.flush();
  if (!out) return os_error(errno ? errno : EIO);
  return {};
}

}  // namespace

bool tray_icon_wanted(bool selftest) { return !selftest || std::getenv("WD_SELFTEST_VISIBLE") != nullptr; }

void start_selftest_run(std::shared_ptr<Ctx> ctx, std::shared_ptr<Host> host) {
  if (!ctx->selftest() || !host) return;
  const char* script = std::getenv("WD_SELFTEST_RUN");
  if (!script) return;
  std::filesystem::path path(script);
  // The task takes its arguments by value, so the context and the host stay alive after this
  // function returns.
  spawn(*ctx->runtime, [path, ctx, host]() { return run_selftest_script(path, ctx, host); });
}

Task<void> run_selftest_script(std::filesystem::path script, std::shared_ptr<Ctx> ctx, std::shared_ptr<Host> host,
                               SelftestRunOptions options) {
  Runtime& rt = *ctx->runtime;
  // Fixed before the script is read, so reading counts against the limit.
  auto deadline = Runtime::Clock::now() + options.limit;
  std::optional<std::string> failure;

  Result<std::string> text = read_script(script);
  if (!text) {
    failure = text.error().message;
  } else {
    std::string wrapped = wrap_selftest_script(*text);
    auto limit = std::chrono::duration_cast<Runtime::Clock::duration>(options.limit);
    auto evaluation = spawn(rt, [host, ctx, wrapped, limit]() {
      return host->eval_in_window(*ctx->runtime, "main", wrapped, limit);
    });
    bool finished = co_await evaluation.until(rt, deadline);
    if (!finished) {
      // The cast drops fractions: a limit of 1500 ms is reported as 1 seconds.
      failure = fmt::format("the script took more than {} seconds",
                            std::chrono::duration_cast<std::chrono::seconds>(options.limit).count());
    } else if (evaluation.faulted()) {
      failure = evaluation.fault();
    } else {
      Result<Json> answer = evaluation.take();
      if (!answer) failure = answer.error().message;
    }
  }

  std::vector<Json> checks = check_list().copy();
  std::vector<Json> errors = unexpected_page_errors(*host);
  size_t failed = count_failed_checks(checks);
  bool passed = selftest_passed(failure, checks, errors.size());
  std::string summary = selftest_summary(checks.size(), failed, errors.size(), failure);
  // Empties both lists, so the counts and the summary must be worked out above. The log is copied
  // here, before the verdict line is written, and so doesn't contain it.
  Json results = selftest_results(passed, failure, std::move(checks), std::move(errors), log_snapshot());

  if (ctx->folders.selftest_base) {
    // Invalid UTF-8 in log lines or page texts is replaced, as dump would otherwise throw. A
    // failed write is logged but leaves the verdict unchanged.
    auto written = write_results(*ctx->folders.selftest_base / "results.json",
                                 results.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    if (!written) log_line("test", "couldn't write results.json: " + written.error().message);
  }
  log_line("test", std::string(passed ? "PASSED" : "FAILED") + ": " + summary);
  std::string line = std::string(passed ? "PASS" : "FAIL") + " " + ctx->app.display_name + ": " + summary + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Standard output may be a buffered pipe, so the line is pushed out before the program ends.
  std::fflush(stdout);

  int code = passed ? 0 : 1;
  if (options.finish) {
    options.finish(code);
  } else {
    spawn(rt, [ctx, code]() { return finish_selftest(ctx, code); });
  }
}

Task<void> finish_selftest(std::shared_ptr<Ctx> ctx, int exit_code) { co_await run_quit(std::move(ctx), exit_code); }

}  // namespace wd
