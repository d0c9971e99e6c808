/*
 * Builds EngineError values from system failures and paths, and turns them into two texts: a
 * sentence for the person and a form for the log. Callers pass an errno value or an earlier error,
 * and the mapping functions choose the kind. File names go through valid_utf8 before they enter an
 * error, so odd bytes in a path can't spoil the message.
 */
#include "fenn-engine/io/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace fenn {

namespace {

// Appends the bytes of `s`, each invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    }
    // A zero length means a stray continuation byte or an impossible lead byte. The length test
    // comes first so that the loop never reads past the end.
    bool good = len > 0 && i + len <= n;
    for (std::size_t k = 1; good && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) good = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (good) {
      // Overlong forms, surrogates and values past U+10FFFF are invalid.
      static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      // The smallest value allowed for each length catches overlong forms: C0 AF decodes to 0x2F,
      // below 0x80, so it is refused.
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) good = false;
    }
    if (good) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips one byte only, so the bytes after a bad lead are looked at again: E2 82 41 gives two
      // U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

const char* kind_name(EngineError::Kind k) {
  switch (k) {
    case EngineError::Kind::Stopped: return "Stopped";
    case EngineError::Kind::Missing: return "Missing";
    case EngineError::Kind::CantRead: return "CantRead";
    case EngineError::Kind::Full: return "Full";
    case EngineError::Kind::Project: return "Project";
    case EngineError::Kind::System: return "System";
  }
  return "?";
}

}  // namespace

std::string EngineError::display() const {
  switch (kind) {
    case Kind::Stopped: return "Stopped.";
    case Kind::Missing: return fmt::format("{} is not where it was. Find it again, or take it out of the project.", text);
    case Kind::CantRead: return fmt::format("This computer can't read {}.", text);
    case Kind::Full: return "There is not enough free space on the disk.";
    case Kind::Project: return text;
    case Kind::System: return fmt::format("Something went wrong while {}.", text);
  }
  return text;
}

std::string EngineError::debug() const {
  switch (kind) {
    case Kind::Stopped:
    case Kind::Full: return kind_name(kind);
    case Kind::Missing:
    case Kind::CantRead:
    case Kind::Project: return fmt::format("{}({:?})", kind_name(kind), text);
    case Kind::System: return fmt::format("System {{ what: {:?}, detail: {:?} }}", text, detail);
  }
  return kind_name(kind);
}

std::string engine_error_display(const EngineError& e) { return e.display(); }

std::string file_name_of(std::string_view path) {
  // The loop keeps at least one character, so "/" stays and leaves an empty last part, which
  // returns the whole path.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // No last named component: the root, "..", or an empty path.
  if (last.empty() || last == ".." || last == "." || last == "/") return valid_utf8(path);
  return valid_utf8(last);
}

EngineError unreadable_error(std::string_view path) { return EngineError::cant_read(file_name_of(path)); }

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::strerror(errno_value), errno_value);
}

EngineError io_error_to_engine(int errno_value) {
  if (errno_value == ENOSPC || errno_value == EDQUOT) return EngineError::full();
  return EngineError::system(step::saving_video, os_error_text(errno_value));
}

EngineError encoder_start_error(bool hevc_asked, EngineError cause) {
  // Full and Project pass before the HEVC test, as their sentences already tell the person the
  // cause.
  if (cause.is(EngineError::Kind::Full)) return cause;
  if (cause.is(EngineError::Kind::Project)) return cause;
  if (hevc_asked) return EngineError::project(std::string(kHevcMissingSentence));
  // A System cause gives its detail and loses its old step words; other kinds have no detail, so
  // their log form is used, such as CantRead("a.mp4").
  return EngineError::system(step::starting_encoder, cause.is(EngineError::Kind::System) ? cause.detail : cause.debug());
}

}  // namespace fenn
