/*
 * Turns the host's dialog arguments into a plain description, then derives from it what GTK needs:
 * filters, button label and default ending. The three dialog_ functions build the description, and
 * the later ones only read it. After a save, with_default_extension completes the chosen path from
 * the same description.
 */
#include "wd-app/dialog_options.h"

#include <glib.h>

#include <filesystem>

#include "wd-core/utf8.h"

namespace wd {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as no folder instead of throwing.
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

FileDialogOptions read_file_dialog_options(const Json& value) {
  return FileDialogOptions::from_json(value);
}

FileKind read_file_kind(const Json& value) {
  // Wrapped as a one-kind option list so that both readers share one parser; a value it drops
  // gives an empty kind.
  FileDialogOptions o = FileDialogOptions::from_json(Json{{"kinds", Json::array({value})}});
  return o.kinds.empty() ? FileKind{} : o.kinds.front();
}

DialogDescription dialog_from_options(const FileDialogOptions& options) {
  DialogDescription d;
  d.title = options.title;
  d.kinds = options.kinds;
  if (options.button && !options.button->empty()) d.button = options.button;
  if (!options.start) return d;
  fs::path start(*options.start);
  if (is_folder(start)) {
    d.start_folder = start.string();
    return d;
  }
  // With "/home/a" existing and "clip.mp4" not a folder in it, "/home/a/clip.mp4" starts in
  // "/home/a" and suggests "clip.mp4". If the parent is missing too, the name is still suggested,
  // without a start folder.
  if (start.has_parent_path() && is_folder(start.parent_path()))
    d.start_folder = start.parent_path().string();
  if (start.has_filename()) d.suggested_name = utf8_lossy(start.filename().string());
  return d;
}

DialogDescription dialog_for_file(std::string title, FileKind kind) {
  DialogDescription d;
  d.title = std::move(title);
  d.kinds.push_back(std::move(kind));
  return d;
}

DialogDescription dialog_for_folder(std::string title, const std::optional<std::string>& start) {
  DialogDescription d;
  d.title = std::move(title);
  if (start && !start->empty()) d.start_folder = *start;
  return d;
}

std::string case_free_pattern(const std::string& ending) {
  std::string out = "*.";
  for (unsigned char c : ending) {
    // The ASCII-only test ignores the locale and leaves the bytes of multi-byte characters whole.
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += static_cast<char>(g_ascii_tolower(c));
      out += static_cast<char>(g_ascii_toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      out += '[';  // taken as itself, not as a wildcard
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<DialogFilter> dialog_filters(const DialogDescription& d) {
  std::vector<DialogFilter> out;
  if (d.kinds.empty()) {
    out.push_back({"All Files", {"*"}});
    return out;
  }
  for (const auto& kind : d.kinds) {
    DialogFilter f{kind.name, {}};
    for (const auto& e : kind.endings) f.patterns.push_back(case_free_pattern(e));
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<std::string> accept_label(const DialogDescription& d) {
  if (!d.button) return std::nullopt;
  std::string out;
  for (char c : *d.button) {
    // "Save_as" becomes "Save__as".
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

std::optional<std::string> default_extension(const DialogDescription& d) {
  if (d.kinds.empty() || d.kinds.front().endings.empty()) return std::nullopt;
  return d.kinds.front().endings.front();
}

std::string with_default_extension(const std::string& path, const DialogDescription& d) {
  auto ext = default_extension(d);
  if (!ext || ext->empty()) return path;
  fs::path p(path);
  // "clip" becomes "clip.mp4" when the first ending is "mp4", while "clip.mov" stays. A leading
  // dot starts no extension, so ".clip" becomes ".clip.mp4".
  if (!p.has_filename() || p.has_extension()) return path;
  return path + "." + *ext;
}

}  // namespace wd
