/*
 * Turns the bytes of a YAML version file into an UpdateFeed, or into nothing when a needed part is
 * missing or out of bounds. parse_version_file checks the size and the document count, then
 * parse_document reads the version, the notes and the first file entry, in that order. Notes are
 * converted to JSON, trimmed and capped; unusable ones are dropped without costing the feed.
 * parse_feed_address checks the feed's own address and gives it the closing slash that relative
 * installer addresses need.
 */
#include "wd-updates/feed.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <regex>

#include "wd-updates/text.h"
#include "wd-updates/version.h"

namespace wd {

namespace {

enum class Kind { null, boolean, integer, floating, text };

// kind says which other field counts. For text none does, and the caller reads the text from the
// node.
struct Scalar {
  Kind kind = Kind::text;
  bool flag = false;
  int64_t integer = 0;  // also set for integers that fit
  bool integer_fits = true;
  double number = 0;
};

bool is_one_of(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (s == w) return true;
  return false;
}

// Digits in the given radix, at most 63 bits; none when a digit is wrong.
std::optional<uint64_t> digits_value(std::string_view s, int radix, bool& fits) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  fits = true;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d >= radix) return std::nullopt;
    // Tests v * radix + d against INT64_MAX without computing it. For 9223372036854775808, v is
    // 922337203685477580 at the last digit and the limit is 922337203685477579, so fits turns
    // false. The loop still goes on, because a wrong digit further along means the text is no
    // integer at all.
    if (v > (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(d)) / static_cast<uint64_t>(radix)) fits = false;
    if (fits) v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
  }
  return v;
}

Scalar resolve(const YAML::Node& node) {
  Scalar out;
  const std::string& tag = node.Tag();
  const std::string& s = node.Scalar();
  // This comes first, so a quoted "123", "true" or "" stays text and isn't read as a number,
  // boolean or null.
  if (tag == "!") return out;  // quoted: text
  if (is_one_of(s, {"", "~", "null", "Null", "NULL"})) {
    out.kind = Kind::null;
    return out;
  }
  if (is_one_of(s, {"true", "True", "TRUE", "false", "False", "FALSE"})) {
    out.kind = Kind::boolean;
    out.flag = s[0] == 't' || s[0] == 'T';
    return out;
  }
  std::string_view body = s;
  bool negative = false;
  int radix = 10;
  // A prefix and a sign exclude each other: 0x1F is 31, but -0x1F keeps its x among decimal digits
  // and ends up as text.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'o' || body[1] == 'x')) {
    radix = body[1] == 'o' ? 8 : 16;
    body.remove_prefix(2);
  } else if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  bool fits = true;
  if (auto v = digits_value(body, radix, fits)) {
    out.kind = Kind::integer;
    out.integer_fits = fits;
    out.integer = negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v);
    return out;
  }
  static const std::regex floating(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  static const std::regex special(R"([-+]?\.(inf|Inf|INF)|\.nan|\.NaN|\.NAN)");
  if (std::regex_match(s, floating)) {
    out.kind = Kind::floating;
    out.number = std::strtod(s.c_str(), nullptr);
  } else if (std::regex_match(s, special)) {
    out.kind = Kind::floating;
    out.number = NAN;  // no JSON equivalent either way
  }
  return out;
}

// An unquoted value that looks like a number is not text: 1.2 gives none, while 1.2.3 or a quoted
// "1.2" gives its text.
std::optional<std::string> text_of(const YAML::Node& node) {
  if (!node || !node.IsScalar()) return std::nullopt;
  if (resolve(node).kind != Kind::text) return std::nullopt;
  return node.Scalar();
}

// The JSON equivalent of a YAML value; none when there is none (a non-text key, a float that
// is not finite, a number too big, or more nodes or depth than any real notes have: aliases
// can make a small file stand for a huge tree).
struct Converter {
  // One Converter shares this over its whole recursion and spends one for each visit, so a node
  // reached through ten aliases costs ten.
  size_t budget = 20000;
  std::optional<Json> operator()(const YAML::Node& node, int depth) {
    if (depth > 64 || budget == 0) return std::nullopt;
    --budget;
    switch (node.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined: return Json(nullptr);
      case YAML::NodeType::Scalar: {
        Scalar s = resolve(node);
        switch (s.kind) {
          case Kind::null: return Json(nullptr);
          case Kind::boolean: return Json(s.flag);
          case Kind::integer:
            if (!s.integer_fits) return std::nullopt;
            return Json(s.integer);
          case Kind::floating:
            // Catches .inf and .nan, and numbers like 1e999 that strtod turns into infinity.
            if (!std::isfinite(s.number)) return std::nullopt;
            return Json(s.number);
          case Kind::text: return Json(node.Scalar());
        }
        return std::nullopt;
      }
      case YAML::NodeType::Sequence: {
        Json list = Json::array();
        for (const auto& item : node) {
          auto v = (*this)(item, depth + 1);
          if (!v) return std::nullopt;
          list.push_back(std::move(*v));
        }
        return list;
      }
      case YAML::NodeType::Map: {
        Json object = Json::object();
        for (const auto& kv : node) {
          auto key = text_of(kv.first);
          if (!key) return std::nullopt;
          auto v = (*this)(kv.second, depth + 1);
          if (!v) return std::nullopt;
          object[*key] = std::move(*v);
        }
        return object;
      }
    }
    return std::nullopt;
  }
};

std::string member_text(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool ends_with_lower(const std::string& path, std::string_view ending) {
  if (path.size() < ending.size()) return false;
  for (size_t i = 0; i < ending.size(); ++i) {
    char c = path[path.size() - ending.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    char e = ending[i];
    if (e >= 'A' && e <= 'Z') e = static_cast<char>(e + 32);
    if (c != e) return false;
  }
  return true;
}

std::optional<UpdateFeed> parse_document(const YAML::Node& root, const Url& feed_folder, std::string_view ending) {
  if (!root.IsMap()) return std::nullopt;
  UpdateFeed feed;

  auto version = text_of(root["version"]);
  if (!version) return std::nullopt;
  feed.version = trim_unicode(*version);
  auto parsed = parse_version(feed.version);
  // A version with a pre-release part makes the whole file count as no feed.
  if (!parsed || !parsed->pre.empty()) return std::nullopt;

  Json notes = nullptr;
  if (const YAML::Node n = root["notes"]) {
    Converter convert;
    // If the conversion fails, notes stays null and the feed goes on without them.
    if (auto v = convert(n, 0)) notes = std::move(*v);
  }
  feed.notes = parse_release_notes(notes, feed.version);
  // A copy that downloads nothing reads only the version and the notes.
  if (ending.empty()) return feed;

  const YAML::Node files = root["files"];
  // root is const, so a missing key gives an invalid node and adds nothing to the tree. IsSequence
  // would throw on such a node, so the test with ! has to come first.
  if (!files || !files.IsSequence() || files.size() == 0) return std::nullopt;
  const YAML::Node first = files[0];
  if (!first.IsMap()) return std::nullopt;

  auto sha = text_of(first["sha512"]);
  // 64 digest bytes take 22 base64 groups of 4 characters, 88 in all. The same length can also
  // hold 65 or 66 bytes, so the decoded size is checked as well.
  if (!sha || sha->size() != 88) return std::nullopt;
  auto digest = base64_decode_strict(*sha);
  if (!digest || digest->size() != 64) return std::nullopt;
  feed.sha512 = *sha;

  const YAML::Node size = first["size"];
  if (!size || !size.IsScalar()) return std::nullopt;
  Scalar s = resolve(size);
  // The lower bound is tested before the cast, which would turn a negative size into a huge
  // unsigned one.
  if (s.kind != Kind::integer || !s.integer_fits || s.integer < 1 ||
      static_cast<uint64_t>(s.integer) > kInstallerMaxBytes)
    return std::nullopt;
  feed.size = static_cast<uint64_t>(s.integer);

  auto url_text = text_of(first["url"]);
  if (!url_text) return std::nullopt;
  auto url = parse_url(*url_text, &feed_folder);
  // url_text may be an absolute address to anywhere, so the resolved one must share the feed
  // folder's origin. The ending is compared with the path alone, and an address with a query or
  // fragment is refused.
  if (!url || !url->same_origin(feed_folder) || url->query || url->fragment || !ends_with_lower(url->path, ending))
    return std::nullopt;
  feed.url = *url;
  return feed;
}

}  // namespace

std::optional<UpdateFeed> parse_version_file(std::string_view bytes, const Url& feed_folder,
                                             std::string_view installer_ending) {
  if (bytes.size() > kVersionFileMaxBytes) return std::nullopt;
  try {
    std::vector<YAML::Node> docs = YAML::LoadAll(std::string(bytes));
    // An empty input gives no document and --- separators can give several; both are refused.
    if (docs.size() != 1) return std::nullopt;
    return parse_document(docs[0], feed_folder, installer_ending);
  } catch (const std::exception&) {  // YAML::Exception, DeepRecursion, bad conversions
    return std::nullopt;
  }
}

Json take_items(const Json& notes, const std::string& key, size_t count) {
  Json out = Json::array();
  if (!notes.is_object()) return out;
  auto it = notes.find(key);
  if (it == notes.end() || !it->is_array()) return out;
  // count limits the entries looked at, not the ones kept: if two of the first six highlights have
  // no title, four remain and the seventh is not tried.
  for (size_t i = 0; i < it->size() && i < count; ++i) out.push_back((*it)[i]);
  return out;
}

std::optional<Json> parse_highlight(const Json& entry) {
  std::string title = trimmed_capped(member_text(entry, "title"), 80);
  if (title.empty()) return std::nullopt;
  Json out = Json::object();
  out["icon"] = trimmed_capped(member_text(entry, "icon"), 20);
  out["title"] = title;
  out["body"] = trimmed_capped(member_text(entry, "body"), 400);
  return out;
}

Json capped_text_list(const Json& notes, const std::string& key) {
  Json out = Json::array();
  for (const auto& item : take_items(notes, key, 10)) {
    // An item that isn't text becomes empty here and is left out like a blank one.
    std::string text = item.is_string() ? trimmed_capped(item.get<std::string>(), 200) : std::string();
    if (!text.empty()) out.push_back(text);
  }
  return out;
}

Json parse_release_notes(const Json& notes, const std::string& version) {
  if (!notes.is_object()) return nullptr;
  std::string title = trimmed_capped(member_text(notes, "title"), 120);
  // The title is the one member notes can't do without; the others may come out as empty text or
  // empty lists.
  if (title.empty()) return nullptr;
  Json highlights = Json::array();
  for (const auto& entry : take_items(notes, "highlights", 6))
    if (auto h = parse_highlight(entry)) highlights.push_back(std::move(*h));
  Json out = Json::object();
  out["version"] = version;
  out["date"] = trimmed_capped(member_text(notes, "date"), 10);
  out["title"] = title;
  out["summary"] = trimmed_capped(member_text(notes, "summary"), 600);
  out["highlights"] = std::move(highlights);
  out["also"] = capped_text_list(notes, "also");
  out["fixes"] = capped_text_list(notes, "fixes");
  return out;
}

Url feed_folder_url(Url url) {
  // Resolving a relative address replaces whatever follows the last slash: app.exe against
  // /updates gives /app.exe, but against /updates/ it gives /updates/app.exe.
  if (url.path.empty() || url.path.back() != '/') url.path += "/";
  return url;
}

std::optional<Url> parse_feed_address(std::string_view text) {
  auto url = parse_url(text);
  if (!url || url->opaque || url->scheme != "https" || url->host.empty()) return std::nullopt;
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return std::nullopt;
  return feed_folder_url(std::move(*url));
}

}  // namespace wd
