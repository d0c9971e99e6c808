// The update feed: an https folder holding "latest.yml" (the newest version, its installer's
// address, size and SHA-512, and optional release notes). Everything here is pure; a rule that
// fails gives no result and the callers word it.
//
// Reading of YAML scalars (YAML 1.2 core schema): a quoted scalar is always text; a plain one is
// null (~, null, empty), a boolean (true, false), an integer (decimal with an optional sign,
// 0o octal, 0x hexadecimal), a float, or else text. A tag is looked through: a tagged scalar is
// read by its content as if it were plain. So size: "12" is text and refused; size: 0x0C is 12.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wd-core/json.h"
#include "wd-updates/url.h"

namespace wd {

inline constexpr size_t kVersionFileMaxBytes = 65536;
inline constexpr uint64_t kInstallerMaxBytes = 419430400;  // 400 MiB

struct UpdateFeed {
  std::string version;  // trimmed, without a pre-release
  Url url;              // the installer, at the feed's origin
  std::string sha512;   // 88 characters of canonical Base64
  uint64_t size = 0;    // 1 to kInstallerMaxBytes
  Json notes;           // ReleaseNotes, or null
};

// An empty `installer_ending` reads the version and the notes only: the files list may name
// anything, or be missing (url, sha512 and size then stay empty).
std::optional<UpdateFeed> parse_version_file(std::string_view bytes, const Url& feed_folder,
                                             std::string_view installer_ending);

// {"version", "date", "title", "summary", "highlights", "also", "fixes"}, or null when the notes
// are not an object or have no title.
Json parse_release_notes(const Json& notes, const std::string& version);
// {"icon", "title", "body"}, or nothing when the title is empty.
std::optional<Json> parse_highlight(const Json& entry);
// The first 10 texts of also or fixes, trimmed, at most 200 characters, empty ones dropped.
Json capped_text_list(const Json& notes, const std::string& key);
// Copies of the first `count` entries of the list under key; empty otherwise.
Json take_items(const Json& notes, const std::string& key, size_t count);

// An https address with a host and no user name, password, query or fragment, as a folder
// (its path ends in "/").
std::optional<Url> parse_feed_address(std::string_view text);
Url feed_folder_url(Url url);

}  // namespace wd
