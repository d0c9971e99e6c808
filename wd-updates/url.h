// Web addresses as the WHATWG URL Standard reads them, for the schemes the updater meets:
// http and https (and ws, wss, ftp) are parsed fully (hosts lower-cased, IPv4 numbers
// normalised, default ports dropped, "." and ".." segments resolved, backslashes read as
// slashes); any other scheme is kept only as an opaque address whose origin matches nothing.
// Hosts with characters outside ASCII are refused (no IDNA mapping here).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wd {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username, password;
  std::string host;    // serialised; empty for an opaque address
  std::optional<uint16_t> port;  // none when absent or the scheme's default
  std::string path;    // "/..." for the parsed schemes, the rest of the text when opaque
  std::optional<std::string> query, fragment;
  bool opaque = false;

  // The port in effect: the written one, else the scheme's default (0 when it has none).
  uint16_t effective_port() const;
  // scheme://host[:port], "null" for an opaque address.
  std::string origin() const;
  bool same_origin(const Url& other) const;
  std::string text() const;
};

// An absolute address, or `input` resolved against `base`.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace wd
