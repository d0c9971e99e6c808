// Page addresses of local files, and their decoding. No GTK here: the store and the pages' parts
// call these to hand a page the address of a person's file.
//
// Form: <base> + "/__file/" + the path, every byte other than A-Z a-z 0-9 - . / _ ~ written as
// "%" and two upper-case hex digits. The path keeps its leading "/" (a Linux path is absolute),
// so "/home/a b.mp4" becomes <base>/__file//home/a%20b.mp4. A "\" is a file-name byte on Linux
// and is escaped like any other, never turned into "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wd {

// The percent-encoding above, of the path alone.
std::string encode_file_path(std::string_view path);

// "%" + two hex digits (either case) gives that byte; every other byte, "+" included, stays.
// Fails on a "%" without two hex digits after it, on a NUL, and on bytes that are not UTF-8.
std::optional<std::string> percent_decode_text(std::string_view text);

// The origin of the program's pages: scheme + "://localhost" ("ostra-fenn://localhost").
std::string page_origin(std::string_view scheme);

// Where local files are served from, without a trailing "/": the loopback file server's
// "http://127.0.0.1:<port>/<key>" once it runs, else the page origin of the current application
// facts (which also answers "/__file/" requests, though media elements cannot load from it).
// Thread-safe; set by the shell at start.
std::string file_url_base();
void set_file_url_base(std::string base);

// file_url_base() + "/__file/" + encode_file_path(path).
std::string path_to_page_url(std::string_view path);
std::string path_to_page_url(std::string_view base, std::string_view path);

}  // namespace wd
