/*
 * Parses URLs, absolute or relative to a base, and writes them back as text, along the lines of
 * the WHATWG URL rules. parse_url cleans the input and looks for a scheme, then either keeps an
 * opaque URL, hands the rest to parse_authority, or resolves it against the base. Both of the
 * latter build the path as a list of segments through push_path and join_path. Components are
 * encoded while parsing, except in opaque URLs, so text() and origin() only join stored pieces.
 * Nothing is shared between calls, and bad input answers nullopt.
 */
#include "wd-updates/url.h"

#include <cstdio>
#include <vector>

namespace wd {

namespace {

// Doubles as the list of special schemes: a scheme added here is also parsed with a host and a
// path list instead of being kept opaque.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
bool is_special(std::string_view scheme) { return default_port(scheme).has_value(); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed is_hex. Setting bit 0x20 lowers a letter, so 'B' becomes 'b' and
// gives 1 + 10 = 11.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// A backslash counts as a slash wherever this is used, so "a\b" splits into the same segments as
// "a/b".
bool is_slash(char c) { return c == '/' || c == '\\'; }

enum class Set { path, query, fragment, userinfo };

// True when the byte must be written as an escape in that component. '%' is in none of the sets,
// so escapes already present survive: "%20" stays "%20" and doesn't become "%2520".
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Set::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

std::string encode(std::string_view s, Set set) {
  std::string out;
  for (char ch : s) {
    // Without the cast a byte from 0x80 up could be negative where char is signed, and would print
    // as more than two hex digits. The two UTF-8 bytes of "é" come out as "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands; parse_host then refuses the
    // host because of it.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0 octal; none when it is no number.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  // An empty part is no number, so two dots in a row make the whole IPv4 host fail.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix sets the radix: "0x7f" is 127, "010" is 8, and "08" is refused because 8 is no
  // octal digit. A lone "0" stays decimal, and "0x" with nothing after it counts as 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : s) {
    int d = radix == 16 ? (is_hex(c) ? hex_value(c) : -1) : (is_digit(c) ? c - '0' : -1);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Tested after each digit, so v stays small enough that the next multiplication can't overflow
    // 64 bits, however long the part is.
    if (v > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any part's range
  }
  return v;
}

// Decides whether a host has to be IPv4, judging by its last label after one trailing dot is
// dropped. All-digit labels count even when ipv4_number refuses them, so a host ending in ".09"
// fails instead of passing as a name.
bool ends_in_number(std::string_view host) {
  std::string_view last = host;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  return digits || ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  // With fewer than four parts the last one fills all remaining bytes. For the parts 10 and 1 the
  // limit is 2^24 and the bytes become 10, 0, 0, 1; with four parts the limit is 256. The part
  // count is 1 to 4 here, so the shift stays between 8 and 32.
  const uint64_t last_limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= last_limit) return std::nullopt;
  uint64_t addr = nums.back();
  for (size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned(addr >> 24 & 255), unsigned(addr >> 16 & 255),
                unsigned(addr >> 8 & 255), unsigned(addr & 255));
  return std::string(buf);
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    // Four characters is the shortest form accepted, as in "[::]".
    if (input.back() != ']' || input.size() < 4) return std::nullopt;
    std::string out = "[";
    for (char c : input.substr(1, input.size() - 2)) {
      if (!is_hex(c) && c != ':' && c != '.') return std::nullopt;
      out += lower(c);
    }
    return out + "]";
  }
  std::string host;
  // Decoding comes before the character test, so an escaped delimiter such as "%2F" is refused
  // just like a plain "/".
  for (char c : percent_decode(input)) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::nullopt;  // would need IDNA
    if (u <= 0x20 || u == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' ||
        c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|')
      return std::nullopt;
    host += lower(c);
  }
  if (host.empty()) return std::nullopt;
  // A host that looks numeric must parse as IPv4 or fail; it never falls back to being a name.
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Appends the segments of `input` to `segments`, resolving "." and "..".
void push_path(std::vector<std::string>& segments, std::string_view input) {
  // A final "." or ".." leaves an empty segment, which keeps the closing slash: "a/b/.." pushes
  // "a" and "b", pops "b" and adds "", so join_path gives "/a/".
  size_t start = 0;
  while (true) {
    size_t end = start;
    while (end < input.size() && !is_slash(input[end])) ++end;
    std::string_view seg = input.substr(start, end - start);
    const bool last = end >= input.size();
    if (double_dot(seg)) {
      // At the top there is nothing to pop, so extra ".." segments are dropped and the path can't
      // climb above the root.
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(seg, Set::path));
    }
    if (last) break;
    start = end + 1;
  }
}

// The counterpart of join_path: "/a/b/" gives "a", "b" and "". Segments stay encoded, so they can
// be joined again without another encode.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  size_t start = 1;  // after the leading "/"
  while (true) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

// The rest after the path: "?query" and "#fragment".
void take_query_fragment(std::string_view& rest, Url& url) {
  // The fragment is cut first because a '?' behind '#' belongs to it: "a#b?c" has the fragment
  // "b?c" and no query. On return `rest` holds only the path. A bare "?" sets an empty query,
  // which text() still writes.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), Set::fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = encode(rest.substr(q + 1), Set::query);
    rest = rest.substr(0, q);
  }
}

// From the authority on: "user:pass@host:port/path?query#fragment".
std::optional<Url> parse_authority(std::string scheme, std::string_view rest) {
  Url url;
  url.scheme = std::move(scheme);
  size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  rest = rest.substr(end);
  // The last '@' ends the user info; earlier ones become part of it and are encoded, so "a@b@host"
  // has the username "a%40b". The first ':' inside it starts the password.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    auto colon = info.find(':');
    url.username = encode(info.substr(0, colon), Set::userinfo);
    if (colon != std::string_view::npos) url.password = encode(info.substr(colon + 1), Set::userinfo);
  }
  std::string_view host_text = authority;
  std::string_view port_text;
  bool has_port = false;
  // Brackets are handled first, since the colons inside an IPv6 host would otherwise be taken for
  // the start of a port.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_text = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      has_port = true;
      port_text = after.substr(1);
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host_text = authority.substr(0, colon);
    has_port = true;
    port_text = authority.substr(colon + 1);
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = *host;
  // An empty port, as in "host:", counts as none given.
  if (has_port && !port_text.empty()) {
    uint32_t port = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      // Checked inside the loop, so a long run of digits is refused before `port` can overflow.
      if (port > 65535) return std::nullopt;
    }
    // A default port is left unset, so "https" with and without ":443" yields the same text and
    // origin.
    if (port != default_port(url.scheme)) url.port = static_cast<uint16_t>(port);
  }
  take_query_fragment(rest, url);
  std::vector<std::string> segments;
  // Once query and fragment are cut, a rest that isn't empty begins with the slash that ended the
  // authority; push_path expects it gone.
  if (!rest.empty()) push_path(segments, rest.substr(1));
  url.path = join_path(segments);
  return url;
}

}  // namespace

// Answers 0 for a scheme without a default port, which includes every opaque URL built by
// parse_url.
uint16_t Url::effective_port() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

std::string Url::origin() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// An opaque URL has no origin to share, so it doesn't match even itself.
bool Url::same_origin(const Url& other) const {
  return !opaque && !other.opaque && scheme == other.scheme && host == other.host &&
         effective_port() == other.effective_port();
}

std::string Url::text() const {
  if (opaque) return scheme + ":" + path;
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// `base` may be null; input without a scheme then answers nullopt. Only the base's fields are
// copied, so it needn't outlive the call.
std::optional<Url> parse_url(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  std::string_view input = cleaned;

  std::string scheme;
  if (!input.empty() && is_alpha(input[0])) {
    size_t i = 1;
    while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                                input[i] == '.'))
      ++i;
    // Without a ':' right after these characters there is no scheme, and `input` is left whole to
    // be read as a relative path.
    if (i < input.size() && input[i] == ':') {
      for (char c : input.substr(0, i)) scheme += lower(c);
      input.remove_prefix(i + 1);
    }
  }
  if (!scheme.empty()) {
    if (!is_special(scheme)) {
      Url url;
      url.scheme = scheme;
      // Query and fragment stay inside `path`, unencoded, so text() gives them back unchanged.
      url.path = std::string(input);
      url.opaque = true;
      return url;
    }
    // "https:x" against an https base is relative and falls through to the code below. With a
    // slash after the colon, or another base, it is absolute, and any number of slashes may stand
    // before the host.
    const bool relative = base && !base->opaque && base->scheme == scheme && (input.empty() || !is_slash(input[0]));
    if (!relative) {
      while (!input.empty() && is_slash(input[0])) input.remove_prefix(1);
      return parse_authority(scheme, input);
    }
  } else if (!base || base->opaque) {
    return std::nullopt;
  }

  // Relative to a parsed base of a special scheme.
  if (input.size() >= 2 && is_slash(input[0]) && is_slash(input[1])) {
    // Two leading slashes name a new host; only the scheme is taken from the base.
    input.remove_prefix(2);
    while (!input.empty() && is_slash(input[0])) input.remove_prefix(1);
    return parse_authority(base->scheme, input);
  }
  // Starts as a copy, so scheme, user info, host and port carry over. The base's fragment is never
  // inherited; its query is, but only when the input is empty or just a fragment.
  Url url = *base;
  url.query.reset();
  url.fragment.reset();
  if (input.empty()) {
    url.query = base->query;
    return url;
  }
  if (input[0] == '#') {
    url.query = base->query;
    url.fragment = encode(input.substr(1), Set::fragment);
    return url;
  }
  if (input[0] == '?') {
    take_query_fragment(input, url);
    return url;
  }
  // The input starts with neither '?' nor '#' here, so at least one path character remains and
  // input[0] below is valid.
  take_query_fragment(input, url);
  std::vector<std::string> segments;
  if (is_slash(input[0])) {
    push_path(segments, input.substr(1));
  } else {
    segments = split_path(base->path);
    // Drops what follows the last slash of the base: "/updates/latest.yml" with "x.deb" gives
    // "/updates/x.deb", and so does "/updates/". A base path of "/updates" would lose that segment
    // and give "/x.deb".
    if (!segments.empty()) segments.pop_back();
    push_path(segments, input);
  }
  url.path = join_path(segments);
  return url;
}

}  // namespace wd
