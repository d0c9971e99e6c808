/*
 * Stands in for the desktop: requests to open things become JSON entries, while the clipboard, the
 * notices and the login setting are held in memory for a caller to read back. Trashing does touch
 * the disk, as it moves the file into trash_folder_. The opened list, the clipboard, the notices
 * and the login arguments each have their own mutex, and their getters return copies taken under
 * it. Switches make the file manager, copy_text or open_url fail on demand.
 */
#include "wd-core/testing/fake_system.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include <fmt/format.h>

#include "wd-core/fs.h"
#include "wd-core/utf8.h"

namespace fs = std::filesystem;

namespace wd {

void FakeSystem::record(Json entry) {
  std::lock_guard lock(opened_m_);
  opened_.push_back(std::move(entry));
}

void FakeSystem::set_clip(ClipboardContent c) {
  std::lock_guard lock(clip_m_);
  clip_ = std::move(c);
}

Result<void> FakeSystem::trash(const std::string& path_in) {
  fs::path path(path_in);
  fs::path name = path.filename();
  // A path that ends in "/" has an empty filename, so it is refused here as well.
  if (name.empty() || name == "." || name == "..") return fail("That isn't a file.");
  std::string shown = path_text(name);
  std::error_code ec;
  fs::create_directories(trash_folder_, ec);
  if (ec) return os_error(ec.value());
  for (int n = 1; n <= 999; ++n) {
    // The number goes after the whole name, extension included: a second "a.txt" becomes
    // "a.txt-2".
    fs::path candidate = trash_folder_ / (n == 1 ? shown : fmt::format("{}-{}", shown, n));
    // symlink_status doesn't follow links, so a dangling link in the trash still counts as a taken
    // name.
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    // Never over an entry that came in meanwhile: two trashings of one name both stay.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return {};
    // The name was taken after the check above, so the next number is tried. Other errors end the
    // search, such as a missing source or a trash folder on another file system, which a rename
    // can't reach.
    if (errno == EEXIST) continue;
    return os_error(errno);
  }
  return fail("Too many files with the same name.");
}

// Answered at once: nothing here waits for a file manager.
void FakeSystem::reveal(const std::string& path, std::function<void(Result<void>)> done) {
  record(Json{{"kind", "reveal"}, {"path", utf8_lossy(path)}});
  // The request is already recorded by now, so opened() also shows the ones that fail.
  Result<void> outcome = no_file_manager_ ? Result<void>(fail(kNoFileManager)) : Result<void>();
  if (done) done(std::move(outcome));
}

void FakeSystem::set_no_file_manager(bool none) { no_file_manager_ = none; }

Result<void> FakeSystem::open(const std::string& path) {
  record(Json{{"kind", "open"}, {"path", utf8_lossy(path)}});
  std::error_code ec;
  // Only folders need the file manager; opening a file still succeeds without one.
  if (no_file_manager_ && std::filesystem::is_directory(path, ec)) return fail(kNoFileManager);
  return {};
}

Result<void> FakeSystem::open_url(const std::string& link) {
  {
    // The error text shares the clipboard's mutex. The block ends before record() takes its own,
    // so the two are not held together, and a refused link leaves no entry.
    std::lock_guard lock(clip_m_);
    if (open_url_error_) return fail(*open_url_error_);
  }
  record(Json{{"kind", "url"}, {"url", utf8_lossy(link)}});
  return {};
}

Result<void> FakeSystem::run(const std::string& program, const std::vector<std::string>& args) {
  Json files = Json::array();
  for (const auto& a : args) files.push_back(utf8_lossy(a));
  record(Json{{"kind", "app"}, {"path", utf8_lossy(program)}, {"files", files}});
  return {};
}

Result<void> FakeSystem::copy_text(const std::string& text) {
  std::lock_guard lock(clip_m_);
  // A failed copy leaves the earlier content in place. The other copy methods don't look at this
  // switch.
  if (clip_fails_) return fail("The native clipboard is not accessible due to being held by another party.");
  clip_ = ClipboardText{text};
  return {};
}

Result<void> FakeSystem::copy_image(const std::string& bytes) {
  set_clip(ClipboardImage{bytes});
  return {};
}

Result<void> FakeSystem::copy_files(const std::vector<std::string>& paths) {
  set_clip(ClipboardFiles{paths});
  return {};
}

void FakeSystem::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(notices_m_);
  notices_.push_back({title, body});
}

std::optional<std::string> FakeSystem::read_text() {
  // Hidden text reads back like plain text, and HTML gives its plain form; pictures, files and an
  // empty clipboard give nothing.
  std::lock_guard lock(clip_m_);
  if (auto* t = std::get_if<ClipboardText>(&clip_)) return t->text;
  if (auto* t = std::get_if<ClipboardHiddenText>(&clip_)) return t->text;
  if (auto* t = std::get_if<ClipboardHtml>(&clip_)) return t->text;
  return std::nullopt;
}

Result<void> FakeSystem::copy_hidden_text(const std::string& text) {
  set_clip(ClipboardHiddenText{text});
  return {};
}

Result<void> FakeSystem::clear_clipboard() {
  set_clip(ClipboardEmpty{});
  return {};
}

Result<void> FakeSystem::copy_html(const std::string& plain_text, const std::string& html) {
  set_clip(ClipboardHtml{plain_text, html});
  return {};
}

bool FakeSystem::starts_at_login() {
  std::lock_guard lock(login_m_);
  // Having a list at all means "on", so switching on with no arguments still counts.
  return login_args_.has_value();
}

Result<void> FakeSystem::set_start_at_login(bool on, const std::vector<std::string>& args) {
  std::lock_guard lock(login_m_);
  if (on)
    login_args_ = args;
  else
    login_args_.reset();
  return {};
}

std::vector<Json> FakeSystem::opened() const {
  std::lock_guard lock(opened_m_);
  return opened_;
}

std::vector<Notice> FakeSystem::notices() const {
  std::lock_guard lock(notices_m_);
  return notices_;
}

ClipboardContent FakeSystem::clipboard() const {
  std::lock_guard lock(clip_m_);
  return clip_;
}

void FakeSystem::set_clipboard_fails(bool fails) {
  std::lock_guard lock(clip_m_);
  clip_fails_ = fails;
}

void FakeSystem::set_open_url_error(std::optional<std::string> text) {
  std::lock_guard lock(clip_m_);
  open_url_error_ = std::move(text);
}

}  // namespace wd
