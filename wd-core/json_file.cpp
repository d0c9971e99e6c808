/*
 * Keeps one JSON document in memory and saves it shortly after it changes. Loading merges the
 * file, or else its .bak copy, over the defaults and sets a damaged file aside. A patch sets a
 * deadline; a detached writer thread waits for it and calls flush, which clears the deadline,
 * writes, and sets a new one on failure. The document, the schedule and the failure count have
 * their own locks, none of them held during disk writes; a further lock keeps flushes one at a
 * time.
 */
#include "wd-core/json_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "wd-core/fs.h"
#include "wd-core/json_text.h"
#include "wd-core/log.h"
#include "wd-core/numbers.h"
#include "wd-core/stamps.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace wd {

namespace {

// A save waits for 250 ms without changes, but no longer than 2 s after the first unsaved change.
constexpr auto kDebounce = 250ms;
constexpr auto kLongestWait = 2s;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts "<name>.tmp" and the form temp_name_for makes: "a.json.tmp-123-0012abcd" splits into the
// digits "123" and the hex "0012abcd". The match is strict because matching files may be deleted.
bool is_temp_of(const std::string& entry, const std::string& name) {
  if (entry == name + ".tmp") return true;
  std::string prefix = name + ".tmp-";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return false;
  std::string_view rest = std::string_view(entry).substr(prefix.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits >= rest.size() || rest[digits] != '-') return false;
  std::string_view hex = rest.substr(digits + 1);
  if (hex.size() != 8) return false;
  for (char c : hex)
    if (!is_hex(c)) return false;
  return true;
}

std::optional<std::chrono::system_clock::time_point> modified_time(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// A malformed pointer makes the library throw; it is answered with null, like a missing value, so
// callers can't tell either from a stored null.
Json at_pointer(const Json& doc, std::string_view pointer) {
  try {
    Json::json_pointer p{std::string(pointer)};
    if (!doc.contains(p)) return nullptr;
    return doc.at(p);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<double> finite(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

void tidy_stale_temps(const fs::path& path, std::chrono::seconds age) {
  std::string name = path_text(path.filename());
  fs::path folder = path.parent_path();
  if (name.empty()) return;
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  auto now = std::chrono::system_clock::now();
  for (const auto& entry : it) {
    if (!is_temp_of(path_text(entry.path().filename()), name)) continue;
    auto modified = modified_time(entry.path());
    // A time in the future says nothing about the file's age, so the file is left alone.
    if (!modified || *modified > now) continue;
    if (now - *modified >= age) fs::remove(entry.path(), ec);
  }
}

namespace {

// The clock used when the options give none. It is steady, so setting the system time doesn't move
// a pending save.
class SteadySaveClock final : public SaveClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

JsonFile::JsonFile(fs::path path, Json document, JsonFileOptions options)
    : path_(std::move(path)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SteadySaveClock>()),
      doc_(std::move(document)) {}

JsonFile::~JsonFile() = default;

std::shared_ptr<JsonFile> JsonFile::load(fs::path path, Json defaults, JsonFileOptions options) {
  // A younger temporary file may belong to a write still under way.
  tidy_stale_temps(path, 60s);
  const fs::path bak = sibling_path(path, ".bak");
  std::optional<Json> loaded;
  std::optional<FileNote> note;
  std::optional<fs::path> unmoved;

  auto bytes = read_file_bytes(path);
  // A missing file isn't damage: the backup is used without a note, or else the defaults.
  if (!bytes.ok() && bytes.error().os_errno == ENOENT) {
    if (auto b = read_json_text(bak)) loaded = std::move(b).value();
  } else {
    auto parsed = bytes.ok() ? [&]() -> Result<Json> {
      auto v = parse_json(json_repair(*bytes));
      // Valid JSON such as [1, 2] takes the same path as damaged text, because the document must
      // be an object.
      if (v.ok() && !v->is_object()) return fail("not an object");
      return v;
    }()
                             : read_json_text(path);
    if (parsed.ok()) {
      loaded = std::move(parsed).value();
      // A key written twice: the reader keeps the last value, and the first save would drop the
      // other from disk. A copy of the file as it stands is kept aside first.
      auto strict = bytes.ok() ? parse_json_strict(json_repair(*bytes)) : Result<Json>(Json());
      if (!strict.ok()) {
        fs::path aside = sibling_path(path, ".bad-" + utc_stamp_now());
        log_line("files", fmt::format("{} has a key written twice ({}): it is kept as {}", path_text(path),
                                      strict.error().message, path_text(aside)));
        std::error_code ec;
        fs::copy_file(path, aside, fs::copy_options::none, ec);
        if (ec) unmoved = aside;  // moved aside before the first write instead
        note = FileNote{fmt::format("{} file had a setting written twice. The last one was used, and the file was "
                                    "kept as \u201c{}\u201d.",
                                    options.display_name, path_text(aside.filename())),
                        path, aside};
      }
    } else {
      fs::path aside = sibling_path(path, ".bad-" + utc_stamp_now());
      log_line("files", fmt::format("{} can't be read: it is kept as {}", path_text(path), path_text(aside)));
      std::error_code ec;
      // A rename takes the damaged file out of the way. After a copy it still stands at the path,
      // but may be written over since its contents are kept.
      fs::rename(path, aside, ec);
      if (ec) {
        std::error_code copy_ec;
        fs::copy_file(path, aside, fs::copy_options::none, copy_ec);
        // Neither worked: the damaged file still stands at P and must not be written over.
        if (copy_ec) unmoved = aside;
      }
      std::string reason = "the defaults were used";
      if (auto b = read_json_text(bak)) {
        loaded = std::move(b).value();
        auto when = modified_time(bak);
        reason = fmt::format("the last good copy from {} was used", when ? local_time_text(*when) : "");
      }
      note = FileNote{fmt::format("{} file was damaged. It was kept as \u201c{}\u201d, and {}.", options.display_name,
                                  path_text(aside.filename()), reason),
                      path, aside};
    }
  }

  Json document = loaded ? json_merge(std::move(defaults), *loaded) : std::move(defaults);
  // The options are moved only here because the notes above still need the display name. The note
  // itself waits until the file exists, since its sink is in those options.
  auto file = std::shared_ptr<JsonFile>(new JsonFile(std::move(path), std::move(document), std::move(options)));
  file->unmoved_damaged_ = unmoved;
  file->damaged_unmoved_ = unmoved.has_value();
  if (note) file->send_note(*note);
  return file;
}

void JsonFile::send_note(const FileNote& note) const {
  if (!options_.note_sink) return;
  try {
    options_.note_sink(note);
  } catch (...) {
    // A failing sink must not stop the file.
  }
}

// Returns a copy, so the caller can use it without holding the lock.
Json JsonFile::get() const {
  std::shared_lock lock(doc_m_);
  return doc_;
}

Json JsonFile::at(std::string_view pointer) const {
  std::shared_lock lock(doc_m_);
  return at_pointer(doc_, pointer);
}

// Takes a number or text that holds one: " 12.5 " is trimmed to "12.5" before it is parsed. An
// infinite or NaN number, blank text and other types give no value.
std::optional<double> JsonFile::number_at(std::string_view pointer) const {
  Json v = at(pointer);
  if (v.is_number()) return finite(v.get<double>());
  if (!v.is_string()) return std::nullopt;
  std::string s = v.get<std::string>();
  size_t b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return std::nullopt;
  size_t e = s.find_last_not_of(" \t\n\r\f\v");
  std::string t = s.substr(b, e - b + 1);
  return parse_decimal(t);
}

std::string JsonFile::text_at(std::string_view pointer) const {
  Json v = at(pointer);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// The returned copy is taken under the same lock as the merge, so it can't include another
// caller's later patch. A return means the change is in memory, not yet on disk.
Json JsonFile::patch(const Json& patch) {
  Json after;
  {
    std::unique_lock lock(doc_m_);
    doc_ = json_merge(std::move(doc_), patch);
    after = doc_;
  }
  schedule_save();
  return after;
}

void JsonFile::schedule_save() {
  auto now = clock_->now();
  Clock::time_point deadline;
  {
    // This block ends before set_deadline is called, because that locks the same mutex.
    std::lock_guard lock(sched_m_);
    if (!first_change_) first_change_ = now;
    // With a first change at 0 s and another at 1.9 s, the choice is between 2.15 s and 2 s, so
    // the save is due at 2 s.
    deadline = std::min(now + kDebounce, *first_change_ + kLongestWait);
  }
  set_deadline(deadline);
}

// Replaces any earlier deadline and wakes the writer. The running flag is set under the lock
// before the thread starts, so there is at most one writer; its shared pointer keeps the file
// alive until it ends.
void JsonFile::set_deadline(Clock::time_point deadline) {
  std::lock_guard lock(sched_m_);
  deadline_ = deadline;
  sched_cv_.notify_all();
  if (writer_running_) return;
  writer_running_ = true;
  std::thread([self = shared_from_this()] { self->writer_thread(); }).detach();
}

// Runs until no deadline is left. A change made during a flush sets a new deadline, which sends
// the loop round again.
void JsonFile::writer_thread() {
  std::unique_lock lock(sched_m_);
  while (deadline_) {
    // The wait can end early, on a notification or for no reason, so the time and the deadline are
    // checked again after it.
    if (clock_->now() < *deadline_) {
      clock_->wait_until(lock, sched_cv_, *deadline_);
      continue;
    }
    // The flush locks the schedule itself, and patches must be able to set deadlines while the
    // disk is busy.
    lock.unlock();
    (void)flush();  // a failure is logged, told and rescheduled by the flush itself
    lock.lock();
  }
  // Cleared under the same lock that saw no deadline: a new one is either noticed by the loop or
  // starts a new thread.
  writer_running_ = false;
  sched_cv_.notify_all();
}

// Drops the planned save and returns once the writer has ended. A flush already under way is
// waited for, not stopped, and the document in memory stays as it is. The writer's own thread must
// not call this, as it would wait for itself.
void JsonFile::cancel_pending() {
  std::unique_lock lock(sched_m_);
  // A flush that fails while we wait sets a retry deadline again: keep clearing it.
  do {
    deadline_.reset();
    first_change_.reset();
    sched_cv_.notify_all();
  } while (!sched_cv_.wait_for(lock, 10ms, [&] { return !writer_running_; }));
}

bool JsonFile::write_pending() const {
  std::lock_guard lock(sched_m_);
  return deadline_.has_value();
}

bool JsonFile::writer_running() const {
  std::lock_guard lock(sched_m_);
  return writer_running_;
}

unsigned JsonFile::failures_in_a_row() const {
  std::lock_guard lock(fail_m_);
  return failures_;
}

Result<void> JsonFile::flush() {
  std::lock_guard write_lock(write_m_);
  return flush_locked();
}

// Waits at most three times the limit, 1.5 s for a limit of 500 ms. The helper may spend one share
// on the write lock and one on the document lock, which leaves about one for the write.
Result<void> JsonFile::flush_within(std::chrono::milliseconds limit) {
  struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<void>> result;
  };
  // Shared with the helper, which may finish long after this call has returned.
  auto outcome = std::make_shared<Outcome>();
  // The helper keeps the file alive; when the disk hangs it is left behind, still writing.
  std::thread([self = shared_from_this(), outcome, limit] {
    Result<void> r = self->flush_or_write_beside(limit);
    {
      std::lock_guard lock(outcome->m);
      outcome->result = std::move(r);
    }
    outcome->cv.notify_all();
  }).detach();
  // The result is set under this lock, so a helper that finishes before the wait begins is still
  // noticed.
  std::unique_lock lock(outcome->m);
  if (!outcome->cv.wait_for(lock, 3 * limit, [&] { return outcome->result.has_value(); })) {
    log_line("files", fmt::format("{} is still being written; not waiting for it any longer", path_text(path_)));
    return fail(fmt::format("{} couldn't be written in time", path_text(path_)));
  }
  return std::move(*outcome->result);
}

Result<void> JsonFile::flush_or_write_beside(std::chrono::milliseconds limit) {
  std::unique_lock write_lock(write_m_, std::defer_lock);
  if (write_lock.try_lock_for(limit)) return flush_locked();
  // The flush under way is stuck (a hung disk, a rename that keeps being refused). Write the
  // current document on its own; its temporary name differs, so the two never collide.
  if (damaged_unmoved_.load())
    return fail(fmt::format("{} is damaged and couldn't be kept aside, so it was not written over", path_text(path_)));
  std::shared_lock doc_lock(doc_m_, std::defer_lock);
  if (!doc_lock.try_lock_for(limit)) return fail(fmt::format("{} is busy and couldn't be written", path_text(path_)));
  std::string text = json_pretty(doc_);
  doc_lock.unlock();
  log_line("files", fmt::format("{} was still being written; writing it again without waiting", path_text(path_)));
  writes_beside_.fetch_add(1);  // before the write: the stuck flush may land any moment now
  // Runs without the write lock. A failure here goes only to the caller: the failure count and the
  // retry stay with flush_locked.
  return write_text(text);
}

Result<void> JsonFile::write_text(const std::string& text) {
  if (options_.writer) return options_.writer(path_, text);
  return write_atomically(path_, text);
}

// Runs under the write lock, before anything is written to the path. An error means the damaged
// file is still unprotected, and flush_locked then skips the write. The atomic flag repeats the
// state for flush_or_write_beside, which can't wait for that lock.
Result<void> JsonFile::keep_damaged_file_aside() {
  if (!unmoved_damaged_) return {};
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link still counts as present.
  if (!fs::exists(fs::symlink_status(path_, ec))) {  // gone meanwhile: nothing left to protect
    unmoved_damaged_.reset();
    damaged_unmoved_ = false;
    return {};
  }
  fs::rename(path_, *unmoved_damaged_, ec);
  if (ec) {
    std::error_code copy_ec;
    fs::copy_file(path_, *unmoved_damaged_, fs::copy_options::none, copy_ec);
    if (copy_ec) {
      return Error{fmt::format("{} couldn't be kept aside, so it was not written over: {}", path_text(path_),
                               os_error(ec.value()).message),
                   ec.value()};
    }
  }
  unmoved_damaged_.reset();
  damaged_unmoved_ = false;
  return {};
}

// The caller holds write_m_. One pass clears the schedule, copies the document as text, protects a
// damaged file, refreshes the backup and writes; a failure is counted and tried again later.
Result<void> JsonFile::flush_locked() {
  {
    std::lock_guard lock(sched_m_);
    // Cleared before the document is read: a patch arriving after that sets its own deadline.
    // Clearing it later could drop that patch's save.
    deadline_.reset();
    first_change_.reset();
    sched_cv_.notify_all();
  }
  // Read before the document. A write beside that is already counted took its text earlier, so the
  // text copied below is at least as new.
  const uint64_t beside_before = writes_beside_.load();
  std::string text;
  bool replaced = false;
  {
    std::shared_lock lock(doc_m_);
    text = json_pretty(doc_, &replaced);
  }
  if (replaced)
    log_line("files", fmt::format("{} holds text that isn't UTF-8; it was written with \u201c\uFFFD\u201d in its place",
                                  path_text(path_)));

  Result<void> written = keep_damaged_file_aside();
  if (written.ok()) {
    // The last good copy: refreshed when missing, dated in the future, or older than the interval.
    fs::path bak = sibling_path(path_, ".bak");
    auto bak_time = modified_time(bak);
    auto now = std::chrono::system_clock::now();
    if (!bak_time || *bak_time > now || now - *bak_time >= options_.last_good_interval) {
      // Only a readable document becomes the last good copy: a file damaged since the load
      // must not replace a good copy with its damage.
      if (auto current = read_file_bytes(path_)) {
        auto parsed = parse_json(json_repair(*current));
        // The backup gets the bytes now on disk, not the document about to be written, so it holds
        // the previous save. A failed backup doesn't stop the save.
        if (parsed.ok() && parsed->is_object()) (void)write_atomically(bak, *current);
      }
    }
    written = write_text(text);
    // A write beside this one began while this one was stuck: it may have landed first with a
    // newer document, which this write has just replaced. Put the newest one back.
    if (written.ok() && writes_beside_.load() != beside_before) {
      {
        std::shared_lock lock(doc_m_);
        text = json_pretty(doc_);
      }
      written = write_text(text);
    }
  }

  if (written.ok()) {
    // A success ends the run of failures: the wait starts from 1 s again, and the next failure is
    // told anew.
    std::lock_guard lock(fail_m_);
    failures_ = 0;
    told_ = false;
    return {};
  }

  const Error& err = written.error();
  log_line("files", fmt::format("couldn't write {}: {}", path_text(path_), err.message));
  unsigned before;
  bool told;
  {
    std::lock_guard lock(fail_m_);
    before = failures_;
    failures_ = before + 1;
    // The person is told once for each run of failures; later retries only add to the log.
    told = told_;
    told_ = true;
  }
  if (!told) {
    std::string reason;
    if (err.os_errno == ENOSPC || err.os_errno == EDQUOT)
      reason = " The disk is full.";
    else if (err.os_errno == EACCES || err.os_errno == EPERM)
      reason = " The system doesn't allow writing there.";  // access denied: permissions, not a lock
    // The sink is called with the write lock held, so it must not flush this file.
    send_note(FileNote{fmt::format("{} could not be saved.{} It will be tried again; your changes are kept while "
                                   "the app is open.",
                                   options_.display_name, reason),
                       path_, std::nullopt});
  }
  // The waits are 1, 2, 4, 8, 16 and 32 s, then 60 s: with six earlier failures the shift gives
  // 64, cut to 60. Limiting the shift keeps it valid however long the run gets.
  unsigned shift = std::min(before, 6u);
  auto wait = std::chrono::seconds(std::min(1u << shift, 60u));
  // Set directly, because schedule_save would try again after 250 ms. It also starts a writer when
  // the failed flush was called from elsewhere. A later patch replaces this deadline with its own.
  set_deadline(clock_->now() + wait);
  return written;
}

}  // namespace wd
